#pragma once

// What both pipelines' settings share: a table that describes each setting
// of a plain settings struct (its name, kind, range and help), and the reads
// and writes every surface makes through it (the export's command line,
// Python, the batch, the help texts, the page). The defaults are the
// struct's own member initialisers, so each is written once.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

enum class setting_kind { real, whole, flag, choice };

// Names of the kinds, as the help texts and the page write them.
const char* setting_kind_name(setting_kind kind);

// One setting of the settings struct S. A real is finite and lies between
// low and high (above low where low_open); a whole number lies from low to
// high, high being at most high_of(s) where that is given (a bound that
// depends on another setting, the one named high_of_setting); a choice is
// one of choices; a flag is true or false. range says the same in words, as
// the error line gives it.
template <class S>
struct setting {
    const char* name;
    setting_kind kind;
    double S::*real;
    int S::*whole;  // whole numbers and choices
    bool S::*flag;
    double low;
    double high;
    bool low_open;
    std::vector<int> choices;
    int (*high_of)(const S& s);
    const char* high_of_setting;  // the setting high_of reads, or null
    const char* range;
    const char* help;
};

// How setting a value went: the surfaces tell a bad value (out of range:
// tools exit with status 2, Python raises ValueError) from an unknown name
// or a value of the wrong type (Python raises TypeError).
struct setting_result {
    enum outcome { set, bad_value, unknown_name, wrong_type } result = set;
    std::string error;  // one line, no newline: empty when set

    explicit operator bool() const { return result == set; }
};

// A real as the JSON files and the error lines write it: the shortest text
// that reads back as the same double.
std::string real_text(double value);

// The line for an unknown name: the name and every name there is.
std::string unknown_setting_line(std::string_view name, const std::vector<const char*>& names);

// "NAME must be RANGE (got VALUE)".
std::string bad_setting_line(const char* name, const std::string& range, std::string_view value);

// Reads text as a JSON or command-line scalar: a number (the whole of text)
// into *number, or true/false into *flag. Returns false where it is neither.
bool read_setting_text(std::string_view text, bool* is_flag, double* number, bool* flag);

