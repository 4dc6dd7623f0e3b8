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
void show_type(const companion_entry& e, value_text& text) {
    if (e.type == entry_type::regular) {
        std::snprintf(text.data(), text.size(), "regular file");
        return;
    }
    if (e.type != entry_type::link_to_regular) {
        std::snprintf(text.data(), text.size(), "unknown");
        return;
    }
    std::size_t at = static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "link to "));
    for (const char c : e.link_text) {
        if (c == '\0' || at + 5 >= text.size()) break;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && u != '\\') {
            text[at++] = c;
        } else {
            at += static_cast<std::size_t>(
                std::snprintf(text.data() + at, text.size() - at, "\\%03o", u));
        }
    }
    if (e.link_length > entry_link_text_room && at + 4 < text.size()) {
        std::memcpy(text.data() + at, "...", 3);
        at += 3;
    }
    text[at] = '\0';
}

bool type_differs(const companion_entry& a, const companion_entry& b) {
    return a.type != b.type || a.link_length != b.link_length || a.link_digest != b.link_digest;
}

}  // namespace

const std::array<strong_field_row, 10> strong_fields = {{
    {strong_field::digest, "DIGEST ERROR:    ", "Warning: The SHA-256 is different.", "sha256",
     "Digest Errors    : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.content != b.content; },
     [](const companion_entry& e, value_text& t) { show_hex(e.content, t); }},
    {strong_field::type, "TYPE CHANGE:     ", "Warning: The File Type Has Changed.", "type",
     "Type Changed     : %5d", type_differs, show_type},
    {strong_field::mode, "MODE CHANGE:     ", "Warning: The File Mode Has Changed.", "mode",
     "Mode Changed     : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.mode != b.mode; },
     [](const companion_entry& e, value_text& t) {
         std::snprintf(t.data(), t.size(), "%04o", static_cast<unsigned>(e.mode));
     }},
    {strong_field::owner, "OWNER CHANGE:    ", "Warning: The File Owner Has Changed.", "owner",
     "Owner Changed    : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.uid != b.uid; },
     [](const companion_entry& e, value_text& t) {
         std::snprintf(t.data(), t.size(), "%" PRIu32, e.uid);
     }},
    {strong_field::group, "GROUP CHANGE:    ", "Warning: The File Group Has Changed.", "group",
     "Group Changed    : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.gid != b.gid; },
     [](const companion_entry& e, value_text& t) {
         std::snprintf(t.data(), t.size(), "%" PRIu32, e.gid);
     }},
    {strong_field::links, "LINKS CHANGE:    ", "Warning: The Link Count Has Changed.", "links",
     "Links Changed    : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.links != b.links; },
     [](const companion_entry& e, value_text& t) {
         std::snprintf(t.data(), t.size(), "%" PRIu32, e.links);
     }},
    {strong_field::caps, "CAPS CHANGE:     ", "Warning: The File Capabilities Have Changed.",
     "caps", "Caps Changed     : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.caps != b.caps; },
     [](const companion_entry& e, value_text& t) { show_digest_or_none(e.caps, t); }},
    {strong_field::acl, "ACL CHANGE:      ", "Warning: The File ACL Has Changed.", "acl",
     "ACL Changed      : %5d",
     [](const companion_entry& a, const companion_entry& b) { return a.acl != b.acl; },
     [](const companion_entry& e, value_text& t) { show_digest_or_none(e.acl, t); }},
    {strong_field::ctime, "CTIME CHANGE:    ", "Warning: The Change Time Has Changed.", "ctime",
     "Ctime Changed    : %5d",
     [](const companion_entry& a, const companion_entry& b) {
         return a.ctime_sec != b.ctime_sec || a.ctime_nsec != b.ctime_nsec;
     },
     [](const companion_entry& e, value_text& t) {
         std::snprintf(t.data(), t.size(), "%" PRId64 ".%09" PRId32, e.ctime_sec, e.ctime_nsec);
     }},
    {strong_field::seal, "SEAL ERROR:      ", "Warning: The Seal Does Not Match.", "seal",
     "Seal Errors      : %5d", nullptr,
     [](const companion_entry& e, value_text& t) {
         if (e.sealed) {
             std::snprintf(t.data(), t.size(), "sealed");
         } else {
             std::snprintf(t.data(), t.size(), "not sealed");
         }
     }},
}};

unsigned differing_strong_fields(const companion_entry& stored, const companion_entry& measured) {
    static_assert(strong_fields.size() == 10);
    unsigned bits = 0;
    for (const strong_field_row& f : strong_fields)
        if (f.differs != nullptr && f.differs(stored, measured)) bits |= strong_bit(f.id);
    return bits;
}

void bind_entry(const char* record, companion_entry& entry) {
    entry.record_digest = checksum::sha256_of(record, record_length);
    std::memcpy(entry.record_name.data(), record + name_span.offset, record_name_length);
}

void make_entry(const checksum::sha256_digest& content, const platform::file_meta& meta,
                const char* record, companion_entry& entry) {
    entry = companion_entry{};
    entry.content = content;
    entry.type = meta.via_link ? entry_type::link_to_regular : entry_type::regular;
    entry.mode = meta.mode;
    entry.uid = meta.uid;
    entry.gid = meta.gid;
    entry.links = meta.links;
    entry.ctime_sec = meta.ctime_sec;
    entry.ctime_nsec = meta.ctime_nsec;
    entry.caps = meta.caps;
    entry.acl = meta.acl;
    if (meta.via_link) {
        entry.link_digest = meta.link_digest;
        entry.link_length = meta.link_length;
        std::snprintf(entry.link_text.data(), entry.link_text.size(), "%s", meta.link_text.data());
    }
    if (record != nullptr) bind_entry(record, entry);
}

void encode_entry(const companion_entry& e, entry_bytes& b) {
    encode_entry_as(entry_versions(), written_entry_version, e, b);
}

bool decode_entry(const entry_bytes& b, companion_entry& e) {
    return decode_known_entry(entry_versions(), b, e) != nullptr;
}

bool entry_matches(const companion_entry& entry, const char* record) {
    return entry.record_digest == checksum::sha256_of(record, record_length) &&
           std::memcmp(entry.record_name.data(), record + name_span.offset, record_name_length) ==
               0;
}

}  // namespace crcfile
