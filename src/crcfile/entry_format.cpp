/*
 * Lays out, checks, writes and reads the bytes of a companion entry by walking tables of fields.
 * The version tables are proved consistent while compiling, so encoding and decoding of them
 * follow the offsets with no layout check of their own. A version that extends another is handled
 * by recursion, the older part first: encoding writes and digests it before the newer part is
 * added, and decoding verifies the whole chain before it takes any field. The functions share no
 * changing state; the table, the bytes and the entry all come from the caller.
 */
#include "crcfile/entry_format.h"

#include "checksum/sha256.h"

namespace crcfile {
namespace {

// Equal to the size of entry_version::magic, from which this many bytes are copied and compared.
constexpr int magic_length = 8;
constexpr int digest_length = 32;

// Version 1, SWENTRY1: 1,024 bytes, every one of them taken.
constexpr entry_field version_1_fields[] = {
    {.at = 8, .length = 1, .what = "type", .coding = little_endian<&companion_entry::type>},
    {.at = 9,
     .length = 1,
     .what = "flags bit 0: sealed",
     .coding = one_flag<&companion_entry::sealed, 0>},
    {.at = 10,
     .length = 2,
     .what = "length of the whole long name",
     .coding = little_endian<&companion_entry::long_name_length>},
    {.at = 12,
     .length = 4,
     .what = "permission bits",
     .coding = little_endian<&companion_entry::mode>},
    {.at = 16, .length = 4, .what = "owner id", .coding = little_endian<&companion_entry::uid>},
    {.at = 20, .length = 4, .what = "group id", .coding = little_endian<&companion_entry::gid>},
    {.at = 24, .length = 4, .what = "link count", .coding = little_endian<&companion_entry::links>},
    {.at = 28,
     .length = 4,
     .what = "ctime nanoseconds",
     .coding = little_endian<&companion_entry::ctime_nsec>},
    {.at = 32,
     .length = 8,
     .what = "ctime seconds",
     .coding = little_endian<&companion_entry::ctime_sec>},
    {.at = 40,
     .length = 32,
     .what = "SHA-256 of the content",
     .coding = byte_for_byte<&companion_entry::content>},
    {.at = 72,
     .length = 32,
     .what = "SHA-256 of security.capability",
     .coding = byte_for_byte<&companion_entry::caps>},
    {.at = 104,
     .length = 32,
     .what = "SHA-256 of the access ACL",
     .coding = byte_for_byte<&companion_entry::acl>},
    {.at = 136,
     .length = 32,
     .what = "SHA-256 of the link's whole text",
     .coding = byte_for_byte<&companion_entry::link_digest>},
    {.at = 168,
     .length = 32,
     .what = "binding: SHA-256 of the record",
     .coding = byte_for_byte<&companion_entry::record_digest>},
    {.at = 200,
     .length = record_name_length,
     .what = "binding: the record's name field",
     .coding = byte_for_byte<&companion_entry::record_name>},
    {.at = 264,
     .length = 2,
     .what = "length of the link's whole text",
     .coding = little_endian<&companion_entry::link_length>},
    {.at = 266,
     .length = entry_link_text_room,
     .what = "the link's text, its first bytes",
     .coding = text_to_first_zero<&companion_entry::link_text>},
    {.at = sealed_entry_length,
     .length = 32,
     .what = "the seal",
     .coding = byte_for_byte<&companion_entry::seal>},
    {.at = long_name_at,
     .length = entry_long_name_room,
     .what = "the whole long name",
     .coding = counted_text<&companion_entry::long_name, &companion_entry::long_name_length>},
};

// Version 2, SWENTRY2: version 1's entry whole, then 1,024 bytes of its own,
// which the extension file holds. Bytes 1036-1039 and 1857-1863 are zeros,
// and so are the ones no field takes before the digest.
constexpr entry_field version_2_fields[] = {
    {.at = 1032,
     .length = 1,
     .what = "flags bit 0: the extension is sealed",
     .coding = one_flag<&companion_entry::extension_sealed, 0>},
    {.at = 1032,
     .length = 1,
     .what = "flags bit 1: the tree's root is held",
     .coding = one_flag<&companion_entry::tree_held, 1>},
    {.at = 1033,
     .length = 1,
     .what = "the tree's part size, a power of two",
     .coding = little_endian<&companion_entry::tree_part_power>},
    {.at = 1034,
     .length = 2,
     .what = "length of the host path",
     .coding = little_endian<&companion_entry::host_path_length>},
    {.at = 1040,
     .length = 32,
     .what = "the root of the hash tree",
     .coding = byte_for_byte<&companion_entry::tree_root>},
    {.at = extension_seal_at,
     .length = 32,
     .what = "the extension's seal",
     .coding = byte_for_byte<&companion_entry::extension_seal>},
    {.at = host_path_at,
     .length = entry_host_path_room,
     .what = "the host path",
     .coding = counted_text<&companion_entry::host_path, &companion_entry::host_path_length>},
    {.at = 1856,
     .length = 1,
     .what = "the entry's kind",
     .coding = little_endian<&companion_entry::kind>},
    {.at = 1864,
     .length = 8,
     .what = "a device's number",
     .coding = little_endian<&companion_entry::device_number>},
    {.at = 1872,
     .length = 32,
     .what = "SHA-256 of the other extended attributes",
     .coding = byte_for_byte<&companion_entry::xattrs>},
};

// A version is added as its fields' table and one row here, after the
// older ones; written_entry_version says which one is written.
constexpr entry_version versions[] = {
    {.number = 1,
     .magic = {'S', 'W', 'E', 'N', 'T', 'R', 'Y', '1'},
     .magic_at = 0,
     .length = entry_size,
     .self_digest_at = version_1_digest_at,
     .extends = 0,
     .fields = version_1_fields},
    {.number = 2,
     .magic = {'S', 'W', 'E', 'N', 'T', 'R', 'Y', '2'},
     .magic_at = extension_part_at,
     .length = extended_entry_size,
     .self_digest_at = version_2_digest_at,
     .extends = 1,
     .fields = version_2_fields},
};

// The result points into the table behind `known`, so it lasts only as long as that table. When a
// number appears twice, the first row wins.
constexpr const entry_version* find_in(std::span<const entry_version> known, std::uint8_t number) {
    for (const entry_version& v : known)
        if (v.number == number) return &v;
    return nullptr;
}

// A version's own bytes: its magic, then its fields in order, none
// overlapping another (flags excepted, which share their byte), none longer
// than its value holds, all before its digest, which ends it; a version that
// extends another begins where that one ends.
constexpr bool laid_out(std::span<const entry_version> known, const entry_version& v) {
    // The digest has to be the last 32 bytes: a version 1024 bytes long has its digest at 992.
    // Bytes after it would be covered by no check.
    if (v.self_digest_at + digest_length != v.length) return false;
    if (v.extends != 0) {
        const entry_version* older = find_in(known, v.extends);
        // The older version must have a smaller number, so a chain of versions always ends and the
        // recursions over it do too. Its length must equal this version's magic_at, so that the
        // two parts neither overlap nor leave a gap.
        if (older == nullptr || older->number >= v.number || older->length != v.magic_at)
            return false;
    } else if (v.magic_at != 0) {
        return false;
    }
    // `end` is the first byte not yet taken. In version 2 the magic takes 1024 to 1031, so the
    // first field may start at 1032.
    int end = v.magic_at + magic_length;
    const entry_field* previous = nullptr;
    for (const entry_field& f : v.fields) {
        // Two flags in a row may name the same byte. In version 2 the first flag moves `end` to
        // 1033, and the second, at 1032, would count as an overlap without this exception.
        const bool shares_flags = previous != nullptr && previous->coding.bit && f.coding.bit &&
                                  previous->at == f.at && f.length == 1;
        // A gap before a field is allowed, as between 1036 and 1040 in version 2; the encoder
        // leaves zeros there. The room limit matters because the byte codings copy `length` bytes
        // to or from the value without checking its size.
        if ((f.at < end && !shares_flags) || f.length <= 0 || f.length > f.coding.room)
            return false;
        end = f.at + f.length;
        previous = &f;
    }
    // The last field may stop short of the digest, and the bytes between are zeros that the digest
    // covers.
    return end <= v.self_digest_at;
}

constexpr bool all_laid_out(std::span<const entry_version> known) {
    for (const entry_version& v : known)
        if (!laid_out(known, v)) return false;
    // The version that is written must have a row of its own, or encoding with it would fail at
    // run time.
    return find_in(known, written_entry_version) != nullptr;
}
// A row that breaks a rule stops the build. Only this table is checked here; any other table
// handed in as `known` has to keep the same rules.
static_assert(all_laid_out(versions));
// The written version fills the bytes an entry is given, version 1 its companion slot.
static_assert(find_in(versions, written_entry_version)->length ==
              static_cast<int>(std::tuple_size_v<entry_bytes>));
static_assert(find_in(versions, 1)->length == entry_size);
// Ties the row to the named offsets, so a change to one of them alone does not compile.
static_assert(find_in(versions, 2)->self_digest_at == version_2_digest_at &&
              find_in(versions, 2)->magic_at == extension_part_at);

// True when the bytes hold this version whole: its magic and its digest,
// and those of every version it extends.
bool holds(std::span<const entry_version> known, const entry_version& v,
           std::span<const std::uint8_t> bytes) {
    // The length is tested first, because the magic and digest are read at offsets that shorter
    // bytes do not have.
    if (bytes.size() < static_cast<std::size_t>(v.length) ||
        std::memcmp(bytes.data() + v.magic_at, v.magic.data(), magic_length) != 0)
        return false;
    // The digest covers everything from byte 0, not from magic_at, so a change in the older part
    // also breaks the newer version's digest.
    const checksum::sha256_digest self = checksum::sha256_of(bytes.data(), v.self_digest_at);
    if (std::memcmp(bytes.data() + v.self_digest_at, self.data(), self.size()) != 0) return false;
    const entry_version* older = v.extends != 0 ? find_in(known, v.extends) : nullptr;
    return v.extends == 0 || (older != nullptr && holds(known, *older, bytes));
}

// Call it only after holds() has accepted the same bytes: the older version is dereferenced
// without a null test, and offsets are read without a length test.
void get_fields(std::span<const entry_version> known, const entry_version& v,
                std::span<const std::uint8_t> bytes, companion_entry& entry) {
    if (v.extends != 0) get_fields(known, *find_in(known, v.extends), bytes, entry);
    for (const entry_field& f : v.fields) f.coding.get(bytes.data() + f.at, f.length, entry);
}

}  // namespace

std::span<const entry_version> entry_versions() {
    return versions;
}

const entry_version* find_entry_version(std::span<const entry_version> known, std::uint8_t number) {
    return find_in(known, number);
}

// Returns false with nothing written when the version is unknown or the bytes are too few. Bytes
// past the version's length are left as they were.
bool encode_entry_as(std::span<const entry_version> known, std::uint8_t version,
                     const companion_entry& entry, std::span<std::uint8_t> bytes) {
    const entry_version* v = find_in(known, version);
    if (v == nullptr || bytes.size() < static_cast<std::size_t>(v->length)) return false;
    // The older part goes first, with its own digest, since this version's digest is taken over
    // those finished bytes.
    if (v->extends != 0 && !encode_entry_as(known, v->extends, entry, bytes)) return false;
    // Clears only this version's own part, which keeps the older one just written. The zeros are
    // needed: flags are OR-ed into their byte, and texts write only the bytes they have.
    std::fill(bytes.begin() + v->magic_at, bytes.begin() + v->length, std::uint8_t{0});
    std::memcpy(bytes.data() + v->magic_at, v->magic.data(), magic_length);
    // A counted text longer than its field is cut to the field, while its length field still gets
    // the full count, so a reader can tell that it was cut.
    for (const entry_field& f : v->fields) f.coding.put(entry, bytes.data() + f.at, f.length);
    // Must come after the last field is put, as any later change before self_digest_at would make
    // the entry unreadable.
    const checksum::sha256_digest self = checksum::sha256_of(bytes.data(), v->self_digest_at);
    std::memcpy(bytes.data() + v->self_digest_at, self.data(), self.size());
    return true;
}

const entry_version* decode_known_entry(std::span<const entry_version> known,
                                        std::span<const std::uint8_t> bytes,
                                        companion_entry& entry) {
    // Clears what the caller's entry held, so fields that the found version lacks keep their
    // defaults.
    entry = companion_entry{};
    // Goes from the last row to the first, which finds the newest version only while rows stand
    // oldest first. When version 2's part is torn but version 1's is whole, the entry is read as
    // version 1.
    for (auto v = known.rbegin(); v != known.rend(); ++v) {
        if (!holds(known, *v, bytes)) continue;
        get_fields(known, *v, bytes, entry);
        return &*v;
    }
    return nullptr;
}

}  // namespace crcfile
