// The names of the live records a run over the data file has met, so that a
// second live record of one name (left by a crash between the two writes of
// a replacement) is told once instead of being checked again.
#pragma once

#include <cstdint>
#include <vector>

namespace batch {

class names_seen {
  public:
    enum class meeting { first, second, again };
    // Forgets every name; the next run starts afresh.
    void clear();
    // Of the sound live record at `offset` of the data file open as
    // `handle`: its name's first, second or later live record. A name whose
    // hash was seen is confirmed by reading the earlier record back, which
    // must still be a live record of that name. `told`: the name's later
    // records are told already (its first meeting told them), so they are
    // all met `again`.
    meeting meet(int handle, const char* record, std::int64_t offset, bool told = false);
    // What is known of the name of a sound live record, without meeting it:
    // whether it was met, the offset of its first record, and whether a
    // later one was met too.
    struct known {
        bool met = false;
        std::int64_t first = 0;
        bool repeated = false;
    };
    known look_up(int handle, const char* record) const;
    // False when no name with the record's hash was met more than once: then
    // its name was not, and look_up need read nothing back.
    bool maybe_repeated(const char* record) const;

  private:
    // Each entry: the name's hash in the high half, its first record's slot
    // + 1 in the low 31 bits, and a bit once a second one was met; 0 is free.
    std::vector<std::uint64_t> table_;
    std::size_t used_ = 0;
    void grow();
};

}  // namespace batch
