#include "export/command_settings.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/file_kind.h"
#include "viewers/viewer_dispatch.h"

namespace {

// Kept in the file's order, so that the first value that is wrong is the
// first one named.
using json = nlohmann::ordered_json;

// What settings.json holds beside the values.
constexpr const char* viewer_key = "viewer";
constexpr const char* settings_key = "settings";
constexpr const char* changed_key = "changed";
constexpr const char* flat_words = "a settings file holds setting names with numbers, true or false";
// The largest settings file read: every setting's name and value, or an
// export's settings.json, is a few hundred bytes.
constexpr size_t most_settings_bytes = size_t(1) << 20;

std::string in_file(const std::string& file, const std::string& problem) { return file + ": " + problem; }

// nlohmann's messages begin with the exception's id in brackets: the rest
// says where and what.
std::string without_id(const char* message)
{
    const char* end = std::strchr(message, ']');
    return message[0] == '[' && end != nullptr ? std::string(end + (end[1] == ' ' ? 2 : 1)) : message;
}

// Reads the whole text of the settings file `file` into `text`. Returns the
// line that says why it cannot, or nothing. Only a regular file of at most
// most_settings_bytes is read: it is opened without waiting (a pipe would wait
// for a writer) and looked at before anything is read (a device may give bytes
// for ever).
std::string read_settings_text(const std::string& file, std::string& text)
{
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return in_file(file, std::string("cannot read: ") + std::strerror(errno));
    const std::string too_large = "it is larger than " + std::to_string(most_settings_bytes >> 20) + " MiB: " + flat_words;
    struct stat status {};
    std::string error;
    if (fstat(fd, &status) != 0)
        error = std::string("cannot read: ") + std::strerror(errno);
    else if (const char* kind = file_kind(status.st_mode); kind == folder_kind)
        error = "it is a folder, not a settings file";
    else if (kind != nullptr)
        error = std::string("it is ") + kind + ", not a regular file; settings are read from files only";
    else if (status.st_size > static_cast<off_t>(most_settings_bytes))
        error = too_large;
    for (char buffer[1 << 16]; error.empty();) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = std::string("cannot read: ") + std::strerror(errno);
        else if (got == 0)
            break;
        else if (text.append(buffer, static_cast<size_t>(got)).size() > most_settings_bytes)
            error = too_large;  // grown since it was looked at
    }
    close(fd);
    return error.empty() ? "" : in_file(file, error);
}

// Parses `file` as JSON into `parsed`; returns the line that says why it
// cannot, or nothing. Two values for one name are refused: which one the user
// meant is unknowable, and JSON readers differ on which they keep.
std::string parse_file(const std::string& file, json& parsed)
{
    std::string text;
    if (std::string error = read_settings_text(file, text); !error.empty())
        return error;
    std::vector<std::set<std::string>> names;  // the names met in each object open at the moment
    std::string twice;
    const auto note_names = [&names, &twice](int, nlohmann::detail::parse_event_t event, json& value) {
        using event_type = nlohmann::detail::parse_event_t;
        if (event == event_type::object_start)
            names.emplace_back();
        else if (event == event_type::object_end && !names.empty())
            names.pop_back();
        else if (event == event_type::key && !names.empty() && !names.back().insert(value.get<std::string>()).second
                 && twice.empty())
            twice = value.get<std::string>();
        return true;
    };
    try {
        parsed = json::parse(text, note_names);
    } catch (const json::exception& e) {
        return in_file(file, without_id(e.what()));
    }
    if (!twice.empty())
        return in_file(file, twice + " is given twice");
    if (!parsed.is_object())
        return in_file(file, std::string("not a JSON object: ") + flat_words);
    return "";
}

