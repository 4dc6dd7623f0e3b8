// How long work and waits learn that the user, or a signal, wants them to
// end, without knowing the keyboard or the screen.
#pragma once

#include <chrono>

namespace report {

// Keeps the screen live while a large file is read (about every 25 ms), and
// tells when a stop request came: the measuring then ends within the file.
class stop_check {
  public:
    bool stop_asked();

  private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A request to end the run (a signal) came.
bool end_requested();
// A stop request, asked within a file: a request to end the run, or an
// Escape among the keys taken in (it and the keys before it leave the
// queue, as the look between two files would have read them).
bool stop_requested();
// A stop request, asked between two files (or records, or names) of a run:
// a request to end the run, or an Escape as the one key read now, if one
// was typed (any other key is read and goes on, once a file, as the run
// has always read them).
bool stop_asked_between_files();

// Reads the keys typed so far: true at an Escape (the keys after it stay).
bool escape_typed();

}  // namespace report
