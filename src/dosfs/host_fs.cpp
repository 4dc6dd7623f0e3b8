#include "dosfs/host_fs.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dosfs/lru_table.h"
#include "dosfs/named_entries.h"
#include "dosfs/process_start.h"
#include "dosfs/special_entries.h"
#include "dosfs/write_all.h"

namespace platform {

std::string ascii_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string without_trailing_dots(std::string_view name) {
    std::size_t n = name.size();
    while (n > 0 && name[n - 1] == '.') --n;
    return std::string(n == 0 ? name : name.substr(0, n));
}

bool dos_can_name(std::string_view host_name) {
    if (host_name.empty() || host_name.find('\\') != std::string_view::npos) return false;
    return host_name.back() != '.' && host_name.back() != ' ';
}

int dos_error_from_host(int host_errno) {
    switch (host_errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return dos_enoent;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
        case EWOULDBLOCK:
            return dos_eacces;
        case EMFILE:
        case ENFILE:
            return dos_emfile;
        case EBADF:
            return dos_ebadf;
        case EINVAL:
            return dos_einval;
        case EEXIST:
            return dos_eexist;
        default:
            // A number that the explanation table does not name.
            return host_errno;
    }
}

namespace {

// devtmpfs reports itself as tmpfs; it is told by its mount point.
bool under_dev(const char* host_path) {
    return std::strcmp(host_path, "/dev") == 0 || std::strncmp(host_path, "/dev/", 5) == 0;
}

}  // namespace

bool on_pseudo_filesystem(const char* host_path, std::uint64_t device) {
    if (under_dev(host_path)) return true;
    // What a mounted device holds does not change while it is mounted.
    struct known_device {
        std::uint64_t device;
        bool pseudo;
    };
    // Each thread remembers its last answer: the files of a run mostly share
    // one device, and the table below is shared.
    thread_local known_device last{~std::uint64_t{0}, false};
    if (last.device == device) return last.pseudo;
    // A new device takes the place of the one known longest.
    static lru_table<known_device, 32> known;
    // Files are also opened on the read-ahead workers.
    static std::mutex guard;
    const std::lock_guard<std::mutex> hold(guard);
    const std::size_t i =
        known.find([device](const known_device& k) { return k.device == device; });
    if (i != known.size) {
        last = known[i];
        return last.pseudo;
    }
    const bool pseudo = on_pseudo_filesystem(host_path);
    last = {device, pseudo};
    const std::size_t place = known.oldest();
    known[place] = last;
    known.use(place);
    return pseudo;
}

bool on_pseudo_filesystem(const char* host_path) {
    struct statfs fs;
    if (statfs(host_path, &fs) != 0) return false;
    constexpr long pseudo[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEVPTS_SUPER_MAGIC,
                               CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
                               TRACEFS_MAGIC,      SECURITYFS_MAGIC,    PSTOREFS_MAGIC,
                               BPF_FS_MAGIC,       0x62656570 /* configfs */};
    for (long magic : pseudo)
        if (static_cast<long>(fs.f_type) == magic) return true;
    return under_dev(host_path);
}

unsigned host_attributes(int dir_fd, const char* host_path, const char* name,
                         const struct stat& link_info, std::uint64_t parent_device) {
    // Nothing is hidden: a leading dot is part of a Linux name, and dot files
    // (.ssh/authorized_keys, .bashrc) are what an intruder plants or edits first.
    unsigned attributes = 0;
    struct stat info = link_info;
    bool link_to_directory = false;
    if (S_ISLNK(link_info.st_mode)) {
        bool refused = false;
        const int target = dir_fd >= 0 ? follow_entry(dir_fd, name, refused, &info) : -1;
        if (target < 0) {
            const int error = dir_fd >= 0 ? errno : EACCES;
            if (refused) return attributes | attr_refused_link;
            // Only a target that is not there is a broken link; any other
            // failure hides a target that may well be a file.
            if (error == ENOENT || error == ELOOP || error == ENOTDIR)
                return attributes | attr_system | attr_special;
            return attributes | attr_unreadable;
        }
        close(target);
        link_to_directory = S_ISDIR(info.st_mode);
    }
    if (S_ISDIR(info.st_mode)) {
        attributes |= attr_directory;
    } else if (!S_ISREG(info.st_mode)) {
        attributes |= attr_system;
    }
    if (link_to_directory) attributes |= attr_system;
    if ((info.st_mode & S_IWUSR) == 0) attributes |= attr_read_only;
    if (info.st_dev != parent_device && on_pseudo_filesystem(host_path))
        attributes |= attr_system | attr_pseudo;
    const bool target_read = S_ISREG(info.st_mode) && (attributes & attr_pseudo) == 0;
    if (special_kind_of(link_info, target_read) != entry_kind::unknown) attributes |= attr_special;
    return attributes;
}

unsigned host_attributes(const char* host_path, const char* name, const struct stat& link_info,
                         std::uint64_t parent_device) {
    const char* slash = std::strrchr(host_path, '/');
    const std::string dir =
        slash == nullptr ? std::string(".")
                         : std::string(host_path, slash == host_path ? 1 : slash - host_path);
    const int dir_fd = S_ISLNK(link_info.st_mode) ? open_host_directory(dir.c_str()) : -1;
    const unsigned attributes = host_attributes(dir_fd, host_path, name, link_info, parent_device);
    if (dir_fd >= 0) close(dir_fd);
    return attributes;
}

void report_startup_error(const char* text) {
    if (write_all(STDERR_FILENO, text, std::strlen(text)) != 0 ||
        write_all(STDERR_FILENO, "\n", 1) != 0) {
        // Standard error is gone; there is no one left to tell.
    }
}

}  // namespace platform
