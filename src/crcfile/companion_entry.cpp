/*
 * Builds, binds, compares and displays the companion entry that belongs to a CRC record.
 * make_entry fills an entry from measured metadata, bind_entry ties it to the bytes of its record,
 * and entry_matches tests that tie later. Comparison is driven by one table, strong_fields, whose
 * rows pair a text form with a difference test; differing_strong_fields runs the tests and gathers
 * a bit for each field that differs. A digest of all zeros stands for a value that is absent or
 * was not taken. The byte layout is left to the versioned encoders behind encode_entry and
 * decode_entry.
 */
#include "crcfile/companion_entry.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "crcfile/entry_format.h"

namespace crcfile {
namespace {

void show_hex(const checksum::sha256_digest& d, value_text& text) {
    checksum::sha256_text hex;
    checksum::digest_to_text(d, hex);
    std::snprintf(text.data(), text.size(), "%s", hex.data());
}

// All zeros can serve as the mark for "no digest" because no real content can be expected to have
// that SHA-256.
bool none(const checksum::sha256_digest& d) {
    for (const std::uint8_t b : d)
        if (b != 0) return false;
    return true;
}

void show_digest_or_none(const checksum::sha256_digest& d, value_text& text) {
    if (none(d)) {
        std::snprintf(text.data(), text.size(), "none");
    } else {
        show_hex(d, text);
    }
}

// A link's text is shown with every byte outside printable ASCII as \ooo, so
// nothing of it reaches a terminal raw.
void show_link_text(const companion_entry& e, const char* before, const char* after,
                    value_text& text) {
    // snprintf returns the full length of `before`, cut or not, and `at` is used as an index, so
    // the prefix must fit whole. Both callers pass "link to ", which starts `at` at 8.
    std::size_t at =
        static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%s", before));
    for (const char c : e.link_text) {
        // One turn writes at most five bytes: an escape of four characters and the zero byte that
        // snprintf adds. The text ends at its first zero byte or, when it fills its array, at the
        // array's end.
        if (c == '\0' || at + 5 >= text.size()) break;
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \134, so that a backslash on display always begins an
        // escape. A newline shows as \012.
        if (u >= 32 && u < 127 && u != '\\') {
            text[at++] = c;
        } else {
            at += static_cast<std::size_t>(
                std::snprintf(text.data() + at, text.size() - at, "\\%03o", u));
        }
    }
    // A link_length beyond the stored room means that link_text holds only the start of the
    // target; the dots say so, if they and a zero byte still fit.
    if (e.link_length > entry_link_text_room && at + 4 < text.size()) {
        std::memcpy(text.data() + at, "...", 3);
        at += 3;
    }
    text[at] = '\0';
    std::snprintf(text.data() + at, text.size() - at, "%s", after);
}

// A device number's major and minor parts, as Linux packs them.
void show_device(const companion_entry& e, const char* what, value_text& text) {
    const std::uint64_t d = e.device_number;
    const std::uint64_t major = ((d >> 8) & 0xfff) | ((d >> 32) & ~std::uint64_t{0xfff});
    // The minor's low 8 bits stand below the major and its next bits from bit 20 up. 0x801 shows
    // as 8,1; 0x100801 has the same major and shows as 8,257.
    const std::uint64_t minor = (d & 0xff) | ((d >> 12) & ~std::uint64_t{0xff});
    std::snprintf(text.data(), text.size(), "%s %" PRIu64 ",%" PRIu64, what, major, minor);
}

struct kind_name {
    platform::entry_kind kind;
    const char* name;
};
constexpr kind_name kind_names[] = {
    {platform::entry_kind::regular, "regular file"},
    {platform::entry_kind::fifo, "FIFO"},
    {platform::entry_kind::socket, "socket"},
    {platform::entry_kind::character_device, "character device"},
    {platform::entry_kind::block_device, "block device"},
    {platform::entry_kind::directory, "directory"},
};

// Links show their target and devices their numbers; the other kinds show the table's name, or
// "unknown" for a kind without a row.
void show_type(const companion_entry& e, value_text& text) {
    const platform::entry_kind kind = kind_of(e);
    if (kind == platform::entry_kind::link_to_regular)
        return show_link_text(e, "link to ", "", text);
    if (kind == platform::entry_kind::other_link)
        return show_link_text(e, "link to ", ", no regular file", text);
    const char* name = "unknown";
    for (const kind_name& k : kind_names)
        if (k.kind == kind) name = k.name;
    if (kind == platform::entry_kind::character_device ||
        kind == platform::entry_kind::block_device)
        return show_device(e, name, text);
    std::snprintf(text.data(), text.size(), "%s", name);
}

// The kinds are compared through kind_of, so an entry that has only its type equals one that
// states the same kind outright. A link's target is compared by length and digest, because
// link_text may hold just its beginning.
bool type_differs(const companion_entry& a, const companion_entry& b) {
    return kind_of(a) != kind_of(b) || a.device_number != b.device_number ||
           a.link_length != b.link_length || a.link_digest != b.link_digest;
}

bool ctime_differs(const companion_entry& a, const companion_entry& b) {
    return a.ctime_sec != b.ctime_sec || a.ctime_nsec != b.ctime_nsec;
}

// Turns a plain member into a function of the signature the table's `differs` needs. Digests
// compared this way treat zeros as a value like any other: capabilities gained by a file that had
// none count as a change.
template <auto member>
bool differs_in(const companion_entry& a, const companion_entry& b) {
    return a.*member != b.*member;
}

void show_content(const companion_entry& e, value_text& text) {
    show_hex(e.content, text);
}

// At least four octal digits, so a mode of 420 shows as 0644.
void show_mode(const companion_entry& e, value_text& text) {
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(e.mode));
}

template <auto member>
void show_id(const companion_entry& e, value_text& text) {
    std::snprintf(text.data(), text.size(), "%" PRIu32, e.*member);
}

template <auto member>
void show_meta_digest(const companion_entry& e, value_text& text) {
    show_digest_or_none(e.*member, text);
}

// The nanoseconds are padded to nine digits to read as a decimal fraction: 5 seconds and 42
// nanoseconds show as 5.000000042.
void show_ctime(const companion_entry& e, value_text& text) {
    std::snprintf(text.data(), text.size(), "%" PRId64 ".%09" PRId32, e.ctime_sec, e.ctime_nsec);
}

// Zeros: not taken (an entry written before the digest was); the digest
// of no bytes: a file without any.
bool xattrs_differ(const companion_entry& a, const companion_entry& b) {
    // A side that was not taken never counts as a change. A first attribute on a file that had
    // none still does, since the digest of no bytes is not zeros.
    return !none(a.xattrs) && !none(b.xattrs) && a.xattrs != b.xattrs;
}

void show_xattrs(const companion_entry& e, value_text& text) {
    if (none(e.xattrs)) {
        std::snprintf(text.data(), text.size(), "not recorded");
    } else if (e.xattrs == checksum::sha256_of("", 0)) {
        std::snprintf(text.data(), text.size(), "none");
    } else {
        show_hex(e.xattrs, text);
    }
}

void show_seal(const companion_entry& e, value_text& text) {
    std::snprintf(text.data(), text.size(), "%s", e.sealed ? "sealed" : "not sealed");
}

}  // namespace

