// The program run as a long-lived child (--watch), its standard output and
// error each read through a pipe line by line, so that a test waits for the
// line that says a step is done rather than for time to pass.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/fixture.h"

namespace test_support {

class watched_program {
  public:
    // Starts `binary` with `arguments` in the tree, drive C: mapped to it,
    // standard input from /dev/null.
    watched_program(const fixture_tree& tree, const std::string& binary,
                    const std::vector<std::string>& arguments);
    ~watched_program();
    watched_program(const watched_program&) = delete;
    watched_program& operator=(const watched_program&) = delete;

    enum stream { out, err };
    // Reads until a line of `from` holds `text`, counting from the line
    // after the last one a wait found there; false when the stream ended
    // first. A bound of a minute fails a test that would hang.
    bool wait_for(stream from, const std::string& text);
    void signal(int sig) const;
    // SIGSTOP, returning once the child has stopped; SIGCONT lets it go on.
    bool stop();
    // Reads both streams to their end and reaps the child: its exit status,
    // or 128 + the signal that ended it.
    int wait_for_exit();
    const std::vector<std::string>& lines(stream from) const { return lines_[from]; }
    pid_t pid() const { return pid_; }

  private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    std::string partial_[2];
    std::vector<std::string> lines_[2];
    std::size_t searched_[2] = {0, 0};
};

}  // namespace test_support