// Takes the values of a flat object into `s`, in the file's order.
template <class S>
std::string take_values(const std::string& file, const std::vector<setting<S>>& table, const json& values, S& s)
{
    for (const auto& item : values.items()) {
        const std::string& name = item.key();
        const json& value = item.value();
        if (value.is_object() || value.is_array())
            return in_file(file, "the value of " + name + " is " + (value.is_object() ? "an object" : "a list") + ": "
                                     + flat_words);
        setting_result r;
        if (value.is_boolean())
            r = set_setting_flag(table, s, name, value.get<bool>());
        else if (value.is_number())
            r = set_setting_number(table, s, name, value.get<double>(), value.dump());
        else if (const setting<S>* entry = find_setting(table, name); entry == nullptr)
            r = {setting_result::unknown_name, unknown_setting_line(name, setting_names(table))};
        else
            r = {setting_result::wrong_type, bad_setting_line(entry->name, entry->range, value.dump())};
        if (!r)
            return in_file(file, r.error);
    }
    return "";
}

// Reads a settings file into `s`: a flat object of values, or the
// settings.json of an export of this viewer, whose values are taken.
template <class S>
std::string read_file(const std::string& file, const char* viewer, const std::vector<setting<S>>& table, S& s)
{
    json parsed;
    if (std::string error = parse_file(file, parsed); !error.empty())
        return error;
    if (!parsed.contains(viewer_key))
        return take_values(file, table, parsed, s);
    const json& written_for = parsed[viewer_key];
    if (!written_for.is_string())
        return in_file(file, std::string("its ") + viewer_key + " is not a viewer's name");
    if (written_for.get<std::string>() != viewer)
        return in_file(file, "the settings of an export of " + written_for.get<std::string>() + ", not of " + viewer);
    for (const auto& item : parsed.items())
        if (item.key() != viewer_key && item.key() != settings_key && item.key() != changed_key)
            return in_file(file, "an export's settings.json holds viewer, settings and changed, not " + item.key());
    if (!parsed.contains(settings_key) || !parsed[settings_key].is_object())
        return in_file(file, std::string("an export's settings.json holds its values under ") + settings_key);
    return take_values(file, table, parsed[settings_key], s);
}

// Takes one NAME=VALUE assignment into `s`.
template <class S>
std::string take_assignment(const std::string& assignment, const std::vector<setting<S>>& table, S& s)
{
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        return "--set takes NAME=VALUE (got " + assignment + ")";
    const setting_result r = set_setting_text(table, s, assignment.substr(0, equals), assignment.substr(equals + 1));
    return r ? "" : r.error;
}

template <class Viewer>
std::string read_settings(const std::string& file, const std::vector<std::string>& assignments,
                          typename Viewer::settings_type& s)
{
    if (!file.empty())
        if (std::string error = read_file(file, Viewer::name, Viewer::setting_table(), s); !error.empty())
            return error;
    for (const std::string& assignment : assignments)
        if (std::string error = take_assignment(assignment, Viewer::setting_table(), s); !error.empty())
            return error;
    return "";
}

// One viewer's settings for --help: name=default and range, then what it
// does (on a line of its own, which the manual page runs on after the ";").
template <class Viewer>
std::string help_of()
{
    constexpr size_t column = 30;
    const typename Viewer::settings_type defaults{};
    std::string text = std::string("  ") + Viewer::name + " (" + Viewer::finds + "):\n";
    for (const auto& entry : Viewer::setting_table()) {
        std::string line = std::string("    ") + entry.name + "=" + setting_value_text(entry, defaults);
        line += line.size() + 2 <= column ? std::string(column - line.size(), ' ') : "  ";
        text += line + entry.range + ";\n" + std::string(column, ' ') + entry.help + "\n";
    }
    return text;
}

}  // namespace

std::string read_command_line_settings(const std::string& file, const std::vector<std::string>& assignments,
                                       export_options& o)
{
    return with_viewer(o.viewer, [&](auto viewer) {
        using Viewer = typename decltype(viewer)::type;
        return read_settings<Viewer>(file, assignments, viewer_settings<typename Viewer::settings_type>(o));
    });
}

std::string settings_help()
{
    std::string help = "Settings, each NAME=DEFAULT and its range (--set NAME=VALUE, repeatable, or --settings "
                       "FILE.json:\na flat JSON object of names and values, or the settings.json an export wrote; a "
                       "later --set wins):\n";
    for_each_viewer([&help](auto viewer) { help += help_of<typename decltype(viewer)::type>(); });
    return help;
}
