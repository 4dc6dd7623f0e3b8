/*
 * Keeps version 2's part of each entry in a file beside the companion, one slot a record, found by
 * arithmetic from the record's offset. Writers open the file, check that its header carries the
 * companion's identity, write a new header where it does not, then write, commit and close.
 * Readers first call open_extension_beside, which judges the file and leaves the verdict in the
 * shared `reading`; read_extension_part then serves slots from the block cached there until
 * close_extension_beside, or the next open, resets it. The companion itself must stay open while
 * its mark and identity are read.
 */
#include "crcfile/companion_extension.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crcfile/companion_file.h"
#include "dosfs/dos_files.h"

namespace crcfile {
namespace {

constexpr char header_magic[] = "SUMWATCH EXTENSION 1\n";
constexpr std::size_t header_magic_length = sizeof header_magic - 1;
// Eight characters with no terminating zero, so that sizeof is just what goes into the header at
// bytes 120-127; a string function would run past the end.
constexpr char extended_mark[8] = {'E', 'X', 'T', 'E', 'N', 'D', 'E', 'D'};
// Where both headers hold the companion's identity.
constexpr int identity_at = 32;

// The extension's calls are the companion's: faults aimed at the companion take them.
struct companion_calls {
    // Keeps the setting it replaces and puts that back, so a guard may stand inside another's
    // scope. Declare it before the first platform call: it then lasts through the closing of the
    // handle on every return.
    companion_calls() : was(platform::set_companion_calls(true)) {}
    ~companion_calls() { platform::set_companion_calls(was); }
    companion_calls(const companion_calls&) = delete;
    companion_calls& operator=(const companion_calls&) = delete;
    const bool was;
};

// The division comes first and drops any remainder, so an offset inside a record gives that
// record's slot. The third record, at 2 * record_length, has its slot at 1024 + 2 * 1024 = 3072.
std::int64_t slot_offset(std::int64_t record_offset) {
    return extension_header_size + record_offset / record_length * extension_slot_size;
}

// A short read counts as a failure, so callers never judge bytes that the file did not hold.
bool read_exactly(int handle, std::int64_t at, void* bytes, unsigned long count) {
    return platform::dos_read_at(handle, at, bytes, count) == static_cast<long>(count);
}

bool write_exactly(int handle, std::int64_t at, const void* bytes, unsigned long count) {
    return platform::dos_seek(handle, at) == 0 &&
           platform::dos_write(handle, bytes, count) == static_cast<long>(count);
}

// The header's magic and identity: true when they are an extension file's
// of the companion whose identity is `identity`.
bool header_is_of(int handle, const companion_identity& identity) {
    std::array<char, identity_at + 16> header{};
    return read_exactly(handle, 0, header.data(), header.size()) &&
           std::memcmp(header.data(), header_magic, header_magic_length) == 0 &&
           std::memcmp(header.data() + identity_at, identity.data(), identity.size()) == 0;
}

// A new header for the companion `identity`, and no slot of an older one:
// slots left by another companion are bound to other entries.
bool write_header(int handle, const companion_identity& identity, std::int64_t length) {
    std::array<char, extension_header_size> header{};
    std::memcpy(header.data(), header_magic, header_magic_length);
    std::memcpy(header.data() + identity_at, identity.data(), identity.size());
    // The truncation comes before the new header: were the identity replaced first and the run
    // stopped there, the old slots would pass for this companion's. A file no longer than a header
    // has no slots, and is simply overwritten.
    if (length > extension_header_size && platform::dos_truncate(handle, 0) != 0) return false;
    return write_exactly(handle, 0, header.data(), header.size());
}

// The extension file a run reads, beside its companion, with a block of
// slots read last: a run reads them in slot order. It is opened for each
// block and closed after it, so that a run holds no descriptor more than it
// did before there were extension files (under a low open-file limit every
// one is wanted for the files measured).
constexpr int block_slots = 128;
// One companion at a time. `companion` is -1 when there is none, and `first` is -1 when `block`
// holds nothing that may be used; `got` may be less than the whole block at the file's end.
struct extension_reading {
    int companion = -1;
    extension_name name{};
    bool readable = false;
    extension_state state = extension_state::none;
    std::int64_t length = 0;
    std::int64_t first = -1;  // the block's offset in the file
    long got = 0;
    std::array<std::uint8_t, block_slots * extension_slot_size> block{};
};
extension_reading reading;

// The order decides what is reported: another companion's file is foreign even when it is also
// cut. A length of 3172 leaves 100 bytes after two slots and is cut_short; 1024 alone is usable,
// with no slots yet.
extension_state judge(int handle, const companion_identity& identity, std::int64_t& length) {
    length = platform::dos_file_length(handle);
    std::array<char, identity_at + 16> header{};
    if (length < 0 || !read_exactly(handle, 0, header.data(), header.size()) ||
        std::memcmp(header.data(), header_magic, header_magic_length) != 0)
        return extension_state::unreadable;
    if (std::memcmp(header.data() + identity_at, identity.data(), identity.size()) != 0)
        return extension_state::foreign;
    if (length < extension_header_size ||
        (length - extension_header_size) % extension_slot_size != 0)
        return extension_state::cut_short;
    return extension_state::usable;
}

}  // namespace

void extension_path(const char* data_path, extension_name& name) {
    sibling_path(data_path, "SXT", name.data(), name.size());
}

bool companion_says_extended(int companion) {
    std::array<char, sizeof extended_mark> mark{};
    const companion_calls calls;
    return read_exactly(companion, extended_mark_at, mark.data(), mark.size()) &&
           std::memcmp(mark.data(), extended_mark, sizeof extended_mark) == 0;
}

bool mark_companion_extended(int companion) {
    const companion_calls calls;
    return write_exactly(companion, extended_mark_at, extended_mark, sizeof extended_mark);
}

void write_extended_mark(char* header) {
    std::memcpy(header + extended_mark_at, extended_mark, sizeof extended_mark);
}

// Leaves a file that is already this companion's untouched, slots and all. It does not set the
// companion's mark, without which open_extension_beside looks for no extension.
bool establish_extension(const char* data_path, const companion_identity& identity) {
    extension_name name;
    extension_path(data_path, name);
    const companion_calls calls;
    int handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::write) != 0)
        return false;
    const std::int64_t length = platform::dos_file_length(handle);
    bool ok = length >= 0;
    if (ok && (length < extension_header_size || !header_is_of(handle, identity)))
        ok = write_header(handle, identity, length) && platform::dos_commit(handle) == 0;
    // The close stands left of && so that it runs even after a failure; the other way round the
    // handle would leak.
    ok = platform::dos_close(handle) == 0 && ok;
    return ok;
}

