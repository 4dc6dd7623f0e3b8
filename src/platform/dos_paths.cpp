#include "platform/dos_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_search.h"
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

// Resolution runs on the workers that measure ahead as well as on the main
// thread; the drive map and the caches below are shared by all of them. A
// name in a directory resolved and listed lately is found with the caches
// shared. Anything else is resolved by one thread at a time, which reads
// directories with no lock held (a listing of thousands of names takes a
// millisecond) and holds the caches alone only to change them.
std::shared_mutex cache_guard;
std::mutex slow_guard;

using changing_caches = std::lock_guard<std::shared_mutex>;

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

void load_drive_map();
void forget_caches();

void ensure_loaded() {
    if (!drives.loaded) load_drive_map();
}

// A directory's names, sorted by their upper-cased form, for matching a DOS
// name that ignores case. A listing is used while the directory's
// modification time is unchanged; a name it lacks is looked for again in the
// directory itself, since a directory can change twice within one tick.
struct listing_entry {
    std::string upper, name;
    unsigned char type;  // as readdir gives it
    bool operator<(const listing_entry& other) const {
        return upper != other.upper ? upper < other.upper : name < other.name;
    }
};

using clock = std::chrono::steady_clock;
// How long a directory's listing and a resolved directory are used without
// looking at the directory again. A name that has gone is always looked up
// afresh (the caller retries after forget_path_caches); within this time a
// name that differs from a listed one only in case can go unnoticed.
constexpr auto trusted_for = std::chrono::milliseconds(1000);

struct listing {
    clock::time_point checked{};
    std::string dir;
    struct timespec modified {};
    ino_t inode = 0;
    dev_t device = 0;
    std::vector<listing_entry> names;
};

constexpr std::size_t cached_listings = 8;
std::array<listing, cached_listings> listings;
std::size_t next_listing = 0;

bool read_listing(const std::string& dir, listing& into, const struct stat& dir_info) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    into.checked = clock::now();
    into.dir = dir;
    into.modified = dir_info.st_mtim;
    into.inode = dir_info.st_ino;
    into.device = dir_info.st_dev;
    into.names.clear();
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        into.names.push_back({ascii_upper(e->d_name), e->d_name, e->d_type});
    }
    closedir(d);
    std::sort(into.names.begin(), into.names.end());
    return true;
}

// The one nameable entry that a DOS name component stands for, ignoring
// case and trailing dots. Two or more such entries name none of them: taking
// one would let a planted twin stand in for the file the user meant.
enum class lookup_result { found, missing, ambiguous };

lookup_result lookup(const listing& l, const std::string& part, const listing_entry*& hit) {
    const listing_entry probe{ascii_upper(without_trailing_dots(part)), std::string(), 0};
    auto it = std::lower_bound(l.names.begin(), l.names.end(), probe);
    hit = nullptr;
    int matches = 0;
    for (; it != l.names.end() && it->upper == probe.upper; ++it) {
        if (!dos_can_name(it->name)) continue;
        hit = &*it;
        ++matches;
    }
    if (matches > 1) {
        hit = nullptr;
        return lookup_result::ambiguous;
    }
    return matches == 1 ? lookup_result::found : lookup_result::missing;
}

// Reads `dir` afresh into the cached listing `slot` (on the slow path only).
bool refresh_listing(const std::string& dir, listing& slot, const struct stat& info) {
    listing fresh;
    const bool read = read_listing(dir, fresh, info);
    const changing_caches hold(cache_guard);
    slot = read ? std::move(fresh) : listing{};
    return read;
}

listing* listing_for(const std::string& dir, const struct stat& info) {
    for (listing& l : listings) {
        if (l.dir == dir && l.inode == info.st_ino && l.device == info.st_dev &&
            l.modified.tv_sec == info.st_mtim.tv_sec &&
            l.modified.tv_nsec == info.st_mtim.tv_nsec) {
            const changing_caches hold(cache_guard);
            l.checked = clock::now();
            return &l;
        }
    }
    listing& l = listings[next_listing];
    next_listing = (next_listing + 1) % cached_listings;
    return refresh_listing(dir, l, info) ? &l : nullptr;
}

