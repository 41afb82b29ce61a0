#include "export/report_page.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "export/output_files.h"

extern const char page_index_html[];
extern const char page_page_js[];
extern const char page_page_css[];

namespace {

constexpr long chunk_steps = 100;        // steps a rows file holds
constexpr size_t rows_per_step = 300;    // rows of a step a chunk holds: the page's first page of them
constexpr const char* rows_prefix = "rows-";            // a chunk's files: its steps' first pages of rows
constexpr const char* more_rows_prefix = "more-rows-";  // and the rest of the rows of its steps of more
constexpr const char* chart_file = "chart.min.js";
constexpr const char* chart_licence_file = "chart.js-copyright";
constexpr const char* chart_marker = "<!--chart-->";
constexpr const char* data_file = "run.js";
constexpr const char* index_file = "index.html";

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

// A JavaScript string literal of text (and so a JSON one).
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else
            out += static_cast<char>(c);
    }
    // Line and paragraph separators end a line inside a script.
    for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"})
        for (size_t at; (at = out.find(separator)) != std::string::npos;)
            out.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
    return out + "\"";
}

// Whether a field of the tables is written as a number: digits, signs,
// points and exponents only, and a digit among them.
bool is_number(std::string_view field)
{
    return !field.empty() && field.find_first_not_of("0123456789+-.eE") == std::string_view::npos
           && field.find_first_of("0123456789") != std::string_view::npos;
}

// A value of the tables as JavaScript: numbers as they are, anything else quoted.
std::string value_of(const std::string& field) { return is_number(field) ? field : quoted(field); }

std::string list_of(const std::vector<std::string>& items, bool quote)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i > 0 ? "," : "") + (quote ? quoted(items[i]) : value_of(items[i]));
    return out + "]";
}

// Whether every field of a CSV line is a number, so that its list is the
// line itself in brackets.
bool all_numbers(std::string_view line)
{
    for (size_t start = 0;;) {
        const size_t end = std::min(line.find(',', start), line.size());
        if (!is_number(line.substr(start, end - start)))
            return false;
        if (end == line.size())
            return true;
        start = end + 1;
    }
}

// A CSV line of the tables as a JavaScript list, as list_of(fields_of(line),
// false) makes it: the tables' rows are numbers, written as they stand (the
// line viewer's export has some 600 a step, each split apart and joined
// again before).
void append_row_list(std::string& out, std::string_view line)
{
    if (all_numbers(line)) {
        out += '[';
        out += line;
        out += ']';
    } else {
        out += list_of(fields_of(std::string(line)), false);
    }
}

bool read_file(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream whole;
    whole << in.rdbuf();
    text = whole.str();
    return static_cast<bool>(in) || in.eof();
}

// A file of the page numbered k: prefix, k of four digits at least, ".js".
std::string numbered_name(const char* prefix, long k)
{
    char name[48];
    std::snprintf(name, sizeof name, "%s%04ld.js", prefix, k);
    return name;
}

// The number of a file numbered_name(prefix, k) names, or 0 for a name that
// is none.
long number_of(const char* prefix, const std::string& name)
{
    const size_t length = std::string_view(prefix).size();
    if (name.compare(0, length, prefix) != 0)
        return 0;
    long k = 0;
    return std::sscanf(name.c_str() + length, "%ld.js", &k) == 1 && k >= 1 && name == numbered_name(prefix, k) ? k : 0;
}

std::string json_pairs(const std::vector<std::pair<std::string, int>>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i > 0 ? ",[" : "[") + quoted(items[i].first) + "," + std::to_string(items[i].second) + "]";
    return out + "]";
}

std::string real_json(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);  // as the geometry writes it: 0.0174532
    return text;
}

std::string aids_json(const page_aids& a)
{
    return "{\"corners\":" + json_pairs(a.corner_pictures) + ",\"lines\":" + quoted(a.lines_picture)
           + ",\"radians_per_degree\":" + real_json(a.radians_per_degree) + ",\"votes\":{\"picture\":"
           + quoted(a.votes_picture) + ",\"angles\":" + std::to_string(a.angles) + ",\"distances\":"
           + std::to_string(a.distances) + ",\"rows_per_angle\":" + std::to_string(a.rows_per_angle)
           + ",\"threshold\":" + std::to_string(a.vote_threshold) + ",\"colours\":" + list_of(a.vote_colours, true)
           + ",\"drawn\":" + quoted(a.drawn_colour) + "},\"palette\":" + list_of(a.palette, true) + "}";
}

}  // namespace