bool write_extension_part(const char* data_path, std::int64_t record_offset,
                          const entry_bytes& bytes, const companion_identity& identity,
                          bool only_if_there) {
    extension_name name;
    extension_path(data_path, name);
    const companion_calls calls;
    if (only_if_there) {
        unsigned attributes = 0;
        if (platform::dos_get_attributes(name.data(), attributes) != 0) return true;
    }
    int handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::write) != 0)
        return false;
    const std::int64_t at = slot_offset(record_offset);
    const std::int64_t length = platform::dos_file_length(handle);
    bool ok = length >= 0;
    const bool ours = ok && length >= extension_header_size && header_is_of(handle, identity);
    // The slot must lie wholly within the file: for the one at 3072 the length must be at least
    // 4096. Another companion's file is left alone here, header included.
    if (only_if_there && (!ours || length < at + extension_slot_size)) {
        platform::dos_close(handle);
        return ok;  // nothing there to take away
    }
    if (ok && !ours) ok = write_header(handle, identity, length);
    std::array<std::uint8_t, extension_slot_size> slot{};
    std::memcpy(slot.data(), bytes.data() + extension_part_at,
                static_cast<std::size_t>(extended_entry_size - extension_part_at));
    ok = ok && write_exactly(handle, at, slot.data(), slot.size());
    ok = platform::dos_commit(handle) == 0 && ok;
    ok = platform::dos_close(handle) == 0 && ok;
    return ok;
}

