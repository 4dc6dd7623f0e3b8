/*
 * Watches directory trees for changes through either inotify or fanotify and reports both in the
 * same form: a kind of change, a directory's host path and an entry name. After open, watch_tree
 * registers a tree, a wait sleeps until events arrive, and take_events drains them into a
 * callback. With inotify each directory has its own watch, whose number leads back to its path.
 * With fanotify one mark covers a whole file system, so events are filtered by the directory
 * handles learned from the tree, and the path is found anew from the handle.
 */
#include "dosfs/file_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// What changes an entry's record or makes a new one: a write closed, its
// mode or owner, a rename either way, a removal, a creation; and the
// directory itself going, so that its replacement is watched again.
constexpr std::uint32_t inotify_mask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR | IN_DONT_FOLLOW;
// Without FAN_ONDIR, events about directories themselves, such as a new subdirectory, would not be
// reported.
constexpr std::uint64_t fanotify_mask = FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_MOVED_FROM |
                                        FAN_MOVED_TO | FAN_DELETE | FAN_CREATE | FAN_DELETE_SELF |
                                        FAN_MOVE_SELF | FAN_ONDIR | FAN_EVENT_ON_CHILD;

// The requests to end the run and SIGHUP's reload: each ends a wait.
constexpr int waking_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Calls `on_directory` for each directory of the tree under `host_dir`,
// depth first, never following a link; stops when it says false.
template <typename on_directory_type>
bool each_directory(std::string& path, on_directory_type& on_directory) {
    // The callback runs before the directory is listed. When it adds a watch, a subdirectory made
    // before that is found in the listing and one made later raises an event, so neither slips
    // between.
    if (!on_directory(path.c_str())) return false;
    DIR* listing = opendir(path.c_str());
    // A directory that cannot be listed has still been passed to the callback; only what lies
    // under it is left out, and the walk goes on.
    if (listing == nullptr) return true;
    const std::size_t length = path.size();
    bool going = true;
    while (going) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool directory = entry->d_type == DT_DIR;
        path.append(path.back() == '/' ? "" : "/").append(entry->d_name);
        // Some file systems give no type in their listings. lstat then decides, and since it does
        // not follow a link, a link to a directory is not entered.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            directory = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (directory) going = each_directory(path, on_directory);
        // One string serves the whole walk, so the name is cut off again before the next entry:
        // "/srv" becomes "/srv/a", then "/srv", then "/srv/b".
        path.resize(length);
    }
    closedir(listing);
    return going;
}

}  // namespace

// Gives 0 or the errno. The old state is closed before backend_ changes, because close reads
// backend_ to know what the stored ids are. The descriptor is non-blocking, which is what lets
// take_events stop once the queue is empty.
int file_watch::open(watch_backend backend) {
    close();
    backend_ = backend;
    if (backend == watch_backend::inotify) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    } else {
        fd_ = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_NONBLOCK | FAN_CLOEXEC,
                            O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    }
    return fd_ < 0 ? errno : 0;
}

void file_watch::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Under fanotify an id is an open directory descriptor that this object owns; under inotify it
    // is a watch number, which goes with fd_.
    for (const watched_directory& d : directories_)
        if (backend_ == watch_backend::fanotify && d.id >= 0) ::close(d.id);
    directories_.clear();
    known_handles_.clear();
}

// Stops as soon as `limit` is reached: a tree of ten directories with a limit of 3 gives 3, so a
// result equal to the limit means at least that many. The top directory counts too, so the result
// is 1 even for a limit of 0.
std::size_t file_watch::count_directories(const char* host_dir, std::size_t limit) {
    std::size_t count = 0;
    auto counting = [&](const char*) { return ++count < limit; };
    std::string path = host_dir;
    each_directory(path, counting);
    return count;
}

// Gives 0 when the limit cannot be read.
std::size_t file_watch::inotify_watch_limit() {
    std::FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re");
    if (file == nullptr) return 0;
    unsigned long limit = 0;
    if (std::fscanf(file, "%lu", &limit) != 1) limit = 0;
    std::fclose(file);
    return limit;
}

int file_watch::add_directory(const char* host_dir) {
    const int id = inotify_add_watch(fd_, host_dir, inotify_mask);
    if (id < 0) return errno;
    // inotify gives the same number for a directory already watched, so its entry is updated; a
    // second entry would leave directory_of finding the old path.
    for (watched_directory& d : directories_) {
        if (d.id != id) continue;
        d.host = host_dir;  // the same directory reached again, perhaps by a new name
        return 0;
    }
    directories_.push_back({.id = id, .host = host_dir});
    return 0;
}

