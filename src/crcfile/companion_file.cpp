#include "crcfile/companion_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "checksum/checked_open.h"
#include "crcfile/companion_extension.h"
#include "crcfile/companion_mark.h"
#include "crcfile/companion_seal.h"
#include "crcfile/data_file.h"
#include "crcfile/record_set.h"
#include "dosfs/dos_files.h"

namespace crcfile {
namespace {

constexpr char header_magic[] = "SUMWATCH COMPANION 1\n";
constexpr std::size_t header_magic_length = sizeof header_magic - 1;

// The calls made meanwhile are the companion's (faults aimed at the data
// file's own calls are left to them).
struct companion_calls {
    // The flag is set back on every return path. It goes to false whatever it was before, so these
    // do not nest: functions here call companion_in_use before making their own.
    companion_calls() { platform::set_companion_calls(true); }
    ~companion_calls() { platform::set_companion_calls(false); }
    companion_calls(const companion_calls&) = delete;
    companion_calls& operator=(const companion_calls&) = delete;
};

// The entries a run read last, a block of them.
constexpr long block_bytes = 64 * entry_size;
// A handle of -1 means nothing is held. `first` is the block's offset in the file, and `length`
// what was really read, which is less near the file's end.
struct entry_block {
    int handle = -1;
    std::int64_t first = 0;
    long length = 0;
    std::array<char, block_bytes> bytes{};
};
entry_block cached;

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(*a) != up(*b)) return false;
    }
    // Equal only when both end together, so .SU is not .SUM.
    return *a == *b;
}

// The header: its magic, then at identity_at the companion's identity,
// which the data file's mark names; zeros after. A companion written before
// identities has zeros there, and gets one with its next entry.
constexpr int identity_at = 32;

// `extended`: the header says the companion has its extension file, which
// is then to be durable already.
bool write_header(int handle, const companion_identity& identity, bool extended = false) {
    std::array<char, companion_header_size> header{};
    std::memcpy(header.data(), header_magic, header_magic_length);
    std::memcpy(header.data() + identity_at, identity.data(), identity.size());
    if (extended) write_extended_mark(header.data());
    return platform::dos_seek(handle, 0) == 0 &&
           platform::dos_write(handle, header.data(), header.size()) ==
               static_cast<long>(header.size());
}

bool read_identity(int handle, companion_identity& identity) {
    return platform::dos_read_at(handle, identity_at, identity.data(), identity.size()) ==
           static_cast<long>(identity.size());
}

bool is_zero(const companion_identity& identity) {
    for (const std::uint8_t b : identity)
        if (b != 0) return false;
    return true;
}

// The companion last seen with an identity, so that a batch's entries do
// not read the header again: its identity, and whether it says it has an
// extension file.
struct known_companion {
    bool valid = false;
    std::uint64_t device = 0, inode = 0;
    companion_identity identity{};
    bool extended = false;
};
known_companion identified;

bool known_identified(int handle) {
    platform::file_identity id{};
    return identified.valid && platform::dos_file_identity(handle, id) == 0 &&
           id.device == identified.device && id.inode == identified.inode;
}

void note_identified(int handle, const companion_identity& identity, bool extended) {
    platform::file_identity id{};
    identified.valid = platform::dos_file_identity(handle, id) == 0;
    identified.device = id.device;
    identified.inode = id.inode;
    identified.identity = identity;
    identified.extended = extended;
}

// The identity a companion that has none is given: the one the data file's
// mark names (its companion was lost, and this one stands in for it), or a
// new one, whose mark the data file is then to get (`mark_wanted`).
bool identity_for_data_file(data_file& file, companion_identity& identity, bool& mark_wanted) {
    mark_wanted = !find_companion_mark(file, identity);
    return !mark_wanted || new_companion_identity(identity);
}

std::int64_t entry_offset(std::int64_t record_offset) {
    // The division gives the slot number. With records of 117 bytes, offset 234 is slot 2, and its
    // entry stands at 1024 + 2 * 1024 = 3072.
    return companion_header_size + record_offset / record_length * entry_size;
}

