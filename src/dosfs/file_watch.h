// The kernel's notices of changes under a set of directories: inotify on
// each directory (a watch each, counted against the host's limit), or
// fanotify with one mark on each file system (root). The caller owns the
// watch; events come back as the host path of the directory and the name
// in it, so that the layers above map them to their records.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

enum class watch_backend { inotify, fanotify };

// What an event says happened to an entry of a watched directory.
enum class watch_change {
    entry,           // written and closed, attributes, created, removed, renamed
    directory_new,   // a subdirectory appeared: it needs watches of its own
    directory_gone,  // a watched directory itself was removed or renamed away
    overflow,        // the kernel dropped events: only a full check tells what changed
};

struct watch_event {
    watch_change change;
    const char* directory;  // host path; "" for an overflow
    const char* name;       // the entry's name in it; "" for the directory itself
};

// Why wait_for_events returned.
enum class watch_wait { events, timeout, interrupted, failed };

class file_watch {
  public:
    file_watch() = default;
    file_watch(const file_watch&) = delete;
    file_watch& operator=(const file_watch&) = delete;
    ~file_watch() { close(); }

    // Opens the kernel's notice queue: 0, or the host's errno (EPERM for
    // fanotify without root, ENOSYS where the kernel lacks it).
    int open(watch_backend backend);
    void close();
    watch_backend backend() const { return backend_; }

    // The directories of the tree under `host_dir` (itself included),
    // without following links: what inotify needs a watch for. `limit`
    // stops the count early.
    static std::size_t count_directories(const char* host_dir, std::size_t limit);
    // fs.inotify.max_user_watches; 0 when it cannot be read.
    static std::size_t inotify_watch_limit();

    // Watches the tree under `host_dir`: each directory (inotify), or the
    // file system that holds it (fanotify, once per file system). 0, or the
    // host's errno of the first watch that could not be set (ENOSPC: the
    // watch limit), with `failed_at` its directory.
    int watch_tree(const char* host_dir, std::string& failed_at);
    // Directories watched (inotify), or file systems marked (fanotify).
    std::size_t watched() const { return directories_.size(); }
    // fanotify: the directories under the trees, known by their handles.
    std::size_t known_directories() const { return known_handles_.size(); }

    // Waits at most `timeout_ms` (-1: no limit) for events, or until a
    // signal arrives while `interrupted` says true. The end signals are let
    // in only inside the wait, so one that arrives just before it still
    // ends it at once.
    watch_wait wait_for_events(int timeout_ms, bool (*interrupted)());
    // Waits `timeout_ms` for a signal alone, leaving events to queue: the
    // kernel folds a run of events for one file into one meanwhile.
    watch_wait pause(int timeout_ms, bool (*interrupted)());
    // Hands each event queued to `on_event`; false when the queue could not be read.
    bool take_events(void (*on_event)(void* context, const watch_event& event), void* context);

  private:
    struct watched_directory {
        int id = -1;  // the watch descriptor (inotify), or -1 once let go
        std::string host;
        unsigned long long device = 0;  // fanotify: the file system marked
    };
    watch_wait wait(int timeout_ms, bool (*interrupted)(), bool for_events);
    int add_directory(const char* host_dir);
    int mark_file_system(const char* host_dir);
    void learn_handles(const char* host_dir);
    bool take_inotify(void (*on_event)(void*, const watch_event&), void* context);
    bool take_fanotify(void (*on_event)(void*, const watch_event&), void* context);
    const watched_directory* directory_of(int id) const;
    int fd_ = -1;
    watch_backend backend_ = watch_backend::inotify;
    std::vector<watched_directory> directories_;
    // fanotify tells of every directory of a file system: an event whose
    // directory is none of these costs a look-up and nothing else.
    std::unordered_set<std::string> known_handles_;
};

}  // namespace platform