// The entry of `dir` that a DOS name component stands for.
lookup_result match_in_directory(const std::string& dir, const struct stat& dir_info,
                                 const std::string& part, std::string& found, unsigned char& type) {
    listing* l = listing_for(dir, dir_info);
    if (l == nullptr) return lookup_result::missing;
    const listing_entry* e = nullptr;
    lookup_result r = lookup(*l, part, e);
    if (r == lookup_result::missing) {
        if (!refresh_listing(dir, *l, dir_info)) return lookup_result::missing;
        r = lookup(*l, part, e);
    }
    if (r == lookup_result::found) {
        found = e->name;
        type = e->type;
    }
    return r;
}

std::string child_of(const std::string& dir, const std::string& name) {
    std::string joined = dir;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

// Where the directory part of a DOS path led last time, checked against the
// directory's identity before it is used again.
struct resolved_directory {
    clock::time_point checked{};
    std::string dos_prefix, host;
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr std::size_t cached_directories = 8;
std::array<resolved_directory, cached_directories> directories;
std::size_t next_directory = 0;

void load_drive_map() {
    const changing_caches hold(cache_guard);
    drives = drive_map{};
    drives.loaded = true;
    for (int i = 0; i < 26; ++i) {
        char name[] = "SUMWATCH_DRIVE_X";
        name[15] = static_cast<char>('A' + i);
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            drives.roots[i] = normalise_root(value);
        } else if (i == 'C' - 'A') {
            drives.roots[i].assign(1, '/');  // (not = "/": a false GCC 12 warning at -O3)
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
    forget_listings();
    for (listing& l : listings) l = listing{};
    for (resolved_directory& d : directories) d = resolved_directory{};
}

void forget_caches() {
    const changing_caches hold(cache_guard);
    forget_listings();
    for (listing& l : listings) l = listing{};
    for (resolved_directory& d : directories) d = resolved_directory{};
}

}  // namespace

void reload_drive_map() {
    const std::lock_guard<std::mutex> alone(slow_guard);
    load_drive_map();
}

void forget_path_caches() {
    const std::lock_guard<std::mutex> alone(slow_guard);
    forget_caches();
}

bool is_drive_root(const char* host_dir) {
    const std::lock_guard<std::mutex> alone(slow_guard);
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

namespace {

// Resolves the components of `rest` from the host directory `path`.
int walk_components(std::string& path, const char* rest, const std::string& root) {
    const std::size_t floor = root.size();
    while (*rest != '\0') {
        while (*rest == '\\' || *rest == '/') ++rest;
        const char* end = rest;
        while (*end != '\0' && *end != '\\' && *end != '/') ++end;
        const std::string part(rest, end);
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
        struct stat info;
        std::string found;
        unsigned char type = DT_UNKNOWN;
        lookup_result r = lookup_result::missing;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            r = match_in_directory(path, info, part, found, type);
        if (r == lookup_result::ambiguous) return dos_enoent;
        // A name that is not there stands as spelled: it may be about to be created.
        path = child_of(path, r == lookup_result::found ? found : without_trailing_dots(part));
        if (path.size() + 1 >= static_cast<std::size_t>(host_path_max)) return dos_enoent;
    }
    return 0;
}

}  // namespace

namespace {

// Where a DOS path starts: the host directory its first component is looked
// up in, the drive's root (which .. never goes above) and the rest to resolve.
struct path_start {
    std::string path;
    const std::string* root;
    const char* rest;
};

int start_of(const char* dos_path, path_start& start) {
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
    if (*rest == '\\' || *rest == '/') {
        start.path = root;
    } else if (!drive_given || drive == drives.current) {
        start.path = drives.cwd;
    } else {
        start.path = root;
    }
    start.root = &root;
    start.rest = rest;
    return 0;
}

int finish(const std::string& path, host_path& out) {
    if (path.size() + 1 >= static_cast<std::size_t>(host_path_max)) return dos_enoent;
    std::memcpy(out.data(), path.c_str(), path.size() + 1);
    return 0;
}

// The name in a directory resolved and listed within the trusted time, taken
// as it is: 0 found, dos_enoent for a name that names none, 1 to look further.
int recently_resolved(const std::string& prefix, const std::string& final_part, std::string& path,
                      unsigned char* entry_type) {
    const clock::time_point now = clock::now();
    for (const resolved_directory& d : directories) {
        if (d.dos_prefix != prefix || d.host.empty() || now - d.checked > trusted_for) continue;
        for (const listing& l : listings) {
            if (l.dir != d.host || now - l.checked > trusted_for) continue;
            const listing_entry* e = nullptr;
            const lookup_result r = lookup(l, final_part, e);
            if (r == lookup_result::ambiguous) return dos_enoent;
            if (r != lookup_result::found) return 1;
            path = child_of(d.host, e->name);
            if (entry_type != nullptr) *entry_type = e->type;
            return 0;
        }
        return 1;
    }
    return 1;
}

// The host directory of a path's directory part: remembered while it is the
// same directory, else resolved component by component. False when it is no
// directory (the path then stands as far as it was resolved).
bool directory_of(const std::string& prefix, const path_start& start, const char* last,
                  std::string& path, struct stat& dir_info, int& error) {
    error = 0;
    for (resolved_directory& d : directories) {
        if (d.dos_prefix != prefix || d.host.empty()) continue;
        const bool same = stat(d.host.c_str(), &dir_info) == 0 && S_ISDIR(dir_info.st_mode) &&
                          dir_info.st_ino == d.inode && dir_info.st_dev == d.device;
        const changing_caches hold(cache_guard);
        if (same) {
            d.checked = clock::now();
            path = d.host;
            return true;
        }
        d = resolved_directory{};
        break;
    }
    const std::string dir_rest(start.rest, last + 1);
    if ((error = walk_components(path, dir_rest.c_str(), *start.root)) != 0) return false;
    if (stat(path.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode)) return false;
    const changing_caches hold(cache_guard);
    directories[next_directory] = {clock::now(), prefix, path, dir_info.st_dev, dir_info.st_ino};
    next_directory = (next_directory + 1) % cached_directories;
    return true;
}

}  // namespace

namespace {

// What a resolution with the caches shared gives when it has to change them.
constexpr int needs_slow_path = -1;

// Resolves with the caches shared (`shared`) or on the slow path.
int resolve_held(const char* dos_path, host_path& out, unsigned char* entry_type, bool shared) {
    if (shared && !drives.loaded) return needs_slow_path;
    ensure_loaded();
    if (entry_type != nullptr) *entry_type = DT_UNKNOWN;
    path_start start;
    if (const int error = start_of(dos_path, start)) return error;
    std::string& path = start.path;
    // The directory part is resolved once and remembered; the last name is
    // looked up in that directory's listing every time.
    const char* last = nullptr;
    for (const char* p = dos_path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') last = p;
    const std::string final_part =
        last != nullptr ? std::string(last + 1) : std::string(start.rest);
    const bool plain_final = !final_part.empty() && final_part != "." && final_part != "..";
    if (last == nullptr || !plain_final) {
        if (shared) return needs_slow_path;
        if (const int error = walk_components(path, start.rest, *start.root)) return error;
        return finish(path, out);
    }
    const std::string prefix(dos_path, last + 1);
    const int recent = recently_resolved(prefix, final_part, path, entry_type);
    if (recent != 1) return recent == 0 ? finish(path, out) : recent;
    if (shared) return needs_slow_path;
    struct stat dir_info;
    int error = 0;
    const bool is_directory = directory_of(prefix, start, last, path, dir_info, error);
    if (error != 0) return error;
    std::string found;
    unsigned char type = DT_UNKNOWN;
    lookup_result r = lookup_result::missing;
    if (is_directory) r = match_in_directory(path, dir_info, final_part, found, type);
    if (r == lookup_result::ambiguous) return dos_enoent;
    if (r == lookup_result::found) {
        path = child_of(path, found);
        if (entry_type != nullptr) *entry_type = type;
    } else {
        // A name that is not there stands as spelled: it may be about to be created.
        path = child_of(path, without_trailing_dots(final_part));
    }
    return finish(path, out);
}

}  // namespace

int resolve_dos_path(const char* dos_path, host_path& out, unsigned char* entry_type) {
    const auto shared = [&] {
        const std::shared_lock<std::shared_mutex> hold(cache_guard);
        return resolve_held(dos_path, out, entry_type, true);
    };
    if (const int result = shared(); result != needs_slow_path) return result;
    const std::lock_guard<std::mutex> alone(slow_guard);
    // Another thread may have just read the directory this name is in.
    if (const int result = shared(); result != needs_slow_path) return result;
    return resolve_held(dos_path, out, entry_type, false);
}

}  // namespace platform