// With the key, the set of sealed records in the header follows the entry
// about to be written over the slot's: the old one's member goes, the new
// one's comes. A set whose seal no longer holds is left as it is, so that a
// change made without the key is never sealed over. False when a read or
// write failed.
bool update_record_set(int handle, std::int64_t record_offset, const entry_bytes& bytes) {
    companion_identity identity{};
    record_set_bytes stored{};
    if (!read_identity(handle, identity) ||
        platform::dos_read_at(handle, record_set_at, stored.data(), stored.size()) !=
            static_cast<long>(stored.size()))
        return false;
    record_set set;
    const bool none_yet =
        std::all_of(stored.begin(), stored.end(), [](std::uint8_t b) { return b == 0; });
    if (!decode_record_set(stored, identity, set) && !none_yet) return true;
    if (none_yet) set = {};
    entry_bytes old_bytes{};
    companion_entry old_entry, new_entry;
    if (platform::dos_read_at(handle, entry_offset(record_offset), old_bytes.data(), entry_size) ==
            entry_size &&
        decode_entry(old_bytes, old_entry) && old_entry.sealed)
        remove_member(set, record_offset, old_entry.record_digest);
    if (decode_entry(bytes, new_entry) && new_entry.sealed)
        add_member(set, record_offset, new_entry.record_digest);
    encode_record_set(set, identity, stored);
    return platform::dos_seek(handle, record_set_at) == 0 &&
           platform::dos_write(handle, stored.data(), stored.size()) ==
               static_cast<long>(stored.size());
}

// Writes `bytes` as the entry of the slot at `record_offset`, durably; the
// header first when the companion is new, with the identity the data file's
// mark is to name when `mark_wanted`. Version 2's part goes to the
// extension file before version 1's part to the companion (which then says
// it has an extension file); a cleared entry (`only_if_there`) loses its
// version 1 part first. Either way a crash between the two leaves a part
// whose digest covers bytes that are not there: no entry, or one read as
// version 1. False when any step failed.
bool write_entry_in_companion(data_file& file, std::int64_t record_offset, const entry_bytes& bytes,
                              bool only_if_there, companion_identity& identity, bool& mark_wanted) {
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    const companion_calls calls;
    if (only_if_there) {
        unsigned attributes = 0;
        if (platform::dos_get_attributes(name.data(), attributes) != 0) return true;
    }
    int handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::write) != 0)
        return false;
    bool ok = true;
    const std::int64_t at = entry_offset(record_offset);
    const std::int64_t length = platform::dos_file_length(handle);
    if (only_if_there && length < at + entry_size) {
        platform::dos_close(handle);
        return true;  // nothing there to take away
    }
    bool extended = false;
    if (length < companion_header_size) {
        ok = identity_for_data_file(file, identity, mark_wanted) && write_header(handle, identity);
    } else if (!known_identified(handle)) {
        ok = read_identity(handle, identity);
        if (ok && is_zero(identity))
            ok = identity_for_data_file(file, identity, mark_wanted) &&
                 write_header(handle, identity);
        extended = ok && companion_says_extended(handle);
    } else {
        identity = identified.identity;
        extended = identified.extended;
    }
    if (ok && !only_if_there)
        ok = write_extension_part(file.crc_data_path.data(), record_offset, bytes, identity, false);
    if (ok && !only_if_there && !extended) ok = extended = mark_companion_extended(handle);
    if (ok && seal_key_loaded()) ok = update_record_set(handle, record_offset, bytes);
    ok = ok && platform::dos_seek(handle, at) == 0 &&
         platform::dos_write(handle, bytes.data(), entry_size) == entry_size;
    ok = platform::dos_commit(handle) == 0 && ok;
    if (ok && only_if_there)
        ok = write_extension_part(file.crc_data_path.data(), record_offset, bytes, identity, true);
    if (ok) note_identified(handle, identity, extended);
    ok = platform::dos_close(handle) == 0 && ok;
    return ok;
}

// The data file gets its mark before a command's first record
// (establish_companion), never between a record and its entry.
bool write_entry_bytes(data_file& file, std::int64_t record_offset, const entry_bytes& bytes,
                       bool only_if_there) {
    companion_identity identity{};
    bool mark_wanted = false;
    return write_entry_in_companion(file, record_offset, bytes, only_if_there, identity,
                                    mark_wanted);
}

}  // namespace

void sibling_path(const char* data_path, const char* extension, char* name, std::size_t capacity) {
    std::snprintf(name, capacity, "%s", data_path);
    const std::size_t length = std::strlen(name);
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') start = i + 1;
    char* dot = std::strrchr(name + start, '.');
    if (dot != nullptr && !equal_ignoring_case(dot + 1, extension)) {
        std::snprintf(dot, capacity - static_cast<std::size_t>(dot - name), ".%s", extension);
    } else {
        std::snprintf(name + length, capacity - length, ".%s", extension);
    }
}

void companion_path(const char* data_path, companion_name& name) {
    sibling_path(data_path, "SUM", name.data(), name.size());
}

bool companion_in_use(const data_file& file) {
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    const companion_calls calls;
    unsigned attributes = 0;
    return platform::dos_get_attributes(name.data(), attributes) == 0;
}

