// A small fixed table of what the file services remember (directory
// handles, listings, resolved directories, searches, devices): each item
// with the stamp of its last use, so that a new item takes the place of the
// one used longest ago, or of its own older self.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {

// `Stamp` orders the uses (a later use has a larger stamp: a counter the
// table keeps, or a time the caller gives); the zero stamp marks a place
// never used. With `shared_stamps`, a use may be stamped by threads that
// hold the table's lock shared.
template <typename T, std::size_t N, typename Stamp = std::uint64_t, bool shared_stamps = false>
class lru_table {
  public:
    static constexpr std::size_t size = N;

    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    Stamp stamp(std::size_t i) const { return used_[i]; }
    bool in_use(std::size_t i) const { return stamp(i) != Stamp{}; }
    // A use now: stamped by the table's own counter, or at `when`.
    void use(std::size_t i) { used_[i] = ++clock_; }
    void use(std::size_t i, Stamp when) { used_[i] = when; }

    // The place of the first item in use that `wanted` accepts, or `size`.
    template <typename Wanted>
    std::size_t find(Wanted wanted) const {
        for (std::size_t i = 0; i < N; ++i)
            if (in_use(i) && wanted(items_[i])) return i;
        return N;
    }
    // The place of the one used longest ago among the first `within`
    // (a place never used before any other).
    std::size_t oldest(std::size_t within = N) const {
        std::size_t at = 0;
        for (std::size_t i = 1; i < within; ++i)
            if (stamp(i) < stamp(at)) at = i;
        return at;
    }
    // Where a new item goes: in place of its own older self (the item in use
    // that `own` accepts), else of the one used longest ago.
    template <typename Own>
    std::size_t place_for(Own own) const {
        const std::size_t mine = find(own);
        return mine != N ? mine : oldest();
    }

    void clear(std::size_t i) {
        items_[i] = T{};
        used_[i] = Stamp{};
    }
    void clear() {
        for (std::size_t i = 0; i < N; ++i) clear(i);
    }

  private:
    using stored_stamp = std::conditional_t<shared_stamps, std::atomic<Stamp>, Stamp>;
    std::array<T, N> items_{};
    std::array<stored_stamp, N> used_{};
    Stamp clock_{};
};

}  // namespace platform
