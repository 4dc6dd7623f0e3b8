/*
 * Compares the entry stored for a record with one measured now, and reports the differences as
 * bits in a verdict. Reading the entry is split from judging it, so that one read can serve both
 * the comparison and the host path. Whether a key is loaded decides if the seal counts.
 */
#include "crcfile/strong_check.h"

#include "crcfile/companion_file.h"
#include "crcfile/companion_seal.h"

namespace crcfile {

bool strong_check_applies(bool companion_there) {
    return companion_there || seal_key_loaded();
}

void check_strong(int companion, std::int64_t record_offset, const char* record,
                  const companion_entry& measured, strong_verdict& verdict) {
    recorded_entry recorded;
    read_recorded_entry(companion, record_offset, record, recorded);
    check_strong_against(recorded, record, measured, verdict);
}

void read_recorded_entry(int companion, std::int64_t record_offset, const char* record,
                         recorded_entry& recorded) {
    recorded.has_entry = read_entry(companion, record_offset, record, recorded.entry);
}

bool recorded_host_path(const recorded_entry& recorded, const char* record,
                        std::array<char, entry_host_path_room>& path) {
    path[0] = '\0';
    if (!recorded.has_entry || !entry_host_path(recorded.entry, path)) return false;
    if (!seal_key_loaded() || seal_holds(recorded.entry, record)) return true;
    // entry_host_path has already filled the path by now, so it is emptied again before the
    // refusal.
    path[0] = '\0';
    return false;
}

void check_strong_against(const recorded_entry& recorded, const char* record,
                          const companion_entry& measured, strong_verdict& verdict) {
    // Starts afresh, so a verdict used again for the next record keeps no bits or flags from the
    // last.
    verdict = strong_verdict{};
    const bool key = seal_key_loaded();
    const unsigned seal_bit = strong_bit(strong_field::seal);
    verdict.has_entry = recorded.has_entry;
    if (verdict.has_entry) verdict.stored = recorded.entry;
    if (!verdict.has_entry) {
        verdict.stored = companion_entry{};
        // Without a key a missing entry leaves differing at 0, and only has_entry tells it from a
        // match.
        if (key) verdict.differing = seal_bit;
        return;
    }
    verdict.differing = differing_strong_fields(verdict.stored, measured);
    if (key) {
        verdict.seal_held = seal_holds(verdict.stored, record);
        // Added to the field bits, so a changed field and a failed seal are both reported.
        if (!verdict.seal_held) verdict.differing |= seal_bit;
    } else {
        verdict.seal_unchecked = verdict.stored.sealed;
    }
}

}  // namespace crcfile
