// What a file is besides its bytes, as the descriptor it was measured
// through tells it: its type, permission bits, owner, group, link count,
// change time, and digests of its capabilities, access ACL and other
// extended attributes. A symbolic link's own text comes from the link's own
// handle, looked at on the way to the file; nothing here is ever looked up
// by name a second time.
#pragma once

#include <array>
#include <cstdint>

struct stat;

namespace platform {

using meta_digest = std::array<std::uint8_t, 32>;  // SHA-256; all zero: none

// What an entry is, as the companion entry records it. A FIFO, socket,
// device or link that leads to no regular file is looked at, never opened:
// it is measured as the no bytes it holds for the record.
enum class entry_kind : std::uint8_t {
    unknown = 0,
    regular = 1,
    link_to_regular = 2,
    fifo = 3,
    socket = 4,
    character_device = 5,
    block_device = 6,
    other_link = 7,  // dangling, a loop, to a directory, a device or a pseudo file system
    directory = 8,
};

struct file_meta {
    bool known = false;     // taken when the file was opened
    bool via_link = false;  // the name is a symbolic link to the regular file
    // Set for an entry that is not read (special_entries.h): its kind and,
    // for a device, its device number.
    entry_kind special = entry_kind::unknown;
    std::uint64_t device_number = 0;
    std::uint32_t mode = 0;  // the permission bits, set-user-ID, set-group-ID and sticky included
    std::uint32_t uid = 0, gid = 0, links = 0;
    std::int64_t ctime_sec = 0;
    std::int32_t ctime_nsec = 0;
    meta_digest caps{};                 // of the bytes of security.capability
    meta_digest acl{};                  // of the bytes of system.posix_acl_access
    meta_digest xattrs{};               // of the other extended attributes (extended_attributes.h)
    meta_digest link_digest{};          // of the link's whole text
    std::uint16_t link_length = 0;      // of the whole text (at most 4095)
    std::array<char, 255> link_text{};  // its start, zero-ended, for showing
    // The host path the file was opened by, as the host spells it (the
    // names its directories listed); empty when it was not opened by one.
    std::array<char, 4096> host_path{};
};

// Takes what the open descriptor `fd` tells: fstat and the attributes.
// The link part is left as it is. False when fstat failed.
bool take_file_meta(int fd, file_meta& meta);
// The same from `info`, the fstat just made on `fd`.
void take_file_meta(int fd, const struct stat& info, file_meta& meta);
// Notes the host path the file was reached by (cut to nothing when too long).
void note_host_path(const char* path, file_meta& meta);
// Notes the text of a symbolic link read from its own handle.
void note_link_text(const char* text, std::size_t length, file_meta& meta);

}  // namespace platform