int file_watch::mark_file_system(const char* host_dir) {
    struct stat info;
    if (stat(host_dir, &info) != 0) return errno;
    // One mark covers the whole file system, so a second tree on the same device needs none;
    // watch_tree still learns that tree's handles.
    for (const watched_directory& d : directories_)
        if (d.device == static_cast<unsigned long long>(info.st_dev)) return 0;
    if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, fanotify_mask, AT_FDCWD, host_dir) !=
        0)
        return errno;
    // The directory's handle, to open the directories its events name by
    // their handles: it stands on the file system they are on.
    const int mount = ::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mount < 0) return errno;
    directories_.push_back(
        {.id = mount, .host = host_dir, .device = static_cast<unsigned long long>(info.st_dev)});
    return 0;
}

// A handle as the key of known_handles_: its type and its bytes.
std::string handle_key(const file_handle& handle, const unsigned char* bytes) {
    // The type is part of the key because equal bytes under different types name different
    // directories.
    std::string key(reinterpret_cast<const char*>(&handle.handle_type), sizeof(handle.handle_type));
    key.append(reinterpret_cast<const char*>(bytes), handle.handle_bytes);
    return key;
}

void file_watch::learn_handles(const char* host_dir) {
    auto learning = [&](const char* directory) {
        alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> bytes;
        auto* handle = reinterpret_cast<file_handle*>(bytes.data());
        // On input this field is the room available; the call replaces it with the handle's real
        // length, which handle_key then uses.
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mount_id = 0;
        // Without AT_SYMLINK_FOLLOW a link is never followed.
        if (name_to_handle_at(AT_FDCWD, directory, handle, &mount_id, 0) == 0)
            known_handles_.insert(handle_key(*handle, bytes.data() + sizeof(file_handle)));
        return true;
    };
    std::string path = host_dir;
    each_directory(path, learning);
}

// Gives 0 or an errno, with failed_at set only on failure. Under fanotify the mark comes before
// the handles: events queued during the walk are filtered only when they are read, against the
// handles learned by then. Under inotify the first real error ends the walk, and the watches added
// so far stay.
int file_watch::watch_tree(const char* host_dir, std::string& failed_at) {
    if (backend_ == watch_backend::fanotify) {
        const int error = mark_file_system(host_dir);
        if (error != 0) failed_at = host_dir;
        if (error == 0) learn_handles(host_dir);
        return error;
    }
    int error = 0;
    auto watching = [&](const char* directory) {
        error = add_directory(directory);
        // One gone since it was listed is no fault: its parent's event tells of it.
        if (error == ENOENT || error == ENOTDIR) error = 0;
        if (error != 0) failed_at = directory;
        return error == 0;
    };
    std::string path = host_dir;
    each_directory(path, watching);
    return error;
}

const file_watch::watched_directory* file_watch::directory_of(int id) const {
    for (const watched_directory& d : directories_)
        if (d.id == id) return &d;
    return nullptr;
}

watch_wait file_watch::wait_for_events(int timeout_ms, bool (*interrupted)()) {
    return wait(timeout_ms, interrupted, true);
}

watch_wait file_watch::pause(int timeout_ms, bool (*interrupted)()) {
    return wait(timeout_ms, interrupted, false);
}

// Blocks the waking signals, asks `interrupted`, then lets ppoll unblock them in one step with its
// sleep. Were they left open, a signal landing between the question and the sleep would be handled
// and the sleep would still run its full time. Without `for_events` no descriptor is polled, so
// only the time or a signal ends the wait.
watch_wait file_watch::wait(int timeout_ms, bool (*interrupted)(), bool for_events) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int sig : waking_signals) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // A signal that came before the mask is seen here; one after it waits
    // for ppoll, which lets it in.
    if (interrupted()) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return watch_wait::interrupted;
    }
    // The waking signals are let in during the sleep even if the caller had them blocked.
    sigset_t inside = before;
    for (int sig : waking_signals) sigdelset(&inside, sig);
    pollfd ready = {.fd = fd_, .events = POLLIN, .revents = 0};
    // 2500 ms becomes 2 s and 500000000 ns; a negative timeout passes no limit at all.
    timespec limit = {.tv_sec = timeout_ms / 1000, .tv_nsec = (timeout_ms % 1000) * 1000000L};
    const int got = ppoll(&ready, for_events ? 1 : 0, timeout_ms < 0 ? nullptr : &limit, &inside);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (got < 0) return error == EINTR ? watch_wait::interrupted : watch_wait::failed;
    return got == 0 ? watch_wait::timeout : watch_wait::events;
}

// Reads until the queue is empty and then gives true; false means that a read failed for another
// reason.
bool file_watch::take_events(void (*on_event)(void*, const watch_event&), void* context) {
    return backend_ == watch_backend::inotify ? take_inotify(on_event, context)
                                              : take_fanotify(on_event, context);
}

