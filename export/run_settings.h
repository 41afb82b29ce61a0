#pragma once

// What an export records of the settings it ran with: settings.json in the
// folder, and the rows of the page's header. Both read the viewer's table,
// so a setting added there is recorded without a word here.

#include <string>
#include <vector>

#include "common/settings.h"
#include "export/report_page.h"

// The file every export folder gets beside its tables.
constexpr const char* settings_file_name = "settings.json";

// settings.json's text: the viewer, every value of s in the table's order,
// and the names whose values differ from the defaults. A --settings file
// may be this text, read back.
template <class S>
std::string settings_file_text(const char* viewer, const std::vector<setting<S>>& table, const S& s)
{
    std::string changed;
    for (const std::string& name : changed_settings(table, s))
        changed += (changed.empty() ? "\"" : ", \"") + name + "\"";
    return std::string("{\n  \"viewer\": \"") + viewer + "\",\n  \"settings\": " + settings_json(table, s)
           + ",\n  \"changed\": [" + changed + "]\n}\n";
}

// The page's rows for the settings of s, in the table's order.
template <class S>
std::vector<page_setting> page_settings(const std::vector<setting<S>>& table, const S& s)
{
    const S defaults{};
    std::vector<page_setting> rows;
    for (const setting<S>& entry : table) {
        const std::string value = setting_value_text(entry, s), by_default = setting_value_text(entry, defaults);
        rows.push_back({entry.name, value, by_default, entry.range, entry.help, value != by_default});
    }
    return rows;
}
