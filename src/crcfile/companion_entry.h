// One entry of the companion file: what the strong check knows of the file a
// record names (the SHA-256 of its content, its type and link text, its
// permission bits, owner, group, link count, capabilities, access ACL and
// change time), what binds the entry to its record (the record's name and
// the SHA-256 of its 117 bytes), an optional seal (HMAC-SHA256 with the
// user's key), room for a whole long name, and, from version 2 on, the
// exact host path of the file (the bytes the host gave for it), the digest
// of its other extended attributes, and the extension's own seal. doc/companion.md gives the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/sha256.h"
#include "crcfile/record.h"
#include "dosfs/file_meta.h"

namespace crcfile {

// Version 1's part of an entry, the slot the companion holds for it.
constexpr int entry_size = 1024;
constexpr int companion_header_size = 1024;
// A version 2 entry, whole: version 1's part, then the part the extension
// file holds for it (companion_extension.h), from extension_part_at on.
constexpr int extended_entry_size = 2048;
constexpr int extension_part_at = entry_size;

// Version 1's type byte. Every other kind of entry (version 2's kind says
// which) is `other` there, which a version 1 reader shows as unknown and
// never takes for a regular file or a link to one.
enum class entry_type : std::uint8_t { none = 0, regular = 1, link_to_regular = 2, other = 3 };

// Bytes of a long name an entry holds in itself.
constexpr int entry_long_name_room = 440;
// Bytes of a link's text an entry keeps for showing (the whole text is in its digest).
constexpr int entry_link_text_room = 254;
// Bytes of a host path an entry holds, its terminating zero among them: at
// most 751 used, which every path a record can name fits (a DOS name of at
// most 440 characters below a drive's directory); a longer one is held by
// no entry of this version.
constexpr int entry_host_path_room = 752;

struct companion_entry {
    checksum::sha256_digest content{};
    entry_type type = entry_type::none;
    std::uint32_t mode = 0, uid = 0, gid = 0, links = 0;
    std::int64_t ctime_sec = 0;
    std::int32_t ctime_nsec = 0;
    platform::meta_digest caps{}, acl{}, link_digest{};
    std::uint16_t link_length = 0;
    std::array<char, entry_link_text_room + 1> link_text{};
    checksum::sha256_digest record_digest{};
    std::array<char, record_name_length> record_name{};
    bool sealed = false;
    checksum::sha256_digest seal{};
    std::uint16_t long_name_length = 0;
    std::array<char, entry_long_name_room> long_name{};
    // Version 2: the file's host path as the host gave it when it was
    // measured (host_path_length 0: not known, made from the DOS name), the
    // hash tree's fields (not written yet: zeros), and the extension's seal.
    bool extension_sealed = false;
    bool tree_held = false;
    std::uint8_t tree_part_power = 0;
    std::uint16_t host_path_length = 0;
    checksum::sha256_digest tree_root{};
    checksum::sha256_digest extension_seal{};
    std::array<char, entry_host_path_room> host_path{};
    // The digest of the file's other extended attributes (extended_attributes.h);
    // zeros: not taken, as in an entry written before it was.
    platform::meta_digest xattrs{};
    // What the entry is (unknown: as version 1's type says) and, for a
    // device, its device number.
    platform::entry_kind kind = platform::entry_kind::unknown;
    std::uint64_t device_number = 0;

    friend bool operator==(const companion_entry&, const companion_entry&) = default;
};

// An entry's bytes as the version written lays them out: version 1's part
// in the first entry_size of them.
using entry_bytes = std::array<std::uint8_t, extended_entry_size>;

// The entry of a file measured now, bound to the record line `record`
// (nullptr: unbound, to be compared with a stored one).
void make_entry(const checksum::sha256_digest& content, const platform::file_meta& meta,
                const char* record, companion_entry& entry);
// Binds an entry to a record line: its name and the digest of its bytes.
void bind_entry(const char* record, companion_entry& entry);
// Gives the entry the host path `path` (the bytes the host gave); one the
// entry cannot hold whole is left out (none), never cut.
void give_entry_host_path(const char* path, companion_entry& entry);
// The host path the entry holds, zero-ended in `path`: false when it holds none.
bool entry_host_path(const companion_entry& entry, std::array<char, entry_host_path_room>& path);
// True when any field of version 2's part is set: an entry read as version
// 1 has none.
bool has_extension_fields(const companion_entry& entry);
// What the entry is: its kind, or for an entry read as version 1 what its type says.
platform::entry_kind kind_of(const companion_entry& entry);
// The entry as the version written now lays it out (entry_format.h).
void encode_entry(const companion_entry& entry, entry_bytes& bytes);
// False when the bytes are no whole entry of a version this program reads
// (never written, torn, cleared, or of a version it does not know).
bool decode_entry(const entry_bytes& bytes, companion_entry& entry);
// True when the entry was written for exactly this record line.
bool entry_matches(const companion_entry& entry, const char* record);
// The bytes a seal covers: the entry as encoded without its seal and its
// own digest, then the record's 117 bytes.
constexpr int sealed_entry_length = 520;
// Where version 1's own digest stands: the extension's seal covers every byte before it.
constexpr int version_1_digest_at = 992;
// The extension's seal, and where its host path begins: the seal covers
// version 2's part from extension_part_at up to the seal and from the host
// path up to version 2's own digest.
constexpr int extension_seal_at = 1072;
constexpr int host_path_at = 1104;
constexpr int version_2_digest_at = 2016;
// Where an entry's bytes hold a long name (entry_long_name_room of them),
// which a seal covers too when the entry has one.
constexpr int long_name_at = 552;

// The fields the strong check compares, one row each, in the order they are
// reported: T's work-window label (17 characters, as the record fields'),
// F's warning, the name the reports give it, and how its value is shown.
enum class strong_field : std::uint8_t {
    digest,
    type,
    mode,
    owner,
    group,
    links,
    caps,
    acl,
    ctime,
    xattrs,
    seal  // the last: the count of strong fields follows from it
};
constexpr std::size_t strong_field_count = static_cast<std::size_t>(strong_field::seal) + 1;
using value_text = std::array<char, 300>;
struct strong_field_row {
    strong_field id;
    const char* work_label;
    const char* warning;
    const char* name;
    const char* summary;  // the summary line, "%5d" for its count
    bool (*differs)(const companion_entry& stored, const companion_entry& measured);
    void (*show)(const companion_entry& entry, value_text& text);
};
extern const std::array<strong_field_row, strong_field_count> strong_fields;
// A strong field's bit in the set of differing fields: after the record's
// fields and the check flags.
constexpr unsigned strong_bit(strong_field f) {
    return 1u << (compared_fields.size() + check_flags.size() + static_cast<unsigned>(f));
}
static_assert(compared_fields.size() + check_flags.size() + strong_field_count <= 32,
              "the bits fit a set");
// The strong fields in which a measured entry differs from the stored one
// (the seal is not among them: it is verified, not compared).
unsigned differing_strong_fields(const companion_entry& stored, const companion_entry& measured);

}  // namespace crcfile
