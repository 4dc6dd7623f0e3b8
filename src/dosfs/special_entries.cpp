/*
 * Stands in for opening an entry that must not be opened: fstatat sees it unfollowed,
 * special_kind_of classes it, and an empty memory file takes the place of its contents. Failures
 * give -1 with errno set, and the caller's outputs are written only once the last step that
 * returns an error has passed.
 */
#include "dosfs/special_entries.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {
namespace {

struct kind_row {
    mode_t type;
    entry_kind kind;
};
constexpr kind_row kinds[] = {
    {S_IFIFO, entry_kind::fifo},
    {S_IFSOCK, entry_kind::socket},
    {S_IFCHR, entry_kind::character_device},
    {S_IFBLK, entry_kind::block_device},
};

int fail_with(int error) {
    errno = error;
    return -1;
}

}  // namespace

entry_kind special_kind_of(const struct stat& entry, bool target_regular) {
    // The table has no row for links, so a link is settled first, by where it leads.
    if (S_ISLNK(entry.st_mode))
        return target_regular ? entry_kind::unknown : entry_kind::other_link;
    for (const kind_row& row : kinds)
        if ((entry.st_mode & S_IFMT) == row.type) return row.kind;
    return entry_kind::unknown;
}

int look_at_special_entry(int dir_fd, const char* name, bool target_regular, int error,
                          struct stat& info, file_meta* meta) {
    struct stat seen;
    if (fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    const entry_kind kind = special_kind_of(seen, target_regular);
    // Not special: errno becomes the caller's own `error`, not one from the look here.
    if (kind == entry_kind::unknown) return fail_with(error);
    std::array<char, 4096> text;
    ssize_t length = 0;
    if (kind == entry_kind::other_link) {
        length = readlinkat(dir_fd, name, text.data(), text.size());
        if (length < 0) return -1;
        // readlinkat cuts long text without an error, so a full buffer counts as too long: 4095
        // bytes pass, 4096 do not.
        if (static_cast<std::size_t>(length) >= text.size()) return fail_with(ENAMETOOLONG);
        // Swapped for another link between the two looks: its text is not the one seen.
        if (length != seen.st_size) return fail_with(EAGAIN);
    }
    // What the record measures: no bytes.
    const int empty = memfd_create("sumwatch-special-entry", MFD_CLOEXEC);
    if (empty < 0) return -1;
    info = seen;
    info.st_size = 0;
    info.st_blocks = 0;
    if (meta != nullptr) {
        *meta = file_meta{};
        meta->special = kind;
        if (S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)) meta->device_number = seen.st_rdev;
        if (kind == entry_kind::other_link)
            note_link_text(text.data(), static_cast<std::size_t>(length), *meta);
    }
    return empty;
}

}  // namespace platform
