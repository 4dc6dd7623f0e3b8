#include "dosfs/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "dosfs/dos_paths.h"
#include "dosfs/dos_time.h"
#include "dosfs/file_calls.h"
#include "dosfs/file_holes.h"
#include "dosfs/host_fs.h"
#include "dosfs/measured_files.h"
#include "dosfs/wait_hooks.h"

namespace platform {
namespace {

// Small enough that each read and its fold stay in the core's own cache.
constexpr std::size_t chunk_size = 128 << 10;

// About 20 microseconds of looking again before a thread sleeps.
constexpr int spins_before_sleeping = 2000;

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Opens the job's file as the ordinary open does: the descriptor, or -1
// (errno says why, when the open failed). `holes` when it may hold holes.
int open_regular(read_ahead_job& job, host_path& path, bool& holes) {
    bool known_regular = false;
    struct stat info;
    int fd = -1;
    try {
        if (!job.name_file(job.name_context, path, known_regular)) return -1;
        // A device, FIFO or socket is never opened: reached by handle and
        // looked at first, as the ordinary open does, whatever the listing said.
        fd = file_calls().open_ahead(path.data(), info, &job.result.meta, known_regular);
    } catch (const std::bad_alloc&) {
        // No memory on this worker to find the file: it is left to its turn.
        errno = ENOMEM;
        return -1;
    }
    if (fd < 0) return -1;
    const auto excluded = [&job](const struct stat& info) {
        for (const excluded_file* e : {&job.excluded, &job.also_excluded, &job.extension_excluded})
            if (e->set && static_cast<std::uint64_t>(info.st_dev) == e->device &&
                static_cast<std::uint64_t>(info.st_ino) == e->inode)
                return true;
        return false;
    };
    // (a special entry's device is its directory's: what it leads to is never read)
    if (excluded(info) || (job.result.meta.special == entry_kind::unknown &&
                           on_pseudo_filesystem(path.data(), info.st_dev))) {
        file_calls().close_ahead(fd);
        return -1;
    }
    job.result.size = info.st_size;
    holes = may_have_holes(info);
    dos_time_words(info.st_mtim.tv_sec, job.result.date, job.result.time);
    return fd;
}

// A stop request ends every read in hand within one chunk, or one span of a
// hole.
bool stop_reading(const read_ahead_job& job, const std::atomic<bool>& dropping) {
    return dropping || job.cancelled || current_wait_hooks().end_requested();
}

// Reads from `offset` up to `to` (or the end), each run to `take` (a hole
// as a run of zeros with no bytes, never read): false when a read failed or
// the run ended meanwhile.
template <typename Take>
bool read_range(const read_ahead_job& job, int fd, std::int64_t offset, std::int64_t to, bool holes,
                std::vector<std::uint8_t>& buffer, const std::atomic<bool>& dropping, Take take) {
    const bool once = job.limit >= 0;  // a limited read is one read, as the quick check's is
    holes = holes && !once;
    std::int64_t data_end = holes ? offset : to;  // where the run of data in hand ends
    while (offset < to) {
        if (stop_reading(job, dropping)) return false;
        if (offset == data_end) {
            std::int64_t hole = 0, data = 0;
            if (next_data_run(fd, offset, to - offset, hole, data) != 0) return false;
            if (hole == 0 && data == 0) break;
            // A hole costs a digest what read bytes cost: a span at a time.
            for (const std::int64_t hole_end = offset + hole; offset < hole_end;) {
                if (stop_reading(job, dropping)) return false;
                const std::int64_t span = std::min(hole_end - offset, stop_check_span);
                take(offset, nullptr, static_cast<std::size_t>(span));
                after_measured_run(static_cast<std::uint64_t>(span));
                offset += span;
            }
            data_end = offset + data;
            continue;
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(data_end - offset, static_cast<std::int64_t>(chunk_size)));
        const ssize_t got = file_calls().read_ahead(fd, buffer.data(), want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        take(offset, buffer.data(), static_cast<std::size_t>(got));
        after_measured_run(static_cast<std::uint64_t>(got));
        offset += got;
        after_measured_block();
        if (once) break;
    }
    return true;
}

// How many workers the open-file limit leaves room for: each may hold a file
// and a directory being listed, and the run keeps a few for its own opens.
int workers_the_limit_allows(int asked) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 4096)
        return asked;
    DIR* open_now = opendir("/proc/self/fd");
    if (open_now == nullptr) return asked;
    int in_use = -3;  // ".", ".." and the listing's own descriptor
    while (readdir(open_now) != nullptr) ++in_use;
    closedir(open_now);
    constexpr int kept_for_the_run = 8;
    const int room = static_cast<int>(limit.rlim_cur) - in_use - kept_for_the_run;
    return std::clamp(room / 2, 0, asked);
}

// Kibibytes of what `field` of /proc/self/status counts ("VmSize:" the
// address space, "VmData:" the data and stacks); -1 when it cannot be told.
std::int64_t kib_in_use(const char* field) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::array<char, 8192> text{};
    std::size_t length = 0;
    while (length + 1 < text.size()) {
        const ssize_t got = ::read(fd, text.data() + length, text.size() - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const char* line = std::strstr(text.data(), field);
    if (line == nullptr) return -1;
    char* end = nullptr;
    const long long kib = std::strtoll(line + std::strlen(field), &end, 10);
    return end == line + std::strlen(field) ? -1 : kib;
}

// What one worker takes of the address space: its thread's stack, the heap
// the C library gives each thread that allocates (64 MiB of addresses
// reserved at once), and its buffer.
std::int64_t memory_of_a_worker() {
    std::size_t stack = 8 << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        if (pthread_attr_getstacksize(&attributes, &stack) != 0) stack = 8 << 20;
        pthread_attr_destroy(&attributes);
    }
    constexpr std::int64_t heap_of_a_thread = 64 << 20;
    return static_cast<std::int64_t>(stack) + heap_of_a_thread +
           static_cast<std::int64_t>(chunk_size);
}

// How many workers a limit on memory (`ulimit -v`, `ulimit -d`) leaves room
// for, beside what the run itself goes on to take: a worker the run's own
// allocations then could not have would end the run in the middle of its
// writes.
int workers_the_memory_allows(int asked) {
    constexpr struct {
        int resource;
        const char* counted_in;
    } limits[] = {{RLIMIT_AS, "VmSize:"}, {RLIMIT_DATA, "VmData:"}};
    constexpr std::int64_t kept_for_the_run = 32 << 20;
    int allowed = asked;
    for (const auto& l : limits) {
        struct rlimit limit;
        if (getrlimit(l.resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
        const std::int64_t in_use = kib_in_use(l.counted_in);
        if (in_use < 0) return 0;  // a limit whose room cannot be told: no worker
        const std::int64_t room =
            static_cast<std::int64_t>(limit.rlim_cur) - in_use * 1024 - kept_for_the_run;
        allowed =
            static_cast<int>(std::clamp<std::int64_t>(room / memory_of_a_worker(), 0, allowed));
    }
    return allowed;
}

// Signals go to the run's own thread, which acts on them; a worker never
// takes one.
void block_signals_for_workers(sigset_t& old) {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGCHLD})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
}

}  // namespace