// One row per strong field. `summary` is a printf format that takes one int, and the work labels
// are all 17 characters wide, so the names after them line up. A null `differs` keeps a field out
// of the comparison.
constexpr std::array<strong_field_row, strong_field_count> strong_fields = {{
    {.id = strong_field::digest,
     .work_label = "DIGEST ERROR:    ",
     .warning = "Warning: The SHA-256 is different.",
     .name = "sha256",
     .summary = "Digest Errors    : %5d",
     .differs = differs_in<&companion_entry::content>,
     .show = show_content},
    {.id = strong_field::type,
     .work_label = "TYPE CHANGE:     ",
     .warning = "Warning: The File Type Has Changed.",
     .name = "type",
     .summary = "Type Changed     : %5d",
     .differs = type_differs,
     .show = show_type},
    {.id = strong_field::mode,
     .work_label = "MODE CHANGE:     ",
     .warning = "Warning: The File Mode Has Changed.",
     .name = "mode",
     .summary = "Mode Changed     : %5d",
     .differs = differs_in<&companion_entry::mode>,
     .show = show_mode},
    {.id = strong_field::owner,
     .work_label = "OWNER CHANGE:    ",
     .warning = "Warning: The File Owner Has Changed.",
     .name = "owner",
     .summary = "Owner Changed    : %5d",
     .differs = differs_in<&companion_entry::uid>,
     .show = show_id<&companion_entry::uid>},
    {.id = strong_field::group,
     .work_label = "GROUP CHANGE:    ",
     .warning = "Warning: The File Group Has Changed.",
     .name = "group",
     .summary = "Group Changed    : %5d",
     .differs = differs_in<&companion_entry::gid>,
     .show = show_id<&companion_entry::gid>},
    {.id = strong_field::links,
     .work_label = "LINKS CHANGE:    ",
     .warning = "Warning: The Link Count Has Changed.",
     .name = "links",
     .summary = "Links Changed    : %5d",
     .differs = differs_in<&companion_entry::links>,
     .show = show_id<&companion_entry::links>},
    {.id = strong_field::caps,
     .work_label = "CAPS CHANGE:     ",
     .warning = "Warning: The File Capabilities Have Changed.",
     .name = "caps",
     .summary = "Caps Changed     : %5d",
     .differs = differs_in<&companion_entry::caps>,
     .show = show_meta_digest<&companion_entry::caps>},
    {.id = strong_field::acl,
     .work_label = "ACL CHANGE:      ",
     .warning = "Warning: The File ACL Has Changed.",
     .name = "acl",
     .summary = "ACL Changed      : %5d",
     .differs = differs_in<&companion_entry::acl>,
     .show = show_meta_digest<&companion_entry::acl>},
    {.id = strong_field::ctime,
     .work_label = "CTIME CHANGE:    ",
     .warning = "Warning: The Change Time Has Changed.",
     .name = "ctime",
     .summary = "Ctime Changed    : %5d",
     .differs = ctime_differs,
     .show = show_ctime},
    {.id = strong_field::xattrs,
     .work_label = "XATTR CHANGE:    ",
     .warning = "Warning: The Extended Attributes Have Changed.",
     .name = "xattrs",
     .summary = "Xattrs Changed   : %5d",
     .differs = xattrs_differ,
     .show = show_xattrs},
    // The seal is verified, not compared.
    {.id = strong_field::seal,
     .work_label = "SEAL ERROR:      ",
     .warning = "Warning: The Seal Does Not Match.",
     .name = "seal",
     .summary = "Seal Errors      : %5d",
     .differs = nullptr,
     .show = show_seal},
}};

