// The entries a run has ahead of the one it takes, in order, in a ring of
// fixed slots: T and Q keep records read ahead in it, M and N the entries
// the walk or the search gave, their files measured on workers meanwhile.
// The ring is topped up in batches, so the workers are woken once a batch,
// and taken from the front.
#pragma once

#include <array>

namespace batch {

// What filling one slot gave.
enum class filled {
    more,  // an entry, and more may follow
    last,  // an entry, the last one
    none,  // no entry: the slot stays free and nothing follows
};

template <typename Entry, int Capacity>
class work_ahead {
  public:
    // A new run: at most `window` entries ahead (no more than Capacity),
    // topped up once no more than `low` are left.
    void start(int window, int low) {
        window_ = window < Capacity ? window : Capacity;
        low_ = low;
        head_ = 0;
        count_ = 0;
        ended_ = false;
    }
    // When the ring has run low, fills slots with `fill(entry)` until it is
    // full or the entries end. True when it did: the caller wakes the workers.
    template <typename Fill>
    bool top_up(Fill&& fill) {
        if (ended_ || count_ > low_) return false;
        while (!ended_ && count_ < window_) {
            const filled f = fill(slots_[static_cast<std::size_t>((head_ + count_) % window_)]);
            if (f != filled::none) ++count_;
            if (f != filled::more) ended_ = true;
        }
        return true;
    }
    bool empty() const { return count_ == 0; }
    // The entry whose turn it is; its slot is free again at the next top_up.
    Entry& take_front() {
        Entry& entry = slots_[static_cast<std::size_t>(head_)];
        head_ = (head_ + 1) % window_;
        --count_;
        return entry;
    }

  private:
    std::array<Entry, Capacity> slots_{};
    int window_ = Capacity, low_ = 0, head_ = 0, count_ = 0;
    bool ended_ = false;
};

}  // namespace batch
