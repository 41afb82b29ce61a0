"""A setting's number written as text, as the batch's --set and the
explorer's requests read one: a whole number as an int, where it is short
enough to be one of a setting's range."""

# The most digits read as an int: every setting's range ends far below, and
# Python reads no int of some thousands of digits (it raises ValueError).
MOST_DIGITS = 64


def read_number(text, whole):
    """The number written as text: an int where whole says it is written
    whole and it has at most MOST_DIGITS characters, else a float (a longer
    whole number is then refused as out of range, as that float is)."""
    return int(text) if whole and len(text) <= MOST_DIGITS else float(text)
