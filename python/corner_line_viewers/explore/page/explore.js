/* The explorer page: its logic lands with the page itself. */