void open_extension_beside(const char* data_path, int companion) {
    // Forgets the former companion and its cached block first, so the early returns below leave
    // `readable` false.
    close_extension_beside(reading.companion);
    reading.companion = companion;
    reading.state = extension_state::none;
    if (companion < 0 || !companion_says_extended(companion)) return;
    const companion_calls calls;
    companion_identity identity{};
    if (!read_exactly(companion, identity_at, identity.data(), identity.size())) {
        reading.state = extension_state::unreadable;
        return;
    }
    extension_name& name = reading.name;
    extension_path(data_path, name);
    unsigned attributes = 0;
    if (platform::dos_get_attributes(name.data(), attributes) != 0) {
        reading.state = extension_state::missing;
        return;
    }
    int handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::read) != 0) {
        reading.state = extension_state::unreadable;
        return;
    }
    reading.state = judge(handle, identity, reading.length);
    // A file cut short still serves the whole slots before the cut.
    reading.readable =
        reading.state == extension_state::usable || reading.state == extension_state::cut_short;
    platform::dos_close(handle);
}

void close_extension_beside(int companion) {
    // A handle other than the current one changes nothing, so closing an earlier companion late
    // does not drop the one opened since.
    if (companion < 0 || companion != reading.companion) return;
    reading.companion = -1;
    reading.readable = false;
    reading.state = extension_state::none;
    reading.first = -1;
}

extension_state extension_state_beside(int companion) {
    return companion >= 0 && companion == reading.companion ? reading.state : extension_state::none;
}

bool read_extension_part(int companion, std::int64_t record_offset, entry_bytes& bytes) {
    // Zeroed before anything can fail, so that every false return leaves version 2's part empty.
    std::fill(bytes.begin() + extension_part_at, bytes.end(), std::uint8_t{0});
    if (companion < 0 || companion != reading.companion || !reading.readable) return false;
    const std::int64_t at = slot_offset(record_offset);
    constexpr std::int64_t block_bytes = block_slots * extension_slot_size;
    // Rounds down to the start of a block, counted from the end of the header. For the record with
    // index 130, `at` is 134144 and `first` is 132096, so the slot is 2048 bytes into the second
    // block.
    const std::int64_t first =
        (at - extension_header_size) / block_bytes * block_bytes + extension_header_size;
    if (first != reading.first) {
        const companion_calls calls;
        // Cleared before the read, which may overwrite part of `block`: after a failure the old
        // offset would vouch for bytes no longer there.
        reading.first = -1;
        int handle = -1;
        if (platform::dos_open_data_file(reading.name.data(), handle, platform::data_use::read) !=
            0)
            return false;
        const long got = platform::dos_read_at(handle, first, reading.block.data(), block_bytes);
        platform::dos_close(handle);
        if (got < 0) return false;
        reading.first = first;
        reading.got = got;
    }
    const std::int64_t within = at - reading.first;
    constexpr int part = extended_entry_size - extension_part_at;
    // The last block is often short: with 2500 bytes got, the slots at 0 and 1024 are served and
    // the one at 2048 is not.
    if (within + extension_slot_size > reading.got) return false;
    std::memcpy(bytes.data() + extension_part_at, reading.block.data() + within, part);
    return true;
}

void describe_extension(const char* data_path, extension_state state, extension_text& text) {
    constexpr struct {
        extension_state state;
        const char* says;
    } sayings[] = {
        {extension_state::missing, "is missing"},
        {extension_state::unreadable, "cannot be read"},
        {extension_state::foreign, "is not this companion's"},
        {extension_state::cut_short, "is cut short"},
    };
    // States without a row, none and usable, leave the text empty.
    text[0] = '\0';
    extension_name name;
    extension_path(data_path, name);
    for (const auto& s : sayings)
        if (s.state == state)
            std::snprintf(text.data(), text.size(), "the extension file %s %s", name.data(),
                          s.says);
}

}  // namespace crcfile