std::string run_description_json(const page_description& description, std::optional<long> steps,
                                 const std::string& figures)
{
    std::string plots = "[";
    for (size_t p = 0; p < description.plots.size(); ++p) {
        std::vector<std::string> series(description.plots[p].series.begin(), description.plots[p].series.end());
        plots += std::string(p > 0 ? "," : "") + "{\"title\":" + quoted(description.plots[p].title)
                 + ",\"series\":" + list_of(series, true) + ",\"counts\":" + quoted(description.plots[p].counts)
                 + ",\"note\":" + quoted(description.plots[p].note) + "}";
    }
    plots += "]";
    std::string settings = "[";
    for (const page_setting& s : description.settings)
        settings += std::string(settings.size() > 1 ? ",\n" : "\n") + "{\"name\":" + quoted(s.name) + ",\"value\":"
                    + s.value + ",\"default\":" + s.default_value + ",\"range\":" + quoted(s.range)
                    + ",\"help\":" + quoted(s.help) + ",\"changed\":" + (s.changed ? "true" : "false") + "}";
    settings += "]";
    const auto header = [](const std::string& line) { return fields_of(line.substr(0, line.find('\n'))); };
    std::string measures;
    for (const page_measure& m : description.measures)
        measures += std::string(measures.empty() ? ",\"measures\":[" : ",") + "{\"name\":" + quoted(m.name)
                    + ",\"kind\":" + quoted(m.kind) + ",\"definition\":" + quoted(m.definition)
                    + ",\"better\":" + quoted(m.better) + "}";
    if (!measures.empty())
        measures += "]";
    return "{\"viewer\":" + quoted(description.viewer) + ",\"video\":" + quoted(description.video)
           + (steps ? ",\"steps\":" + std::to_string(*steps) : "") + ",\"first\":"
           + std::to_string(description.first_step) + ",\"pictures\":" + list_of(description.pictures, true)
           + ",\"captions\":" + list_of(description.captions, true) + ",\"frames\":"
           + list_of(description.frames, true) + ",\"aids\":" + aids_json(description.aids) + ",\"columns\":"
           + list_of(header(description.steps_header), true) + measures + ",\"plots\":" + plots
           + ",\"rows\":{\"title\":" + quoted(description.rows_title) + ",\"columns\":"
           + list_of(header(description.rows_header), true) + ",\"count\":" + quoted(description.rows_count)
           + ",\"chunk\":" + std::to_string(chunk_steps) + ",\"most\":" + std::to_string(rows_per_step)
           + "},\"settings\":" + settings + (figures.empty() ? "" : ",\"figures\":" + figures) + "}";
}

std::vector<std::pair<std::string, std::string>> page_files()
{
    std::vector<std::pair<std::string, std::string>> files = {{"page.js", page_page_js}, {"page.css", page_page_css}};
    // Without Chart.js the page shows no plots and says so; it never asks
    // for a file that is not there.
    std::string chart, licence, index = page_index_html;
    const bool charted = read_file(VIEWERS_CHART_JS, chart);
    if (charted) {
        files.emplace_back(chart_file, std::move(chart));
        if (read_file(VIEWERS_CHART_JS_COPYRIGHT, licence))
            files.emplace_back(chart_licence_file, std::move(licence));
    }
    index.replace(index.find(chart_marker), std::string(chart_marker).size(),
                  charted ? std::string("<script src=\"") + chart_file + "\"></script>" : "");
    files.emplace_back(index_file, std::move(index));
    return files;
}

bool is_page_file(const std::string& name)
{
    if (name == index_file || name == data_file || name == "page.js" || name == "page.css" || name == chart_file
        || name == chart_licence_file)
        return true;
    return number_of(rows_prefix, name) >= 1 || number_of(more_rows_prefix, name) >= 1;
}

bool is_page_file_of_run(const std::string& name, long steps)
{
    const long chunk = std::max(number_of(rows_prefix, name), number_of(more_rows_prefix, name));
    return chunk == 0 ? is_page_file(name) : chunk <= (steps + chunk_steps - 1) / chunk_steps;
}

report_page::report_page(std::string folder, page_description description, bool durable)
    : folder_(std::move(folder)), description_(std::move(description)), durable_(durable)
{
    figures_.resize(fields_of(description_.steps_header.substr(0, description_.steps_header.find('\n'))).size()
                    + description_.measures.size());
}

std::string report_page::write(const std::string& name, const std::string& text)
{
    if (flushes_ != nullptr && durable_) {
        const std::lock_guard<std::mutex> hold(failed_lock_);
        if (!failed_.empty())
            return failed_;
    }
    return hand_over(name, text);
}

