#pragma once

// The page every export folder gets: index.html, opened from the file system
// or any web server, showing the run a step at a time (see export/page/).
// Beside it: run.js, the steps' figures and what the page needs to know of
// the run; rows-NNNN.js, the rows of each chunk of steps (matches or lines),
// read only when a step of the chunk is shown; the page's script and style;
// Chart.js and its licence, copied from Debian's libjs-chart.js. Everything
// is written as the export writes its files, whole or not at all, and only
// for the steps whose every file is whole.

#include <string>
#include <vector>

// A plot of the page: a title, and the columns of steps.csv it draws.
struct page_plot {
    const char* title;
    std::vector<const char*> series;
};

// A setting the run was worked with, as the page's header shows it: values
// as JSON writes them (numbers, true or false).
struct page_setting {
    std::string name;
    std::string value;
    std::string default_value;
    std::string range;
    std::string help;
    bool changed;  // the value is not the default
};

// What the page shows of a viewer's run.
struct page_description {
    std::string viewer;
    std::string video;
    std::vector<std::string> pictures;  // the names of a step's pictures; none without pictures
    std::string steps_header;           // steps.csv's first line
    std::vector<page_plot> plots;
    std::string rows_title;             // "Matches", "Lines"
    std::string rows_header;            // the first line of the table the rows come from
    std::string rows_count;             // the column of steps.csv that counts them
    std::vector<page_setting> settings; // every setting of the viewer, in its table's order
    long first_step = 1;                // the number of its first step in the whole run
};

// Whether name is one of the files the page is made of, for a run of any
// number of steps; is_page_file_of_run: for a run of steps steps.
bool is_page_file(const std::string& name);
bool is_page_file_of_run(const std::string& name, long steps);

class report_page {
public:
    report_page(std::string folder, page_description description, bool durable);

    // The next whole step: its line of steps.csv and its rows (whole lines
    // of CSV). Returns the error line of a chunk that cannot be written.
    std::string add_step(const std::string& steps_line, const std::string& rows);
    // Writes the last chunk, run.js, the page and Chart.js. Returns the
    // first error line, or nothing.
    std::string finish();
    // Whether finish() put index.html in place.
    bool written() const { return written_; }

private:
    std::string write(const std::string& name, const std::string& text);
    std::string flush_chunk();

    std::string folder_;
    page_description description_;
    bool durable_;
    bool written_ = false;
    long steps_ = 0;
    std::vector<std::string> figures_;  // a column of steps.csv each, as a JavaScript list's items
    std::string chunk_;                 // the steps of the chunk under way, as JavaScript lists
};
