#include "dosfs/dos_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/dir_listings.h"
#include "dosfs/dos_errors.h"
#include "dosfs/exact_names.h"
#include "dosfs/host_fs.h"
#include "dosfs/lru_table.h"
#include "dosfs/rw_lock.h"

namespace platform {
namespace {

struct drive_map {
    bool loaded = false;
    std::array<std::string, 26> roots;  // empty: unmapped
    std::string cwd = "/";
    int current = 'C' - 'A';
};

// Where the directory part of a DOS path led last time, checked against the
// directory's identity before it is used again.
struct resolved_directory {
    std::string dos_prefix, host;
    dev_t device = 0;
    ino_t inode = 0;
};

// Resolution runs on the workers that measure ahead as well as on the main
// thread. The drive map and the resolved directories are read holding them
// shared and changed holding them alone; no lock is held while the host is
// asked anything.
writer_first_lock guard;
drive_map drives;
constexpr std::size_t cached_directories = 128;
// Each stamped when it was last checked against its directory; a thread
// holding them shared stamps the one it checked.
lru_table<resolved_directory, cached_directories, listing_clock::rep, true> directories;
// The look (dir_handles.h) in which each was last found to lead where it
// did, by a held handle; 0 when it was not held.
std::array<std::atomic<std::uint64_t>, cached_directories> held_in{};

using holding_alone = std::lock_guard<writer_first_lock>;
using holding_shared = std::shared_lock<writer_first_lock>;

listing_clock::rep ticks_now() {
    return listing_clock::now().time_since_epoch().count();
}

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

// With the lock held alone.
void forget_caches() {
    begin_new_look();
    forget_directory_handles();
    forget_directory_listings();
    directories.clear();
}

// With the lock held alone.
void load_drive_map() {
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
    forget_caches();
}

void ensure_loaded() {
    {
        const holding_shared hold(guard);
        if (drives.loaded) return;
    }
    const holding_alone alone(guard);
    if (!drives.loaded) load_drive_map();
}

std::string child_of(const std::string& dir, const std::string& name) {
    std::string joined = dir;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

}  // namespace

void reload_drive_map() {
    const holding_alone alone(guard);
    load_drive_map();
}

void forget_path_caches() {
    const holding_alone alone(guard);
    forget_caches();
}

bool is_drive_root(const char* host_dir) {
    ensure_loaded();
    std::string dir = host_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const holding_shared hold(guard);
    for (const std::string& root : drives.roots)
        if (!root.empty() && root == dir) return true;
    return false;
}

namespace {

// Resolves the components of `rest` from the host directory `path`; names
// missing from listings older than `since` are looked for afresh.
int walk_components(std::string& path, const char* rest, const std::string& root,
                    listing_clock::time_point since) {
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
        // A held directory whose listing this look has checked answers as it is.
        listing_match m = held_in_this_look(path.c_str())
                              ? match_in_this_look(path, part, found, type)
                              : listing_match::unchecked;
        if (m == listing_match::missing || m == listing_match::unchecked) {
            m = listing_match::missing;
            if (stat_host_directory(path.c_str(), info) == 0 && S_ISDIR(info.st_mode))
                m = match_in_directory(path, info, part, since, found, type);
        }
        if (m == listing_match::ambiguous) return dos_enoent;
        // A name that is not there stands as spelled: it may be about to be created.
        path = child_of(path, m == listing_match::found ? found : spelt_name_of_step(part));
        if (path.size() + 1 >= static_cast<std::size_t>(host_path_max)) return dos_enoent;
    }
    return 0;
}

// Where a DOS path starts: the host directory its first component is looked
// up in, the drive's root (which .. never goes above) and the rest to resolve.
struct path_start {
    std::string path, root;
    const char* rest;
};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// With the lock held shared: the drive a DOS path names (its letter taken
// off `rest`), and whether the rest goes from the drive's current
// directory, which only the current drive has below its root.
struct named_drive {
    int drive;
    const std::string* root;
    bool from_current_directory;
};
int drive_named(const char*& rest, named_drive& named) {
    named.drive = drives.current;
    bool drive_given = false;
    if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        named.drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
        drive_given = true;
        rest += 2;
    }
    named.root = &drives.roots[named.drive];
    if (named.root->empty()) return dos_enoent;  // an invalid drive
    named.from_current_directory =
        !is_separator(*rest) && (!drive_given || named.drive == drives.current);
    return 0;
}

// With the lock held shared.
int start_of(const char* dos_path, path_start& start) {
    const char* rest = dos_path;
    named_drive named{};
    if (const int error = drive_named(rest, named)) return error;
    start.path = named.from_current_directory ? drives.cwd : *named.root;
    start.root = *named.root;
    start.rest = rest;
    return 0;
}

int finish(const std::string& path, host_path& out) {
    if (path.size() + 1 >= static_cast<std::size_t>(host_path_max)) return dos_enoent;
    std::memcpy(out.data(), path.c_str(), path.size() + 1);
    return 0;
}

// Remembers `host` (looked at: `dir_info`) as the directory the DOS prefix
// `prefix` (ending in a backslash) stands for, in place of this prefix's
// own (another thread may have put it there meanwhile), or of the one
// checked longest ago.
void keep_directory(const std::string& prefix, const std::string& host, const struct stat& dir_info,
                    bool held) {
    const holding_alone alone(guard);
    const std::size_t slot = directories.place_for(
        [&prefix](const resolved_directory& d) { return d.dos_prefix == prefix; });
    directories[slot] = {prefix, host, dir_info.st_dev, dir_info.st_ino};
    directories.use(slot, ticks_now());
    held_in[slot].store(held ? current_look() : 0, std::memory_order_relaxed);
}

// The same for a directory named as such.
void remember_directory(const std::string& prefix, const std::string& host) {
    struct stat dir_info;
    bool held = false;
    if (stat_host_directory(host.c_str(), dir_info, &held) == 0 && S_ISDIR(dir_info.st_mode))
        keep_directory(prefix, host, dir_info, held);
}

// The host directory of a path's directory part: remembered while it is the
// same directory, else resolved component by component. False when it is no
// directory (the path then stands as far as it was resolved).
// The host directory of the DOS directory `prefix` when this look found it
// to lead there by a held handle.
bool held_prefix_in_this_look(const std::string& prefix, std::string& host) {
    const std::uint64_t look = current_look();
    if (look == 0) return false;
    const holding_shared hold(guard);
    const std::size_t i = directories.find([&prefix](const resolved_directory& d) {
        return d.dos_prefix == prefix && !d.host.empty();
    });
    if (i == cached_directories || held_in[i].load(std::memory_order_relaxed) != look) return false;
    host = directories[i].host;
    return true;
}

// The host directory remembered for the DOS prefix `prefix`, while it is
// still the directory it was (looked at now: `dir_info`).
bool still_remembered(const std::string& prefix, std::string& path, struct stat& dir_info) {
    resolved_directory remembered;
    const auto own = [&prefix](const resolved_directory& d) {
        return d.dos_prefix == prefix && !d.host.empty();
    };
    std::size_t slot = cached_directories;
    {
        const holding_shared hold(guard);
        slot = directories.find(own);
        if (slot == cached_directories) return false;
        remembered = directories[slot];
    }
    bool held = false;
    if (stat_host_directory(remembered.host.c_str(), dir_info, &held) == 0 &&
        S_ISDIR(dir_info.st_mode) && dir_info.st_ino == remembered.inode &&
        dir_info.st_dev == remembered.device) {
        directories.use(slot, ticks_now());
        held_in[slot].store(held ? current_look() : 0, std::memory_order_relaxed);
        path = remembered.host;
        return true;
    }
    const holding_alone alone(guard);
    if (directories[slot].dos_prefix == prefix && directories[slot].host == remembered.host)
        directories.clear(slot);
    return false;
}

// (`prefix` is the DOS path up to `last`, which `start.rest` is `from` bytes into.)
bool directory_of(const std::string& prefix, const path_start& start, std::size_t from,
                  const char* last, listing_clock::time_point since, std::string& path,
                  struct stat& dir_info, int& error) {
    error = 0;
    if (still_remembered(prefix, path, dir_info)) return true;
    // A new directory is most often below one resolved before (a run goes
    // through a tree in order): it is resolved from the nearest of them.
    std::size_t rest_at = from;
    std::string below = path;
    for (std::size_t end = prefix.size() - 1; end > from;) {
        const std::size_t sep = prefix.find_last_of("\\/", end - 1);
        if (sep == std::string::npos || sep < from) break;
        struct stat above;
        const std::string upper = prefix.substr(0, sep + 1);
        if (held_prefix_in_this_look(upper, below) || still_remembered(upper, below, above)) {
            rest_at = sep + 1;
            break;
        }
        end = sep;
    }
    if (rest_at != from) path = below;
    const std::string dir_rest(start.rest + (rest_at - from), last + 1);
    if ((error = walk_components(path, dir_rest.c_str(), start.root, since)) != 0) return false;
    bool held = false;
    if (stat_host_directory(path.c_str(), dir_info, &held) != 0 || !S_ISDIR(dir_info.st_mode))
        return false;
    keep_directory(prefix, path, dir_info, held);
    return true;
}

// DOS directories being resolved now: a thread that needs one of them waits
// for it and finds it resolved, rather than resolving it beside the first
// (the workers ahead of a run meet each new directory at once).
struct resolutions_in_hand {
    std::mutex guard;
    std::condition_variable done;
    std::vector<std::string> prefixes;
};
resolutions_in_hand in_hand;

struct resolution_turn {
    const std::string& prefix;
    bool waited = false;
    explicit resolution_turn(const std::string& p) : prefix(p) {
        std::unique_lock<std::mutex> lock(in_hand.guard);
        for (;;) {
            if (std::find(in_hand.prefixes.begin(), in_hand.prefixes.end(), prefix) ==
                in_hand.prefixes.end())
                break;
            waited = true;
            in_hand.done.wait(lock);
        }
        in_hand.prefixes.push_back(prefix);
    }
    resolution_turn(const resolution_turn&) = delete;
    resolution_turn& operator=(const resolution_turn&) = delete;
    ~resolution_turn() {
        {
            const std::lock_guard<std::mutex> lock(in_hand.guard);
            in_hand.prefixes.erase(
                std::find(in_hand.prefixes.begin(), in_hand.prefixes.end(), prefix));
        }
        in_hand.done.notify_all();
    }
};

// What this look already knows of a name: the DOS directory `prefix` found
// in it to lead, by a held handle, to a directory whose listing was checked
// in it too, which only root and this user could have changed since. 0 with
// the path (found, or as spelled when the listing does not hold it);
// dos_enoent for a name that names none; 1 to look at the directory.
int known_in_this_look(const std::string& prefix, const std::string& final_part, std::string& path,
                       unsigned char* entry_type) {
    const std::uint64_t look = current_look();
    std::string host;
    {
        // Each thread looks first where its last name was.
        thread_local std::size_t hint = 0;
        const holding_shared hold(guard);
        for (std::size_t k = 0; k < cached_directories && host.empty(); ++k) {
            const std::size_t i = (hint + k) % cached_directories;
            if (directories[i].dos_prefix != prefix || directories[i].host.empty()) continue;
            if (look == 0 || held_in[i].load(std::memory_order_relaxed) != look) return 1;
            hint = i;
            host = directories[i].host;
        }
    }
    if (host.empty()) return 1;
    std::string found;
    unsigned char type = DT_UNKNOWN;
    const listing_match m = match_in_this_look(host, final_part, found, type);
    if (m == listing_match::ambiguous) return dos_enoent;
    if (m == listing_match::unchecked) return 1;
    // A name the listing does not hold stands as spelled, as below.
    path = child_of(host, m == listing_match::found ? found : without_trailing_dots(final_part));
    if (entry_type != nullptr)
        *entry_type = m == listing_match::found ? type : static_cast<unsigned char>(DT_UNKNOWN);
    return 0;
}

// The parts of a DOS path that resolution looks at.
struct path_parts {
    const char* last = nullptr;  // the last backslash or slash
    std::string final_part;
    bool plain_final = false;  // a name, not "." or ".."
};

path_parts parts_of(const char* dos_path, const path_start& start) {
    path_parts p;
    for (const char* c = dos_path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') p.last = c;
    p.final_part = p.last != nullptr ? std::string(p.last + 1) : std::string(start.rest);
    p.plain_final = !p.final_part.empty() && p.final_part != "." && p.final_part != "..";
    return p;
}

}  // namespace

namespace {

// Appends the steps of `rest` to `steps` (each "\\NAME"); `separator`
// splits the components of `rest`.
void add_steps(std::string& steps, std::string_view rest, bool (*separator)(char)) {
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !separator(rest[end])) ++end;
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            steps.resize(steps.empty() ? 0 : steps.rfind('\\'));
            continue;
        }
        steps += '\\';
        steps += ascii_upper(without_trailing_dots(part));
    }
}

}  // namespace

