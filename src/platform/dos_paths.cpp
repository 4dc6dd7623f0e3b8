#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/host_fs.h"

namespace platform {
namespace {

struct drive_map {
    bool loaded = false;
    std::array<std::string, 26> roots;  // empty: unmapped
    std::string cwd = "/";
    int current = 'C' - 'A';
};

drive_map drives;

std::string normalise_root(const char* dir) {
    char resolved[PATH_MAX];
    if (realpath(dir, resolved) != nullptr) return resolved;
    std::string raw = dir;
    while (raw.size() > 1 && raw.back() == '/') raw.pop_back();
    return raw;
}

bool within(const std::string& root, const std::string& path) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

void ensure_loaded() {
    if (!drives.loaded) reload_drive_map();
}

// A directory's names, sorted by their upper-cased form, for matching a DOS
// name that ignores case. The listing is only used to find a name; a name it
// lacks is looked for again in the directory itself.
struct listing {
    std::string dir;
    struct timespec modified {};
    ino_t inode = 0;
    std::vector<std::pair<std::string, std::string>> names;  // upper-cased, as on disk
};

constexpr std::size_t cached_listings = 8;
std::array<listing, cached_listings> listings;
std::size_t next_listing = 0;

std::string upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool read_listing(const char* dir, listing& into, const struct stat& dir_info) {
    DIR* d = opendir(dir);
    if (d == nullptr) return false;
    into.dir = dir;
    into.modified = dir_info.st_mtim;
    into.inode = dir_info.st_ino;
    into.names.clear();
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        into.names.emplace_back(upper(e->d_name), e->d_name);
    }
    closedir(d);
    std::sort(into.names.begin(), into.names.end());
    return true;
}

const std::string* find_ignoring_case(const listing& l, const std::string& wanted) {
    auto it = std::lower_bound(l.names.begin(), l.names.end(), std::make_pair(wanted, std::string()));
    if (it != l.names.end() && it->first == wanted) return &it->second;
    return nullptr;
}

// The name in `dir` that matches `name` ignoring ASCII case, the first in byte order.
bool match_ignoring_case(const char* dir, const std::string& name, std::string& found) {
    struct stat info;
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const std::string wanted = upper(name);
    for (listing& l : listings) {
        if (l.dir != dir || l.inode != info.st_ino || l.modified.tv_sec != info.st_mtim.tv_sec ||
            l.modified.tv_nsec != info.st_mtim.tv_nsec)
            continue;
        if (const std::string* hit = find_ignoring_case(l, wanted)) {
            found = *hit;
            return true;
        }
        // Possibly changed within the same clock tick: read it again below.
        if (!read_listing(dir, l, info)) return false;
        if (const std::string* hit = find_ignoring_case(l, wanted)) {
            found = *hit;
            return true;
        }
        return false;
    }
    listing& l = listings[next_listing];
    next_listing = (next_listing + 1) % cached_listings;
    if (!read_listing(dir, l, info)) return false;
    if (const std::string* hit = find_ignoring_case(l, wanted)) {
        found = *hit;
        return true;
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

void reload_drive_map() {
    drives = drive_map{};
    drives.loaded = true;
    for (int i = 0; i < 26; ++i) {
        char name[] = "SUMWATCH_DRIVE_X";
        name[15] = static_cast<char>('A' + i);
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            drives.roots[i] = normalise_root(value);
        } else if (i == 'C' - 'A') {
            drives.roots[i] = "/";
        }
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) drives.cwd = cwd;
    // The current drive holds the working directory; the deepest mapping wins.
    std::size_t best = 0;
    bool found = false;
    for (int i = 0; i < 26; ++i) {
        const std::string& root = drives.roots[i];
        if (root.empty() || !within(root, drives.cwd)) continue;
        const std::size_t depth = root == "/" ? 0 : root.size();
        if (!found || depth > best) {
            best = depth;
            drives.current = i;
            found = true;
        }
    }
    if (!found) {
        drives.current = 'C' - 'A';
        drives.cwd = drives.roots[drives.current].empty() ? "/" : drives.roots[drives.current];
    }
    for (listing& l : listings) l = listing{};
}

bool is_drive_root(const char* host_dir) {
    ensure_loaded();
    std::string dir = host_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (const std::string& root : drives.roots)
        if (!root.empty() && root == dir) return true;
    return false;
}

bool join_host_path(const char* dir, const char* name, host_path& out) {
    const std::size_t dl = std::strlen(dir), nl = std::strlen(name);
    const bool slash = dl > 0 && dir[dl - 1] == '/';
    if (dl + nl + 2 > out.size()) return false;
    std::memcpy(out.data(), dir, dl);
    std::size_t at = dl;
    if (!slash) out[at++] = '/';
    std::memcpy(out.data() + at, name, nl);
    out[at + nl] = '\0';
    return true;
}

int resolve_dos_path(const char* dos_path, host_path& out) {
    ensure_loaded();
    const char* rest = dos_path;
    int drive = drives.current;
    bool drive_given = false;
    if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
        drive_given = true;
        rest += 2;
    }
    const std::string& root = drives.roots[drive];
    if (root.empty()) return dos_enoent;  // an invalid drive
    std::string path;
    if (*rest == '\\' || *rest == '/') {
        path = root;
    } else if (!drive_given || drive == drives.current) {
        path = drives.cwd;
    } else {
        path = root;
    }
    const std::size_t floor = root.size();
    while (*rest != '\0') {
        while (*rest == '\\' || *rest == '/') ++rest;
        const char* end = rest;
        while (*end != '\0' && *end != '\\' && *end != '/') ++end;
        std::string part(rest, end);
        rest = end;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (path.size() > floor) {
                const std::size_t slash = path.rfind('/');
                path.resize(slash == 0 ? 1 : slash);
                if (path.size() < floor) path = root;
            }
            continue;
        }
        const std::string dir = path;
        auto child = [&dir](const std::string& name) {
            return dir == "/" ? "/" + name : dir + "/" + name;
        };
        std::string chosen = part;
        if (!exists(child(part))) {
            std::string bare = part;
            while (bare.size() > 1 && bare.back() == '.') bare.pop_back();
            std::string found;
            if (bare != part && exists(child(bare))) {
                chosen = bare;
            } else if (match_ignoring_case(dir.c_str(), bare, found)) {
                chosen = found;
            } else {
                chosen = bare;  // a name to be created, as spelled
            }
        }
        path = child(chosen);
        if (path.size() + 1 >= out.size()) return dos_enoent;
    }
    std::memcpy(out.data(), path.c_str(), path.size() + 1);
    return 0;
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

bool on_pseudo_filesystem(const char* host_path) {
    struct statfs fs;
    if (statfs(host_path, &fs) != 0) return false;
    constexpr long pseudo[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEVPTS_SUPER_MAGIC,
                               CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
                               TRACEFS_MAGIC,      SECURITYFS_MAGIC,    PSTOREFS_MAGIC,
                               BPF_FS_MAGIC,       0x62656570 /* configfs */};
    for (long magic : pseudo)
        if (static_cast<long>(fs.f_type) == magic) return true;
    // devtmpfs reports itself as tmpfs; it is told by its mount point.
    return std::strcmp(host_path, "/dev") == 0 || std::strncmp(host_path, "/dev/", 5) == 0;
}

unsigned host_attributes(const char* host_path, const char* name, const struct stat& link_info,
                         std::uint64_t parent_device) {
    unsigned attributes = 0;
    if (name[0] == '.') attributes |= attr_hidden;
    struct stat info = link_info;
    bool link_to_directory = false;
    if (S_ISLNK(link_info.st_mode)) {
        if (stat(host_path, &info) != 0) return attributes | attr_system;  // a broken link
        link_to_directory = S_ISDIR(info.st_mode);
    }
    if (S_ISDIR(info.st_mode)) {
        attributes |= attr_directory;
    } else if (!S_ISREG(info.st_mode)) {
        attributes |= attr_system;
    }
    if (link_to_directory) attributes |= attr_system;
    if ((info.st_mode & S_IWUSR) == 0) attributes |= attr_read_only;
    if (info.st_dev != parent_device && on_pseudo_filesystem(host_path)) attributes |= attr_system;
    return attributes;
}

void report_startup_error(const char* text) {
    const std::size_t n = std::strlen(text);
    if (write(STDERR_FILENO, text, n) < 0 || write(STDERR_FILENO, "\n", 1) < 0) {
        // Standard error is gone; there is no one left to tell.
    }
}

}  // namespace platform