void read_ahead_pool::read_whole(read_ahead_job& job, int fd, bool holes,
                                 std::vector<std::uint8_t>& buffer) {
    read_ahead_result& r = job.result;
    const std::int64_t size = r.size;
    const int parts =
        job.consume_part == nullptr || job.limit >= 0 || size < job.split_from
            ? 1
            : static_cast<int>(std::min<std::int64_t>(
                  {most_parts, std::max(1, live_.load()), size / (job.split_from / 2)}));
    if (parts <= 1) {
        const std::int64_t to = job.limit >= 0 ? std::min(job.limit, size) : size;
        r.ok = read_range(job, fd, 0, to, holes, buffer, dropping_,
                          [&job](std::int64_t, const std::uint8_t* bytes, std::size_t n) {
                              job.consume(job.context, bytes, n);
                          });
        return;
    }
    // Read in parts side by side; this worker takes the parts nobody else has.
    std::array<part_task, most_parts> tasks;
    const std::int64_t step = size / parts;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (int p = 0; p < parts; ++p) {
            tasks[p].job = &job;
            tasks[p].fd = fd;
            tasks[p].holes = holes;
            tasks[p].part = p;
            tasks[p].from = p * step;
            tasks[p].to = p + 1 == parts ? size : (p + 1) * step;
            if (p > 0) parts_.push_back(&tasks[p]);
        }
    }
    wake_.notify_all();
    read_part(tasks[0], buffer);
    for (;;) {
        part_task* mine = nullptr;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            for (auto it = parts_.begin(); it != parts_.end(); ++it) {
                if ((*it)->job != &job) continue;
                mine = *it;
                parts_.erase(it);
                break;
            }
        }
        if (mine == nullptr) break;
        read_part(*mine, buffer);
    }
    std::unique_lock<std::mutex> hold(mutex_);
    parts_done_.wait(hold, [&] {
        for (int p = 0; p < parts; ++p)
            if (!tasks[p].done) return false;
        return true;
    });
    r.ok = true;
    for (int p = 0; p < parts; ++p) r.ok = r.ok && tasks[p].ok;
    job.parts = parts;
}

