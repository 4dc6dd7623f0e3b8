// The full-screen work window of the batch commands: 22 rows of 78 columns
// inside a framed box, filled one line per file and scrolled from row 22 on.
#pragma once

#include <array>

#include "crcfile/data_file.h"
#include "crcfile/file_trust.h"
#include "screen/boxes.h"
#include "terminal/console.h"

namespace batch {

// Under it, the batch commands wait for a key after each file that failed.
extern bool pause_on_error;

// No walk under way, the walk's settings and pause_on_error as at start-up (tests).
void reset_batch_state();

constexpr int work_rows = 22;

struct work_window {
    std::array<platform::cell, platform::screen_cells> save_buffer;
    screen::box_spec box;
    int line = 0;
};

void open_work_window(work_window& window);
void close_work_window(work_window& window);
// The start of a run over the CRC data file `data`: looks whether it and its
// companion may be used (`odd`: file_trust.h), opens it ("Error opening CRC
// data file." when it cannot be), saves the text state, positions at the
// start and opens the work window. False when the file did not open.
bool begin_data_file_run(crcfile::data_file& data, screen::text_state& saved, work_window& window,
                         crcfile::odd_companion odd);

// Writes the label and the name on the next row, scrolling when the window is full.
void write_work_line(work_window& window, const char* label, const char* name);
// The same for a file whose companion entry gives its host path (nullptr:
// none), which the reports name it by.
void write_work_line(work_window& window, const char* label, const char* name,
                     const char* host_path);

}  // namespace batch