bool file_watch::take_inotify(void (*on_event)(void*, const watch_event&), void* context) {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = read(fd_, buffer.data(), buffer.size());
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Tested before the directory lookup: an overflow carries the watch number -1, which
            // is also the id given below to entries whose watch has ended.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                on_event(context, {watch_change::overflow, "", ""});
                continue;
            }
            const watched_directory* directory = directory_of(event->wd);
            if ((event->mask & IN_IGNORED) != 0) {
                // The kernel has dropped this watch. The entry stays in the table with an id that
                // no live watch has.
                for (watched_directory& d : directories_)
                    if (d.id == event->wd) d.id = -1;
                continue;
            }
            if (directory == nullptr) continue;
            // An event about the watched directory itself carries no name and is reported with an
            // empty one.
            const char* name = event->len != 0 ? event->name : "";
            watch_change change = watch_change::entry;
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
                change = watch_change::directory_gone;
            else if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                change = watch_change::directory_new;
            // The path is copied: the callback may add watches, which moves the table.
            const std::string host = directory->host;
            on_event(context, {change, host.c_str(), name});
        }
    }
}

bool file_watch::take_fanotify(void (*on_event)(void*, const watch_event&), void* context) {
    alignas(fanotify_event_metadata) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = read(fd_, buffer.data(), buffer.size());
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        // A record's length need not keep the next one aligned: each part is copied out.
        for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= std::size_t(got);) {
            fanotify_event_metadata event;
            std::memcpy(&event, buffer.data() + at, sizeof(event));
            if (event.event_len < sizeof(event) || at + event.event_len > std::size_t(got)) break;
            const char* record = buffer.data() + at;
            at += event.event_len;
            if (event.fd >= 0) ::close(event.fd);
            if ((event.mask & FAN_Q_OVERFLOW) != 0) {
                on_event(context, {watch_change::overflow, "", ""});
                continue;
            }
            fanotify_event_info_fid info;
            const std::size_t info_at = sizeof(event);
            // A record holds the metadata, then an info header, the directory's handle and the
            // entry's name; one too short for the fixed parts is passed over.
            if (event.event_len < info_at + sizeof(info) + sizeof(file_handle)) continue;
            std::memcpy(&info, record + info_at, sizeof(info));
            if (info.hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME ||
                info_at + info.hdr.len > event.event_len)
                continue;
            const char* handle_bytes = record + info_at + offsetof(fanotify_event_info_fid, handle);
            file_handle header;
            std::memcpy(&header, handle_bytes, sizeof(header));
            // With an 8-byte handle, handle_length is 8 + 8 = 16 and the name starts 12 + 16 = 28
            // bytes into the info part.
            const std::size_t handle_length = sizeof(file_handle) + header.handle_bytes;
            const std::size_t name_at = offsetof(fanotify_event_info_fid, handle) + handle_length;
            if (handle_length > 256 || name_at >= info.hdr.len) continue;
            alignas(file_handle) std::array<char, 256> handle;
            std::memcpy(handle.data(), handle_bytes, handle_length);
            // The mark reports the whole file system, so events from directories outside the
            // learned trees are dropped here.
            if (known_handles_.count(handle_key(
                    header, reinterpret_cast<const unsigned char*>(handle.data() +
                                                                   sizeof(file_handle)))) == 0)
                continue;
            std::array<char, 256> name{};
            std::memcpy(name.data(), record + info_at + name_at,
                        std::min(name.size() - 1, std::size_t(info.hdr.len) - name_at));
            // The directory the event names, by its handle, from a marked
            // directory of its file system; none when it is gone.
            int directory = -1;
            // A handle has meaning only on its own file system, so each marked directory is tried
            // until one opens it.
            for (const watched_directory& d : directories_) {
                directory = open_by_handle_at(d.id, reinterpret_cast<file_handle*>(handle.data()),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (directory >= 0) break;
            }
            if (directory < 0) continue;
            std::array<char, 64> link;
            std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", directory);
            std::array<char, 4096> host;
            // The link tells the directory's path as it is now, so a directory renamed since the
            // event is reported under its new name. readlink adds no terminator, hence the byte
            // kept free.
            const ssize_t length = readlink(link.data(), host.data(), host.size() - 1);
            ::close(directory);
            if (length <= 0) continue;
            host[static_cast<std::size_t>(length)] = '\0';
            watch_change change = watch_change::entry;
            if ((event.mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) != 0)
                change = watch_change::directory_gone;
            else if ((event.mask & FAN_ONDIR) != 0 && (event.mask & (FAN_CREATE | FAN_MOVED_TO)))
                change = watch_change::directory_new;
            // fanotify names the directory itself "."; it becomes the empty name that the inotify
            // side gives.
            const char* entry = std::strcmp(name.data(), ".") == 0 ? "" : name.data();
            on_event(context, {change, host.data(), entry});
        }
    }
}

}  // namespace platform