int qualify_dos_path(const char* dos_path, char* out, std::size_t capacity) {
    ensure_loaded();
    std::string steps;
    const char* rest = dos_path;
    int drive = 0;
    {
        const holding_shared hold(guard);
        named_drive named{};
        if (const int error = drive_named(rest, named)) return error;
        drive = named.drive;
        if (named.from_current_directory) {
            const std::string& root = *named.root;
            const std::string_view below =
                std::string_view(drives.cwd).substr(root == "/" ? 0 : root.size());
            for (std::size_t at = 0; at < below.size();) {
                std::size_t end = below.find('/', at);
                if (end == std::string_view::npos) end = below.size();
                const std::string_view part = below.substr(at, end - at);
                if (!part.empty() && !dos_can_name(part)) return dos_enoent;
                at = end + 1;
            }
            add_steps(steps, below, [](char c) { return c == '/'; });
        }
    }
    const std::size_t length = std::strlen(rest);
    add_steps(steps, rest, is_separator);
    const bool directory = length > 0 && is_separator(rest[length - 1]);
    if (steps.empty() || directory) steps += '\\';
    if (steps.size() + 3 > capacity) return dos_enoent;
    out[0] = static_cast<char>('A' + drive);
    out[1] = ':';
    std::memcpy(out + 2, steps.c_str(), steps.size() + 1);
    return 0;
}

