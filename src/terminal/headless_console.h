// A console without a terminal, for tests and benchmarks: keys come from a
// script, the screen is kept in memory, bells are counted, and every
// blocking key wait leaves a snapshot of the screen as the user saw it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "terminal/console.h"

namespace platform {

struct screen_snapshot {
    std::array<cell, screen_cells> cells;
    int cursor_row, cursor_col;
    int bells;  // bells rung before this wait
};

class headless_console final : public console {
  public:
    // Keys that arrive one at a time, each when the program next waits for a
    // key (as a user presses them while a prompt is up). A key is 1-255 or
    // 256 + scan code.
    void script(std::initializer_list<int> keys);
    void script_key(int key);
    void clear_script() { scripted_.clear(); }
    // Keys already typed ahead: waiting before the program looks.
    void type_ahead(std::initializer_list<int> keys);
    // A key pressed while long work runs: it is waiting from the poll with
    // this number (counted from 1 since the console was installed) on.
    void press_at_poll(long poll_number, int key);
    // Called at a blocking wait with no scripted key left; returns the key to
    // deliver. Without one, Escape is delivered, and a run that keeps waiting
    // with nothing scripted is stopped as hung.
    void on_idle_wait(std::function<int()> supplier) { idle_supplier_ = std::move(supplier); }
    // Called at every poll for a waiting key, with the poll's number: a test
    // changes the world there, between two files of a batch run.
    void on_poll(std::function<void(long)> hook) { poll_hook_ = std::move(hook); }
    void set_monochrome(bool mono) { monochrome_ = mono; }
    void keep_snapshots(bool keep) { keep_snapshots_ = keep; }

    int bells() const { return bells_; }
    long waits() const { return waits_; }
    long polls() const { return polls_; }
    const std::vector<screen_snapshot>& snapshots() const { return snapshots_; }
    // What the screen showed at each bell, in order: the cells a bell belongs
    // to are presented before it rings.
    const std::vector<screen_snapshot>& bell_snapshots() const { return bell_snapshots_; }
    const std::array<cell, screen_cells>& screen() const { return last_; }
    bool presented_monochrome() const { return last_monochrome_; }
    long presents() const { return presents_; }
    std::size_t scripted_left() const { return scripted_.size(); }

    void present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) override;
    void fetch_keys(bool wait) override;
    void bell() override;
    bool monochrome_monitor() const override { return monochrome_; }

  private:
    static void deliver(int key);

    std::deque<int> scripted_;
    std::vector<std::pair<long, int>> poll_keys_;
    std::function<int()> idle_supplier_;
    std::function<void(long)> poll_hook_;
    std::vector<screen_snapshot> snapshots_;
    std::vector<screen_snapshot> bell_snapshots_;
    std::array<cell, screen_cells> last_{};
    int cursor_row_ = 1, cursor_col_ = 1;
    bool last_monochrome_ = false;
    bool monochrome_ = false;
    bool keep_snapshots_ = true;
    int bells_ = 0;
    long waits_ = 0, polls_ = 0, presents_ = 0;
    int idle_waits_ = 0;
};

}  // namespace platform