void create_companion_if_missing(const data_file& file) {
    if (companion_in_use(file)) return;
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    const companion_calls calls;
    int handle = -1;
    // Created empty: the header comes with the first entry, so that making
    // it costs no flush of its own (an empty companion holds no entries).
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::write) != 0) return;
    platform::dos_close(handle);
}

namespace {

// A look without the data file's lock: a companion that has an identity
// has had it since its data file got its mark.
bool companion_identified(const data_file& file) {
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    const companion_calls calls;
    int handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::read) != 0)
        return false;
    companion_identity identity{};
    const bool identified = platform::dos_file_length(handle) >= companion_header_size &&
                            read_identity(handle, identity) && !is_zero(identity);
    platform::dos_close(handle);
    return identified;
}

}  // namespace

void establish_companion(data_file& file) {
    // Made before the operation's own calls.
    const platform::preliminary_calls preliminary;
    if (companion_identified(file)) return;
    if (open_crc_data_file(file) != 0) {
        file.crc_file_handle = -1;
        return;
    }
    companion_identity identity{};
    bool mark_wanted = false;
    bool ok = false;
    {
        companion_name name;
        companion_path(file.crc_data_path.data(), name);
        const companion_calls calls;
        int handle = -1;
        if (platform::dos_open_data_file(name.data(), handle, platform::data_use::write) == 0) {
            ok = platform::dos_file_length(handle) >= companion_header_size &&
                 read_identity(handle, identity) && !is_zero(identity);
            // Its extension file with it, so that a run's walk finds both
            // there: made durable before the companion says it has one.
            bool extended = ok && companion_says_extended(handle);
            if (!ok) {
                ok = identity_for_data_file(file, identity, mark_wanted);
                extended = ok && establish_extension(file.crc_data_path.data(), identity);
                ok = ok && write_header(handle, identity, extended) &&
                     platform::dos_commit(handle) == 0;
                // An empty companion is one with no entries: it is kept so.
                if (!ok) platform::dos_truncate(handle, 0);
            } else if (!extended && establish_extension(file.crc_data_path.data(), identity)) {
                extended = mark_companion_extended(handle) && platform::dos_commit(handle) == 0;
            }
            if (ok) note_identified(handle, identity, extended);
            ok = platform::dos_close(handle) == 0 && ok;
        }
    }
    // A data file cut within a slot gets its mark with a later run, once
    // its next write has made the tail a whole slot.
    const std::int64_t length = platform::dos_file_length(file.crc_file_handle);
    if (ok && mark_wanted && length >= 0 && length % record_length == 0)
        append_companion_mark(file, identity);
    checksum::close_checked_file(file.crc_file_handle);
    file.crc_file_handle = -1;
}

int open_companion_for_reading(const data_file& file) {
    if (!companion_in_use(file)) return -1;
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    const companion_calls calls;
    int handle = -1;
    cached.handle = -1;
    if (platform::dos_open_data_file(name.data(), handle, platform::data_use::read) != 0) return -1;
    std::array<char, header_magic_length> header{};
    if (platform::dos_read_at(handle, 0, header.data(), header.size()) !=
            static_cast<long>(header.size()) ||
        std::memcmp(header.data(), header_magic, header_magic_length) != 0) {
        // An empty companion (its first write never came) is one with no entries.
        if (platform::dos_file_length(handle) == 0) return handle;
        platform::dos_close(handle);
        return -1;
    }
    open_extension_beside(file.crc_data_path.data(), handle);
    return handle;
}

void close_companion(int handle) {
    if (handle < 0) return;
    cached.handle = -1;
    close_extension_beside(handle);
    const companion_calls calls;
    platform::dos_close(handle);
}

companion_judgement judge_companion(data_file& file, int handle, bool there) {
    companion_identity mark{};
    const bool marked = find_companion_mark(file, mark);
    companion_judgement judgement;
    if (!there) {
        judgement.state = marked ? companion_state::missing : companion_state::none;
        return judgement;
    }
    if (handle < 0) {
        judgement.state = companion_state::unreadable;
        return judgement;
    }
    const companion_calls calls;
    judgement.length = platform::dos_file_length(handle);
    companion_identity identity{};
    // Empty: made for a data file whose first entry never came.
    if (judgement.length == 0) {
        judgement.state = marked ? companion_state::cut_short : companion_state::usable;
        return judgement;
    }
    if (!read_identity(handle, identity)) {
        judgement.state = companion_state::unreadable;
    } else if (marked && identity != mark) {
        // Without a mark the data file says nothing: it may come from before
        // the companion had an identity, or a crash may have come between
        // the companion's identity and the mark.
        judgement.state = companion_state::foreign;
    } else if (marked && (judgement.length - companion_header_size) % entry_size != 0) {
        judgement.state = companion_state::cut_short;
    } else {
        judgement.state = companion_state::usable;
    }
    if (judgement.state == companion_state::usable || judgement.state == companion_state::cut_short)
        judgement.extension = extension_state_beside(handle);
    return judgement;
}