void read_ahead_pool::read_part(part_task& task, std::vector<std::uint8_t>& buffer) {
    read_ahead_job& job = *task.job;
    task.ok = read_range(job, task.fd, task.from, task.to, task.holes, buffer, dropping_,
                         [&](std::int64_t offset, const std::uint8_t* bytes, std::size_t n) {
                             job.consume_part(job.context, task.part, offset, bytes, n);
                         });
    const std::lock_guard<std::mutex> hold(mutex_);
    task.done = true;
    parts_done_.notify_all();
}

read_ahead_pool::read_ahead_pool(int asked) {
    const int workers = std::min(workers_the_limit_allows(asked), workers_the_memory_allows(asked));
    sigset_t old;
    block_signals_for_workers(old);
    try {
        buffers_.reserve(static_cast<std::size_t>(workers));
        threads_.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            buffers_.emplace_back(chunk_size);
            std::vector<std::uint8_t>& buffer = buffers_.back();
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                ++live_;
            }
            // The thread's own state is allocated too: no room for it is a
            // thread not started, never a worker counted that does not run.
            bool started = true;
            try {
                threads_.emplace_back([this, &buffer] { work(buffer); });
            } catch (const std::system_error&) {
                started = false;
            } catch (const std::bad_alloc&) {
                started = false;
            }
            if (!started) {
                const std::lock_guard<std::mutex> hold(mutex_);
                --live_;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // No room for another worker's buffer: the pool runs with those it has.
    }
    // A thread that cannot be started (a limit on processes or on memory)
    // leaves the pool with the workers it got; with none, every file is
    // measured in its turn.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    set_descriptor_reclaimer(&read_ahead_pool::give_back_descriptor, this);
}

read_ahead_pool::~read_ahead_pool() {
    set_descriptor_reclaimer(nullptr, nullptr);
    dropping_ = true;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        for (read_ahead_job* job : queue_) job->done = true;  // dropped, never opened
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void read_ahead_pool::submit(read_ahead_job& job, bool first_in_line) {
    job.done = false;
    job.cancelled = false;
    job.result = {};
    const std::lock_guard<std::mutex> hold(mutex_);
    if (live_ == 0) {
        job.done = true;  // no worker: measured in its turn
    } else if (first_in_line) {
        queue_.push_front(&job);
    } else {
        queue_.push_back(&job);
    }
}

void read_ahead_pool::wake() {
    // A worker counts itself sleeping with the mutex held, after finding the
    // queue empty, so one that missed the jobs just queued is counted here.
    if (sleeping_.load() > 0) wake_.notify_one();
}

bool read_ahead_pool::wait(read_ahead_job& job) {
    // A small file takes a worker a few microseconds, less than being woken
    // costs the run: look again for a while before sleeping.
    for (int i = 0; i < spins_before_sleeping; ++i) {
        if (job.done.load()) return true;
        pause_briefly();
    }
    // A large file: the screen stays live, and a stop request ends the wait
    // within the file (the worker leaves it within a chunk).
    constexpr auto look_every = std::chrono::milliseconds(20);
    const wait_hooks& hooks = current_wait_hooks();
    hooks.before_waiting();
    run_waiting_ = true;
    bool stopped = false;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!finished_.wait_for(hold, look_every, [&job] { return job.done.load(); })) {
            hold.unlock();
            hooks.keep_responsive();
            stopped = hooks.stop_requested();
            hold.lock();
            if (!stopped) continue;
            job.cancelled = true;
            const auto queued = std::find(queue_.begin(), queue_.end(), &job);
            if (queued != queue_.end()) {
                queue_.erase(queued);
                job.done = true;
            }
            finished_.wait(hold, [&job] { return job.done.load(); });
            break;
        }
    }
    run_waiting_ = false;
    return !stopped;
}

