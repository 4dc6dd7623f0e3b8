/*
 * Reads files on worker threads while the caller goes on with other work. The caller submits jobs,
 * calls wake() and later waits for a job; a worker takes the oldest one from the queue, hands its
 * bytes to the job's consume function chunk by chunk and marks it done. The queue is shared under
 * the mutex and holds pointers, so a job must stay in place until it is done.
 */
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/dos_files.h"
#include "platform/host_fs.h"

namespace platform {
namespace {

// Small enough that each read and its fold stay in the core's own cache.
constexpr std::size_t chunk_size = 128 << 10;

// `stopping`: the run has ended, and what is being read ahead is dropped.
void read_one(read_ahead_job& job, std::vector<std::uint8_t>& buffer,
              const std::atomic<bool>& stopping) {
    read_ahead_result& r = job.result;
    struct stat info;
    // A device, FIFO or socket is never opened: stat first, as the ordinary
    // open does, unless the directory listed a regular file.
    if (!job.known_regular && (stat(job.path.data(), &info) != 0 || !S_ISREG(info.st_mode))) return;
    const int fd = ::open(job.path.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    // The open descriptor is checked too, since the path may have come to name something else
    // after stat, or known_regular skipped that check.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        on_pseudo_filesystem(job.path.data(), info.st_dev)) {
        ::close(fd);
        return;
    }
    r.size = info.st_size;
    dos_time_words(info.st_mtim.tv_sec, r.date, r.time);
    // A negative limit means the whole file: with full reads, 300000 bytes come as 131072, 131072
    // and 37856.
    std::int64_t left = job.limit >= 0 ? std::min<std::int64_t>(job.limit, r.size) : r.size;
    bool read_ok = true;
    while (left > 0) {
        if (stopping) {
            read_ok = false;
            break;
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk_size)));
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read_ok = false;
            break;
        }
        if (got == 0) break;
        job.consume(job.context, buffer.data(), static_cast<std::size_t>(got));
        left -= got;
        if (job.limit >= 0) break;  // a limited read is one read, as the quick check's is
    }
    r.close_failed = ::close(fd) != 0;
    r.ok = read_ok;
}

}  // namespace

read_ahead_pool::read_ahead_pool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

read_ahead_pool::~read_ahead_pool() {
    // Raised before the queue is dealt with, so a worker in the middle of a file stops before its
    // next chunk and join() need not wait for the rest.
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

void read_ahead_pool::submit(read_ahead_job& job) {
    job.done = false;
    job.result = {};
    const std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(&job);
}

void read_ahead_pool::wake() {
    wake_.notify_all();
}

void read_ahead_pool::wait(read_ahead_job& job) {
    if (job.done.load()) return;
    // Raised before done is tested again, while a worker sets done before it looks at this flag,
    // so one of the two sees the other and the wait cannot sleep on.
    run_waiting_ = true;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        finished_.wait(hold, [&job] { return job.done.load(); });
    }
    run_waiting_ = false;
}

void read_ahead_pool::work() {
    std::vector<std::uint8_t> buffer(chunk_size);
    for (;;) {
        read_ahead_job* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        read_one(*job, buffer, dropping_);
        job->done = true;
        if (run_waiting_) {
            // With the mutex held, the notify cannot fall between the waiter's test of done and
            // its going to sleep.
            const std::lock_guard<std::mutex> hold(mutex_);
            finished_.notify_all();
        }
    }
}

namespace {
int chosen_workers = 0;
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
    // hardware_concurrency() returns 0 when the count is not known; the clamp makes that one
    // worker, and 32 cores give 16.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

}  // namespace platform