bool entry_lost(const companion_judgement& judgement, std::int64_t record_offset) {
    switch (judgement.state) {
        case companion_state::missing:
        case companion_state::unreadable:
        case companion_state::foreign:
            return true;
        case companion_state::cut_short:
            return entry_offset(record_offset) + entry_size > judgement.length;
        default:
            return false;
    }
}

void describe_companion(const data_file& file, const companion_judgement& judgement,
                        companion_text& text) {
    constexpr struct {
        companion_state state;
        const char* says;
    } sayings[] = {
        {companion_state::missing, "is missing"},
        {companion_state::unreadable, "cannot be read"},
        {companion_state::foreign, "is not this data file's"},
        {companion_state::cut_short, "is cut short"},
    };
    text[0] = '\0';
    companion_name name;
    companion_path(file.crc_data_path.data(), name);
    for (const auto& s : sayings)
        if (s.state == judgement.state)
            std::snprintf(text.data(), text.size(), "the companion file %s %s", name.data(),
                          s.says);
}

bool read_record_set(int handle, record_set& set) {
    set = {};
    if (handle < 0) return false;
    const companion_calls calls;
    companion_identity identity{};
    record_set_bytes stored{};
    return read_identity(handle, identity) &&
           platform::dos_read_at(handle, record_set_at, stored.data(), stored.size()) ==
               static_cast<long>(stored.size()) &&
           decode_record_set(stored, identity, set);
}

bool read_any_entry(int handle, std::int64_t record_offset, companion_entry& entry) {
    if (handle < 0) return false;
    // A run reads the entries in slot order: a block of them at a time.
    const std::int64_t at = entry_offset(record_offset);
    const std::int64_t first =
        (at - companion_header_size) / block_bytes * block_bytes + companion_header_size;
    if (handle != cached.handle || first != cached.first) {
        const companion_calls calls;
        cached.handle = -1;
        const long got = platform::dos_read_at(handle, first, cached.bytes.data(), block_bytes);
        if (got < 0) return false;
        cached.handle = handle;
        cached.first = first;
        cached.length = got;
    }
    const std::int64_t within = at - cached.first;
    if (within + entry_size > cached.length) return false;
    entry_bytes bytes{};
    std::memcpy(bytes.data(), cached.bytes.data() + within, entry_size);
    read_extension_part(handle, record_offset, bytes);
    return decode_entry(bytes, entry);
}

bool read_entry(int handle, std::int64_t record_offset, const char* record,
                companion_entry& entry) {
    // The entry may be filled even when the match fails, so it counts only with a true result.
    return read_any_entry(handle, record_offset, entry) && entry_matches(entry, record);
}

void seal_and_encode(companion_entry& entry, const char* line, entry_bytes& encoded) {
    // The seal is one of the encoded bytes, so sealing comes first.
    seal_entry(entry, line);
    encode_entry(entry, encoded);
}

void encode_pending_entry(pending_entry& pending, const char* line) {
    seal_and_encode(pending.entry, line, pending.bytes);
    std::memcpy(pending.line.data(), line, record_length);
    pending.encoded = true;
}

bool give_entry_long_name(pending_entry& pending, const char* name, const char* line) {
    const std::size_t length = std::strlen(name);
    if (length > static_cast<std::size_t>(entry_long_name_room)) return false;
    pending.entry.long_name.fill('\0');
    std::memcpy(pending.entry.long_name.data(), name, length);
    pending.entry.long_name_length = static_cast<std::uint16_t>(length);
    bind_entry(line, pending.entry);
    pending.encoded = false;
    return true;
}

bool note_data_file_write(data_file& file, std::int64_t offset, const char* bytes, int count,
                          const pending_entry* pending) {
    if (count != record_length && count != 1) return true;
    entry_bytes encoded{};
    if (bytes[0] == live_flag && count == record_length) {
        if (pending == nullptr) return true;
        if (pending->encoded && std::memcmp(pending->line.data(), bytes, record_length) == 0)
            return write_entry_bytes(file, offset, pending->bytes, false);
        // Not bound to this line: the record has no strong check, which the check says.
        if (!entry_matches(pending->entry, bytes)) return true;
        companion_entry entry = pending->entry;
        seal_and_encode(entry, bytes, encoded);
        return write_entry_bytes(file, offset, encoded, false);
    }
    if (bytes[0] != live_flag) {
        // An entry left behind is bound to a record that is no more: it counts nowhere.
        encoded.fill(0);
        write_entry_bytes(file, offset, encoded, true);
    }
    return true;
}

}  // namespace crcfile