void read_ahead_pool::retire() {
    --live_;
    retired_.notify_all();
    if (live_ > 0) return;
    // The last worker: what is queued is measured in its turn.
    for (read_ahead_job* job : queue_) job->done = true;
    queue_.clear();
    finished_.notify_all();
}

bool read_ahead_pool::give_back_descriptor(void* pool) {
    return static_cast<read_ahead_pool*>(pool)->give_back_descriptor();
}

bool read_ahead_pool::give_back_descriptor() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (live_ <= 0) return false;  // every descriptor the workers had is back
    const int before = live_;
    // A worker asked to end before may still hold its file (another one
    // ending on its own answered that request): wait for it, ask no more.
    if (live_ - retiring_ > 0) {
        ++retiring_;
        wake_.notify_all();
    }
    // The worker ends once its file is closed.
    retired_.wait(hold, [&] { return live_ < before; });
    return true;
}

void read_ahead_pool::work(std::vector<std::uint8_t>& buffer) {
    // Named, so a profile or `top -H` tells the workers from the run.
    pthread_setname_np(pthread_self(), "sumwatch-read");
    host_path path{};
    for (;;) {
        read_ahead_job* job = nullptr;
        part_task* part = nullptr;
        bool wake_next = false;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            while (!stopping_ && queue_.empty() && parts_.empty() && retiring_ == 0) {
                ++sleeping_;
                wake_.wait(hold);
                --sleeping_;
            }
            // Parts of a file already open come first: a worker waits for them.
            if (!parts_.empty()) {
                part = parts_.front();
                parts_.pop_front();
            } else if (retiring_ > 0 && !stopping_) {
                --retiring_;
                retire();
                return;
            } else if (!queue_.empty() && !stopping_) {
                job = queue_.front();
                queue_.pop_front();
                // The run wakes one worker a batch; each wakes the next while
                // work is left, so the run never pays for waking them all.
                wake_next = !queue_.empty() && sleeping_ > 0;
            } else {
                return;
            }
        }
        if (wake_next) wake_.notify_one();
        if (part != nullptr) {
            read_part(*part, buffer);
            continue;
        }
        bool holes = false;
        const int fd = open_regular(*job, path, holes);
        // The open-file limit: the file waits for its turn, and this worker
        // ends, so the run and the other workers have the descriptors.
        const bool out_of_descriptors = fd < 0 && (errno == EMFILE || errno == ENFILE);
        if (fd >= 0) {
            read_whole(*job, fd, holes, buffer);
            job->result.close_failed = file_calls().close_ahead(fd) != 0;
            if (job->result.ok && job->finish != nullptr) {
                try {
                    job->finish(job->finish_context);
                } catch (const std::bad_alloc&) {
                    // No memory here for what the run makes of it: it is
                    // measured again in its turn.
                    job->result.ok = false;
                }
            }
        }
        if (out_of_descriptors) {
            const std::lock_guard<std::mutex> hold(mutex_);
            job->done = true;
            finished_.notify_all();
            retire();
            return;
        }
        job->done = true;
        if (run_waiting_) {
            const std::lock_guard<std::mutex> hold(mutex_);
            finished_.notify_all();
        }
    }
}

namespace {
int chosen_workers = 0;
constexpr std::int64_t default_split_size = 16 << 20;
std::int64_t chosen_split_size = 0;
}  // namespace

std::int64_t read_ahead_split_size() {
    return chosen_split_size > 0 ? chosen_split_size : default_split_size;
}

void set_read_ahead_split_size(std::int64_t bytes) {
    // Each part is at least half of it: the first part holds the whole first
    // block, which the quick checksum and CRC3 are taken from.
    chosen_split_size = bytes > 0 ? std::max<std::int64_t>(bytes, 4096) : 0;
}

void set_read_ahead_workers(int workers) {
    chosen_workers = workers;
}

int read_ahead_workers() {
    if (chosen_workers > 0) return chosen_workers;
    if (const char* given = std::getenv("SUMWATCH_WORKERS")) {
        const int n = std::atoi(given);
        if (n >= 1) return std::min(n, 64);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

}  // namespace platform