namespace {

int resolve_now(const char* dos_path, host_path& out, unsigned char* entry_type) {
    if (entry_type != nullptr) *entry_type = DT_UNKNOWN;
    const listing_clock::time_point since = listing_clock::now();
    ensure_loaded();
    path_start start;
    {
        const holding_shared hold(guard);
        if (const int error = start_of(dos_path, start)) return error;
    }
    std::string& path = start.path;
    // The directory part is resolved once and remembered; the last name is
    // looked up in that directory's listing every time.
    const path_parts p = parts_of(dos_path, start);
    if (p.last == nullptr || !p.plain_final) {
        if (const int error = walk_components(path, start.rest, start.root, since)) return error;
        // A directory named as such ("C:\\USR\\BIN\\", as a search names it) is
        // remembered as the directory of the names in it: the workers that
        // measure them ahead find it resolved, rather than each changing
        // what all the others read.
        if (p.last != nullptr && p.final_part.empty()) remember_directory(dos_path, path);
        return finish(path, out);
    }
    const std::string prefix(dos_path, p.last + 1);
    if (const int known = known_in_this_look(prefix, p.final_part, path, entry_type); known != 1)
        return known == 0 ? finish(path, out) : known;
    const resolution_turn turn(prefix);
    if (turn.waited) {
        if (const int known = known_in_this_look(prefix, p.final_part, path, entry_type);
            known != 1)
            return known == 0 ? finish(path, out) : known;
    }
    struct stat dir_info;
    int error = 0;
    const auto from = static_cast<std::size_t>(start.rest - dos_path);
    const bool is_directory =
        directory_of(prefix, start, from, p.last, since, path, dir_info, error);
    if (error != 0) return error;
    std::string found;
    unsigned char type = DT_UNKNOWN;
    listing_match m = listing_match::missing;
    if (is_directory) m = match_in_directory(path, dir_info, p.final_part, since, found, type);
    if (m == listing_match::ambiguous) return dos_enoent;
    if (m == listing_match::found) {
        path = child_of(path, found);
        if (entry_type != nullptr) *entry_type = type;
    } else {
        // A name that is not there stands as spelled: it may be about to be created.
        path = child_of(path, spelt_name_of_step(p.final_part));
    }
    return finish(path, out);
}

}  // namespace

int resolve_dos_path(const char* dos_path, host_path& out, unsigned char* entry_type) {
    try {
        return resolve_now(dos_path, out, entry_type);
    } catch (const std::bad_alloc&) {
        // No memory to resolve it: an error of this name alone.
        if (entry_type != nullptr) *entry_type = DT_UNKNOWN;
        return dos_error_from_host(ENOMEM);
    }
}

bool mapped_drive_root(int drive, host_path& out) {
    if (drive < 0 || drive >= 26) return false;
    ensure_loaded();
    const holding_shared hold(guard);
    const std::string& root = drives.roots[static_cast<std::size_t>(drive)];
    if (root.empty() || root.size() >= out.size()) return false;
    std::memcpy(out.data(), root.c_str(), root.size() + 1);
    return true;
}

}  // namespace platform
