// The real program in a real terminal: tmux runs it, send-keys types, and
// capture-pane reads what it shows.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class fixture_tree;

class tmux_session {
  public:
    // Runs `command` (a shell command line) in a new 80 x 25 tmux window, in
    // `directory`, with `environment` (NAME=value entries) set.
    tmux_session(const std::string& command, const std::string& directory,
                 const std::vector<std::string>& environment = {}, int width = 80, int height = 25);
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // tmux key names (Escape, Enter, NPage, Down ...), one per entry.
    void keys(const std::vector<std::string>& names);
    // Literal text.
    void type(const std::string& text);
    // Bytes as a terminal sends them (a key's escape sequence, a reply).
    void bytes(const std::string& raw);
    // Records everything the program writes to the terminal from now on;
    // the file is there, whole, once stop_recording returns.
    void record_output(const std::string& file);
    void stop_recording();
    std::string screen() const;
    // Waits until the screen holds `text`; false after `seconds`. The limit
    // only ends a test that has already failed: a loaded two-core machine
    // has taken more than 15 s to bring a sanitized program's first screen.
    bool wait_for(const std::string& text, double seconds = 120) const;
    // Waits for the program to end; its exit status, or -1.
    int wait_for_exit(double seconds = 120) const;
    void resize(int width, int height);
    void signal(int signal_number) const;
    // Bytes sent to the program that it has not read yet (its terminal's
    // input queue); -1 when the terminal cannot be looked at.
    int unread_input() const;
    // The file in which the wrapper left its output (stty settings, status).
    std::string work_file(const std::string& name) const;

  private:
    std::string tmux(const std::string& arguments) const;
    std::string socket_;
    std::string recording_;
    std::string work_dir_;
};

// The environment of a run of the program on the fixture tree as drive C:.
std::vector<std::string> fixture_environment(const fixture_tree& tree,
                                             std::vector<std::string> extra = {});
// Through the title screen and the data file message to the menu.
void reach_menu(tmux_session& t);

}  // namespace test_support
