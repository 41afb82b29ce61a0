#pragma once

// The command a user types to look at an export's page, as the tools print it:
// "xdg-open out/index.html". xdg-open is Debian's own opener; `open` may be
// kbd's openvt there.

#include <string>

// `text` as one word for a POSIX shell: unchanged where every character is
// plainly safe, else in single quotes.
std::string shell_word(const std::string& text);

// The page of an export folder, named as the folder was given.
std::string page_path(const std::string& folder);

// "xdg-open FOLDER/index.html", the path written as one shell word that no
// opener takes for an option (a path starting with a dash gets "./").
std::string open_page_command(const std::string& folder);
