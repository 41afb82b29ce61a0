#include "common/page_command.h"

namespace {

constexpr const char* page_opener = "xdg-open";
constexpr const char* page_file = "index.html";
// Characters no POSIX shell gives a meaning to inside a word.
constexpr const char* plain_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";

}  // namespace

std::string shell_word(const std::string& text)
{
    if (!text.empty() && text.find_first_not_of(plain_characters) == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string page_path(const std::string& folder)
{
    return folder + (folder.back() == '/' ? "" : "/") + page_file;
}

std::string open_page_command(const std::string& folder)
{
    // A relative path that starts with a dash would be read as an option.
    const std::string path = page_path(folder);
    return std::string(page_opener) + " " + shell_word(path[0] == '-' ? "./" + path : path);
}