template <class S>
const setting<S>* find_setting(const std::vector<setting<S>>& table, std::string_view name)
{
    for (const setting<S>& entry : table)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

template <class S>
std::vector<const char*> setting_names(const std::vector<setting<S>>& table)
{
    std::vector<const char*> names;
    for (const setting<S>& entry : table)
        names.push_back(entry.name);
    return names;
}

// The range in words, with the value a dependent bound takes in s.
template <class S>
std::string range_in(const setting<S>& entry, const S& s)
{
    std::string range = entry.range;
    if (entry.high_of != nullptr)
        range += " (" + std::to_string(entry.high_of(s)) + " here)";
    return range;
}

// Whether value is one the setting takes, given the other settings in s.
template <class S>
bool setting_admits(const setting<S>& entry, const S& s, double value)
{
    if (!std::isfinite(value))
        return false;
    switch (entry.kind) {
    case setting_kind::real:
        return (entry.low_open ? value > entry.low : value >= entry.low) && value <= entry.high;
    case setting_kind::whole: {
        const double high = entry.high_of != nullptr ? entry.high_of(s) : entry.high;
        return value == std::floor(value) && value >= entry.low && value <= high;
    }
    case setting_kind::choice:
        for (int c : entry.choices)
            if (value == c)
                return true;
        return false;
    case setting_kind::flag:
        return false;
    }
    return false;
}

// Sets the named setting of s to a number, as given (value_text is how the
// error line writes it). A whole number is taken as an int or a float that
// is whole; a flag takes no number.
template <class S>
setting_result set_setting_number(const std::vector<setting<S>>& table, S& s, std::string_view name,
                                  double value, std::string_view value_text)
{
    const setting<S>* entry = find_setting(table, name);
    if (entry == nullptr)
        return {setting_result::unknown_name, unknown_setting_line(name, setting_names(table))};
    if (entry->kind == setting_kind::flag)
        return {setting_result::wrong_type, bad_setting_line(entry->name, entry->range, value_text)};
    // A dependent bound is checked once every setting is in (settings_problem):
    // here only against the widest it can be.
    setting<S> widest = *entry;
    widest.high_of = nullptr;
    if (!setting_admits(widest, s, value))
        return {setting_result::bad_value, bad_setting_line(entry->name, entry->range, value_text)};
    if (entry->kind == setting_kind::real)
        s.*(entry->real) = value;
    else
        s.*(entry->whole) = static_cast<int>(value);
    return {};
}

template <class S>
setting_result set_setting_number(const std::vector<setting<S>>& table, S& s, std::string_view name, double value)
{
    return set_setting_number(table, s, name, value, real_text(value));
}

// Sets the named flag of s.
template <class S>
setting_result set_setting_flag(const std::vector<setting<S>>& table, S& s, std::string_view name, bool value)
{
    const setting<S>* entry = find_setting(table, name);
    if (entry == nullptr)
        return {setting_result::unknown_name, unknown_setting_line(name, setting_names(table))};
    if (entry->kind != setting_kind::flag)
        return {setting_result::wrong_type, bad_setting_line(entry->name, entry->range, value ? "true" : "false")};
    s.*(entry->flag) = value;
    return {};
}

// Sets the named setting of s from text, as NAME=VALUE on a command line or
// a value in a JSON file gives it: a number, or true or false.
template <class S>
setting_result set_setting_text(const std::vector<setting<S>>& table, S& s, std::string_view name,
                                std::string_view text)
{
    const setting<S>* entry = find_setting(table, name);
    if (entry == nullptr)
        return {setting_result::unknown_name, unknown_setting_line(name, setting_names(table))};
    bool is_flag = false, flag = false;
    double number = 0;
    if (!read_setting_text(text, &is_flag, &number, &flag) || is_flag != (entry->kind == setting_kind::flag))
        return {setting_result::wrong_type, bad_setting_line(entry->name, entry->range, text)};
    return is_flag ? set_setting_flag(table, s, name, flag) : set_setting_number(table, s, name, number, text);
}

// The value of a setting as the JSON files write it.
template <class S>
std::string setting_value_text(const setting<S>& entry, const S& s)
{
    switch (entry.kind) {
    case setting_kind::real:
        return real_text(s.*(entry.real));
    case setting_kind::flag:
        return s.*(entry.flag) ? "true" : "false";
    default:
        return std::to_string(s.*(entry.whole));
    }
}

// The first setting of s out of its range, as its error line; empty where
// every value is one its setting takes. For settings filled in directly,
// and for the bounds that depend on another setting.
template <class S>
std::string settings_problem(const std::vector<setting<S>>& table, const S& s)
{
    for (const setting<S>& entry : table)
        if (entry.kind != setting_kind::flag) {
            const double value = entry.kind == setting_kind::real ? s.*(entry.real) : s.*(entry.whole);
            if (!setting_admits(entry, s, value))
                return bad_setting_line(entry.name, range_in(entry, s), setting_value_text(entry, s));
        }
    return {};
}

// The names of the settings of s that differ from the defaults, in the
// table's order.
template <class S>
std::vector<std::string> changed_settings(const std::vector<setting<S>>& table, const S& s)
{
    const S defaults{};
    std::vector<std::string> changed;
    for (const setting<S>& entry : table)
        if (setting_value_text(entry, s) != setting_value_text(entry, defaults))
            changed.push_back(entry.name);
    return changed;
}

// Every setting of s as one flat JSON object, in the table's order:
// {"name": value, ...}, numbers as numbers and flags as true or false.
template <class S>
std::string settings_json(const std::vector<setting<S>>& table, const S& s)
{
    std::string json = "{";
    for (const setting<S>& entry : table) {
        if (json.size() > 1)
            json += ", ";
        json += std::string("\"") + entry.name + "\": " + setting_value_text(entry, s);
    }
    return json + "}";
}
