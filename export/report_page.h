#pragma once

// The page every export folder gets: index.html, opened from the file system
// or any web server, showing the run a step at a time (see export/page/).
// Beside it: run.js, the steps' figures and what the page needs to know of
// the run; rows-NNNN.js, the first page of rows of each step of a chunk of
// steps (matches or lines) and what the aids draw, read only when a step of
// the chunk is shown; more-rows-NNNN.js, the rest of the rows of the
// chunk's steps with more than a page of them, by the step's place in the
// run, only for a chunk with such a step, read when they are paged to or
// drawn; the page's script and style;
// Chart.js and its licence, copied from Debian's libjs-chart.js. Everything
// is written as the export writes its files, whole or not at all, and only
// for the steps whose every file is whole.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/file_flushes.h"

// A plot of the page: a title, the columns of steps.csv it draws, what its
// values count (the y axis's title), and a note shown beside it, or none.
struct page_plot {
    const char* title;
    std::vector<const char*> series;
    const char* counts = "";
    std::string note;
};

// What the page may draw over a step's pictures, each aid off until asked
// for, and how it reads the vote picture. The pictures themselves are never
// touched: the aids are drawn on a layer of their own.
struct page_aids {
    // Pictures that show corners, each with the number of frames it holds
    // side by side (their corners come with each step, frame by frame).
    std::vector<std::pair<std::string, int>> corner_pictures;
    std::string lines_picture;       // the picture the rows' lines are painted on, or none
    double radians_per_degree = 0;   // the line geometry's, for the rows' angles
    std::string votes_picture;       // the vote table's picture, or none
    int angles = 0;                  // its rows of angles (0 to angles - 1 degrees, down)
    int distances = 0;               // its distances (0 to distances - 1 pixels, across)
    int rows_per_angle = 0;          // picture rows an angle takes
    int vote_threshold = 0;          // cells above it are drawn, and red in the picture
    std::vector<std::string> vote_colours;  // the colour scale, from no vote to the step's most, as #rrggbb
    std::string drawn_colour;        // a drawn cell's colour, as #rrggbb
    std::vector<std::string> palette;  // the rows' colour column: entry i as #rrggbb
};

// A measure of the steps, as the page plots it and its timeline's strip
// offers it: its name (a column of measures.csv), kind ("count" or
// "fraction"), definition, and which way it is better ("higher" or
// "lower"), by which the page names a run's worst steps of it.
struct page_measure {
    std::string name;
    std::string kind;
    std::string definition;
    std::string better;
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
    std::vector<std::string> captions;  // what each picture shows, in words, by name
    std::string steps_header;           // steps.csv's first line
    std::vector<page_plot> plots;
    std::string rows_title;             // "Matches", "Lines"
    std::string rows_header;            // the first line of the table the rows come from
    std::string rows_count;             // the column of steps.csv that counts them
    std::vector<page_setting> settings; // every setting of the viewer, in its table's order
    long first_step = 1;                // the number of its first step in the whole run
    std::vector<std::string> frames;    // the columns of steps.csv that name a step's frames
    page_aids aids;
    std::vector<page_measure> measures; // the steps' measures, in measures.csv's order; none where not measured
};

// The description of a run as the one JSON object run.js holds: with the
// steps written and the figures of each column of steps.csv, then of each
// measure (a JSON list of lists), where given; without them for a run not
// worked yet, as the explorer's live page asks for it. The measures are
// named only where the run has them.
std::string run_description_json(const page_description& description, std::optional<long> steps = std::nullopt,
                                 const std::string& figures = "");

// The page's own files, name and text, in the order an export writes them:
// its script and style, Debian's Chart.js and its licence where installed,
// and index.html last, which loads Chart.js only where it was found.
std::vector<std::pair<std::string, std::string>> page_files();

// Whether name is one of the files the page is made of, for a run of any
// number of steps; is_page_file_of_run: for a run of steps steps.
bool is_page_file(const std::string& name);
bool is_page_file_of_run(const std::string& name, long steps);

class report_page {
public:
    report_page(std::string folder, page_description description, bool durable);

    // The next whole step: its line of steps.csv, its rows (whole lines of
    // CSV), what the aids draw of it (a JSON object's text, or none) and,
    // where the run has measures, its line of measures.csv. Returns the
    // error line of a file that cannot be written.
    std::string add_step(const std::string& steps_line, const std::string& rows, const std::string& aids = "",
                         const std::string& measures_line = "");
    // Writes the last chunk, run.js, the page and Chart.js, through the
    // flushes where set, and index.html last, once the flushes are done.
    // Returns the first error line, or nothing (a file handed over that
    // failed too).
    std::string finish();
    // While flushes is set (not null), a chunk's files, once written, are
    // handed to its threads to be flushed and put in place, so that the
    // run does not wait on the disk for each (a chunk of the line viewer's
    // steps has a second file, for its lines past each step's first page).
    // Set back to null before flushes finishes (finish() sets it back itself); a
    // failure shows in the next add_step() or in finish().
    void flush_through(file_flushes* flushes) { flushes_ = flushes; }
    // Whether finish() put index.html in place.
    bool written() const { return written_; }

private:
    // Writes the file, or hands it to the flushes; write() writes nothing
    // once a file handed over has failed.
    std::string write(const std::string& name, const std::string& text);
    std::string hand_over(const std::string& name, const std::string& text);
    std::string flush_chunk(bool even_after_a_failure = false);

    std::string folder_;
    page_description description_;
    bool durable_;
    file_flushes* flushes_ = nullptr;
    std::mutex failed_lock_;
    std::string failed_;  // the first file handed over that could not be put in place
    bool written_ = false;
    long steps_ = 0;
    // A column of steps.csv each, then a measure each, as a JavaScript
    // list's items.
    std::vector<std::string> figures_;
    std::string chunk_;                 // the steps of the chunk under way, as JavaScript lists
    std::string chunk_aids_;            // and what the aids draw of each
    std::string chunk_more_;            // and the rows past the first page, as a JavaScript object's items
};