// Each row stands at its field's place: the bits and the report order agree.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < strong_fields.size(); ++i)
        if (static_cast<std::size_t>(strong_fields[i].id) != i) return false;
    return true;
}
// A row put in the wrong place stops the build instead of reporting one field's change under
// another's name.
static_assert(rows_in_order());

// Returns 0 when every compared field agrees. The seal's bit is never set here, as its row has no
// test.
unsigned differing_strong_fields(const companion_entry& stored, const companion_entry& measured) {
    unsigned bits = 0;
    for (const strong_field_row& f : strong_fields)
        if (f.differs != nullptr && f.differs(stored, measured)) bits |= strong_bit(f.id);
    return bits;
}

// `record` must have record_length readable bytes. The digest covers all of them, so a record
// changed later no longer matches until it is bound again. The name is copied as raw bytes, with
// no zero byte added.
void bind_entry(const char* record, companion_entry& entry) {
    entry.record_digest = checksum::sha256_of(record, record_length);
    std::memcpy(entry.record_name.data(), record + name_span.offset, record_name_length);
}

void make_entry(const checksum::sha256_digest& content, const platform::file_meta& meta,
                const char* record, companion_entry& entry) {
    // Clears what an earlier use left in the entry. The lines below do not set every field, so an
    // old seal or link text would otherwise survive.
    entry = companion_entry{};
    entry.content = content;
    // `special` wins over `via_link` here and in `kind` below, and the two choices must stay in
    // step. The type is the coarser one: a FIFO gets type other and kind fifo.
    entry.type = meta.special != platform::entry_kind::unknown ? entry_type::other
                 : meta.via_link                               ? entry_type::link_to_regular
                                                               : entry_type::regular;
    entry.kind = meta.special != platform::entry_kind::unknown ? meta.special
                 : meta.via_link ? platform::entry_kind::link_to_regular
                                 : platform::entry_kind::regular;
    entry.device_number = meta.device_number;
    entry.mode = meta.mode;
    entry.uid = meta.uid;
    entry.gid = meta.gid;
    entry.links = meta.links;
    entry.ctime_sec = meta.ctime_sec;
    entry.ctime_nsec = meta.ctime_nsec;
    entry.caps = meta.caps;
    entry.acl = meta.acl;
    entry.xattrs = meta.xattrs;
    // Without a link these fields stay empty, so type_differs finds them equal between two entries
    // that are not links. The text may be cut to its room, while the length is taken over as
    // measured; show_link_text relies on that to add its dots.
    if (meta.via_link) {
        entry.link_digest = meta.link_digest;
        entry.link_length = meta.link_length;
        std::snprintf(entry.link_text.data(), entry.link_text.size(), "%s", meta.link_text.data());
    }
    give_entry_host_path(meta.host_path.data(), entry);
    // With a null record the entry stays unbound, and bind_entry has to follow before
    // entry_matches can succeed.
    if (record != nullptr) bind_entry(record, entry);
}