std::string report_page::hand_over(const std::string& name, const std::string& text)
{
    const std::string path = folder_ + "/" + name;
    if (flushes_ == nullptr || !durable_)
        return write_whole_file(path, text.data(), text.size(), durable_);
    flushes_->write(path, text, [this](const std::string& error) {
        const std::lock_guard<std::mutex> hold(failed_lock_);
        if (!error.empty() && failed_.empty())
            failed_ = error;
    });
    return "";
}

std::string report_page::add_step(const std::string& steps_line, const std::string& rows, const std::string& aids,
                                  const std::string& measures_line)
{
    const std::vector<std::string> fields = fields_of(steps_line.substr(0, steps_line.find('\n')));
    const size_t columns = figures_.size() - description_.measures.size();
    for (size_t c = 0; c < columns; ++c)
        figures_[c] += (steps_ > 0 ? "," : "") + value_of(c < fields.size() ? fields[c] : "");
    // A measure's line is its step, then its values; an empty one is null.
    const std::vector<std::string> measured = fields_of(measures_line.substr(0, measures_line.find('\n')));
    for (size_t m = 0; m < description_.measures.size(); ++m) {
        const std::string value = m + 1 < measured.size() ? measured[m + 1] : "";
        figures_[columns + m] += (steps_ > 0 ? "," : "") + (is_number(value) ? value : "null");
    }
    std::string step = "[", more;
    step.reserve(rows.size() + rows.size() / 8);
    size_t shown = 0;
    // Line by line, as getline splits them: a last line without its end
    // counts, an empty text has none.
    for (size_t start = 0; start < rows.size(); ++shown) {
        const size_t end = std::min(rows.find('\n', start), rows.size());
        std::string& into = shown < rows_per_step ? step : more;
        if (shown != 0 && shown != rows_per_step)
            into += ',';
        append_row_list(into, std::string_view(rows).substr(start, end - start));
        start = end + 1;
    }
    chunk_ += (chunk_.empty() ? "" : ",\n") + step + "]";
    chunk_aids_ += (chunk_aids_.empty() ? "" : ",\n") + (aids.empty() ? "null" : aids);
    ++steps_;
    if (!more.empty())
        chunk_more_ += (chunk_more_.empty() ? "" : ",\n") + std::to_string(steps_) + ":[" + more + "]";
    return steps_ % chunk_steps == 0 ? flush_chunk() : "";
}

std::string report_page::flush_chunk(bool even_after_a_failure)
{
    if (chunk_.empty())
        return "";
    const long chunk = (steps_ - 1) / chunk_steps + 1;
    const auto put = [&](const char* prefix, const std::string& text) {
        const std::string name = numbered_name(prefix, chunk);
        return even_after_a_failure ? hand_over(name, text) : write(name, text);
    };
    std::string error
        = put(rows_prefix, "viewerRows(" + std::to_string(chunk) + ", [\n" + chunk_ + "], [\n" + chunk_aids_ + "]);\n");
    // The rows of the chunk's steps past their first page, by the step's
    // place in the run, in one file beside it: a file a step costs the run
    // more than the rows themselves, and a chunk's rows stay small however
    // many its steps have.
    if (!chunk_more_.empty())
        if (const std::string e = put(more_rows_prefix, "viewerMoreRows(" + std::to_string(chunk) + ", {\n"
                                                            + chunk_more_ + "});\n");
            error.empty())
            error = e;
    chunk_.clear();
    chunk_aids_.clear();
    chunk_more_.clear();
    return error;
}

std::string report_page::finish()
{
    std::string error;
    {
        const std::lock_guard<std::mutex> hold(failed_lock_);
        error = failed_;
    }
    // Every file is written, whatever failed before it.
    if (const std::string e = flush_chunk(true); error.empty())
        error = e;
    const auto first = [&error](const std::string& e) {
        if (error.empty())
            error = e;
    };
    std::string figures = "[";
    for (size_t c = 0; c < figures_.size(); ++c)
        figures += std::string(c > 0 ? ",\n" : "\n") + "[" + figures_[c] + "]";
    figures += "]";
    first(hand_over(data_file, "// The run this page shows, written by viewer-export.\nwindow.viewerRun = "
                                   + run_description_json(description_, steps_, figures) + ";\n"));
    // index.html last, once every other file is in place: written_ says
    // the page is.
    for (const auto& [name, text] : page_files()) {
        if (name == index_file && flushes_ != nullptr) {
            flushes_->finish();
            flushes_ = nullptr;
            const std::lock_guard<std::mutex> hold(failed_lock_);
            first(failed_);
        }
        const std::string file_error = hand_over(name, text);
        if (name == index_file)
            written_ = file_error.empty();
        first(file_error);
    }
    return error;
}
