// Reading files on worker threads, ahead of the run that uses them. A job
// has its file named by the caller (DOS path resolution may run on several
// threads at once), opens it as dos_open_for_measuring does (regular files
// only, no device ever opened, never waiting), reads it from its start up to
// the length it had when opened (or a limit) through a consumer, and closes
// it. Beyond resolution's caches and the known devices, which are locked,
// nothing a job does touches program-wide state, so jobs run beside the
// main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dosfs/dos_paths.h"
#include "dosfs/file_meta.h"

namespace platform {

// What a read ahead found. Anything but success is read again, when its turn
// comes, the ordinary way, so every error shows exactly as it always has.
struct read_ahead_result {
    bool ok = false;
    std::int64_t size = 0;             // the length when opened
    std::uint16_t date = 0, time = 0;  // the last-write time when opened
    bool close_failed = false;
    file_meta meta{};  // what the descriptor read told of the file when opened
};

// Called with each run of bytes read, in order; `bytes` null: a run of n
// zero bytes, a hole of the file, which is never read.
using byte_consumer = void (*)(void* context, const std::uint8_t* bytes, std::size_t n);
// For a file read in parts on several workers at once: each part's runs in
// order, the parts side by side; `offset` is where the run stands in the file.
using part_consumer = void (*)(void* context, int part, std::int64_t offset,
                               const std::uint8_t* bytes, std::size_t n);
constexpr int most_parts = 16;

// Called on the worker before the file is opened, to name it in `path`;
// `known_regular` when its directory listed it as a regular file. False
// leaves the job unread.
using file_namer = bool (*)(void* context, host_path& path, bool& known_regular);

// A file that no job reads, by device and inode: the data file a run writes
// is measured in its turn, after what the run wrote before it.
struct excluded_file {
    bool set = false;
    std::uint64_t device = 0, inode = 0;
};

// Called on the worker once the job's file is read whole (result.ok) and
// before the job is done: what the run makes of the measurement, made there.
using job_finisher = void (*)(void* context);

struct read_ahead_job {
    file_namer name_file = nullptr;
    void* name_context = nullptr;
    job_finisher finish = nullptr;
    void* finish_context = nullptr;
    excluded_file excluded{};
    excluded_file also_excluded{};       // the data file's companion
    excluded_file extension_excluded{};  // and the companion's extension file
    std::int64_t limit = -1;             // at most this many bytes in one read; -1: the whole file
    byte_consumer consume = nullptr;
    // Set, a whole file this large or larger is read in parts on several
    // workers; `parts` then says how many were read.
    part_consumer consume_part = nullptr;
    std::int64_t split_from = 0;
    int parts = 0;
    void* context = nullptr;
    read_ahead_result result;
    std::atomic<bool> done{false};
    // Set when the run stops while the file is read: it is left unmeasured.
    std::atomic<bool> cancelled{false};
};

// The workers of one run: no more than the open-file limit leaves room for,
// nor a limit on memory (what the run itself needs is kept out of it). A
// pool that cannot start all its threads, or have their buffers, runs with
// those it got; with none, every job is left to its turn. A worker that
// meets the open-file limit leaves its file to its turn and ends, and the run
// may ask for a worker's descriptor back (dos_open_for_measuring does, when it
// meets the limit): so no file is reported unreadable because of the pool.
class read_ahead_pool {
  public:
    explicit read_ahead_pool(int workers);
    // Drops the jobs not yet started and waits for those in hand, so no
    // file read ahead stays open.
    ~read_ahead_pool();
    read_ahead_pool(const read_ahead_pool&) = delete;
    read_ahead_pool& operator=(const read_ahead_pool&) = delete;

    // Queues a job; the workers start on what is queued at the next wake().
    // A job `first_in_line` is started before those already queued.
    void submit(read_ahead_job& job, bool first_in_line = false);
    void wake();
    // Waits until the job is done (or was dropped), keeping the screen live.
    // False when a stop request (Escape, or a request to end the program)
    // came meanwhile: the job is then left unmeasured, its file closed.
    bool wait(read_ahead_job& job);
    // The workers running now.
    int workers() const { return live_.load(); }

  private:
    struct part_task {
        read_ahead_job* job = nullptr;
        int fd = -1, part = 0;
        bool holes = false;
        std::int64_t from = 0, to = 0;
        bool ok = true;
        std::atomic<bool> done{false};
    };
    void work(std::vector<std::uint8_t>& buffer);
    // Ends this worker (the mutex held): the pool shrinks by one.
    void retire();
    bool give_back_descriptor();
    static bool give_back_descriptor(void* pool);
    void read_whole(read_ahead_job& job, int fd, bool holes, std::vector<std::uint8_t>& buffer);
    void read_part(part_task& task, std::vector<std::uint8_t>& buffer);
    std::deque<part_task*> parts_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_, parts_done_, retired_;
    std::deque<read_ahead_job*> queue_;
    bool stopping_ = false;
    std::atomic<int> sleeping_{0};  // workers waiting for work; changed with the mutex held
    // Workers wake the run only while it waits: most files are measured
    // before their turn comes, and a wake-up per file would cost more.
    std::atomic<bool> run_waiting_{false};
    // Set when the run ends: a file being read ahead is dropped at once.
    std::atomic<bool> dropping_{false};
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::thread> threads_;
    std::atomic<int> live_{0};  // workers not ended; changed with the mutex held
    int retiring_ = 0;          // workers asked to end
};

// How many workers measure ahead: SUMWATCH_WORKERS when it is set (1 runs
// every file in turn, as without workers), else the processors the machine
// has, at most 16.
int read_ahead_workers();
// Fixes the number of workers (tests choose it); 0 goes back to the above.
void set_read_ahead_workers(int workers);
// The size from which one file is read in parts on several workers (16 MiB;
// tests choose smaller, 4 KiB at least); 0 goes back to the default. Each
// part is at least half of it.
std::int64_t read_ahead_split_size();
void set_read_ahead_split_size(std::int64_t bytes);

}  // namespace platform