void give_entry_host_path(const char* path, companion_entry& entry) {
    // Cleared first, so that no tail of a longer earlier path remains and a refused path leaves
    // the entry with none.
    entry.host_path.fill('\0');
    entry.host_path_length = 0;
    const std::size_t length = strnlen(path, entry.host_path.size());
    // A path that does not fit with its zero byte is left out whole; cut short, it would name
    // something else.
    if (length >= entry.host_path.size()) return;
    std::memcpy(entry.host_path.data(), path, length);
    entry.host_path_length = static_cast<std::uint16_t>(length);
}

bool entry_host_path(const companion_entry& entry, std::array<char, entry_host_path_room>& path) {
    path.fill('\0');
    // A length the bytes do not bear out is no path: one cut at a zero
    // byte would name another file.
    const std::size_t length = entry.host_path_length;
    // Length 0 means that no path was stored. The upper limit leaves at least one zero byte from
    // the fill above, so a true result always gives a terminated string; after false, `path` is
    // empty.
    if (length == 0 || length >= path.size() ||
        strnlen(entry.host_path.data(), entry.host_path.size()) != length)
        return false;
    std::memcpy(path.data(), entry.host_path.data(), length);
    return true;
}

// True as soon as one of these fields departs from its empty value, so a new extension field must
// be added to the test. Entries from make_entry always pass, since it never leaves `kind` unknown.
bool has_extension_fields(const companion_entry& e) {
    const checksum::sha256_digest zero{};
    return e.extension_sealed || e.tree_held || e.tree_part_power != 0 || e.host_path_length != 0 ||
           e.tree_root != zero || e.extension_seal != zero || e.host_path[0] != '\0' ||
           e.xattrs != zero || e.kind != platform::entry_kind::unknown || e.device_number != 0;
}

// A stated kind wins; otherwise the type is used as far as it can tell. Type other could be
// several kinds, so it stays unknown.
platform::entry_kind kind_of(const companion_entry& e) {
    if (e.kind != platform::entry_kind::unknown) return e.kind;
    if (e.type == entry_type::regular) return platform::entry_kind::regular;
    if (e.type == entry_type::link_to_regular) return platform::entry_kind::link_to_regular;
    return platform::entry_kind::unknown;
}

void encode_entry(const companion_entry& e, entry_bytes& b) {
    // Writing uses this one version, while decode_entry takes any that decode_known_entry
    // recognises and returns false for the rest.
    encode_entry_as(entry_versions(), written_entry_version, e, b);
}

bool decode_entry(const entry_bytes& b, companion_entry& e) {
    return decode_known_entry(entry_versions(), b, e) != nullptr;
}

// Both tests must hold. The digest alone would accept an entry whose own copy of the name had been
// changed, because that copy is not part of what the digest covers.
bool entry_matches(const companion_entry& entry, const char* record) {
    return entry.record_digest == checksum::sha256_of(record, record_length) &&
           std::memcmp(entry.record_name.data(), record + name_span.offset, record_name_length) ==
               0;
}

}  // namespace crcfile
