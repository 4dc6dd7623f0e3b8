#include "dosfs/measured_files.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "dosfs/dos_errors.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_paths.h"
#include "dosfs/file_calls.h"
#include "dosfs/file_holes.h"
#include "dosfs/file_meta.h"
#include "dosfs/host_fs.h"
#include "dosfs/measured_files_internal.h"
#include "dosfs/write_batch.h"
#include "dosfs/write_batch_internal.h"

namespace platform {

namespace {

using dos_failure::fail;
using dos_failure::fail_host;
using dos_failure::gone;

std::array<open_snapshot, 64> snapshots;

}  // namespace

open_snapshot* snapshot_of(int fd) {
    for (open_snapshot& s : snapshots)
        if (s.fd == fd && fd >= 0) return &s;
    return nullptr;
}

namespace {

void keep_snapshot(int fd, const struct stat& info, const file_meta& meta) {
    // A handle the kernel gave out again takes its old place.
    open_snapshot* free_one = snapshot_of(fd);
    for (open_snapshot& s : snapshots)
        if (free_one == nullptr && s.fd < 0) free_one = &s;
    // More open at once than there is room for: they are asked of the file itself.
    if (free_one != nullptr)
        *free_one = {fd, true, info.st_size, info.st_mtim, may_have_holes(info), meta};
}

int open_for_measuring(const char* dos_path, int& handle, bool retry) {
    host_path host;
    unsigned char type = DT_UNKNOWN;
    if (const int error = resolve_dos_path(dos_path, host, &type)) return fail(error);
    const bool listed_regular = type == listed_regular_file;
    struct stat info;
    file_meta meta;
    // Reached by handle and looked at before it is opened to be read: a
    // directory, device, FIFO or socket is refused unopened, so nothing
    // waits on it and no device sees an open, even one swapped in meanwhile.
    int fd = open_host_for_measuring(host.data(), info, &meta, listed_regular);
    if (fd >= 0 && written_in_batch(info)) {
        // The data file (or its companion) measured in a batch is measured
        // as the batch has made it, whenever its durable points come: once
        // they are written, it is opened again.
        // (A failure is the run's to find, at its next look at what was settled.)
        ::close(fd);
        dos_durable_point();
        fd = open_host_for_measuring(host.data(), info, &meta, listed_regular);
    }
    if (fd < 0) {
        // A name its directory's listing gave that is gone when opened: what
        // resolution remembered may be out of date. One the listing (read
        // for this resolution, or checked in this look) does not hold is
        // missing, and looking again would only say so again.
        if (retry && gone(errno) && type != DT_UNKNOWN) return -2;
        return fail_host();
    }
    // A special entry's device is the one its directory is on: what a link
    // of it leads to is never read.
    if (meta.special == entry_kind::unknown && on_pseudo_filesystem(host.data(), info.st_dev)) {
        ::close(fd);
        return fail(dos_eacces);
    }
    keep_snapshot(fd, info, meta);
    handle = fd;
    return 0;
}

int open_resolving_again(const char* dos_path, int& handle) {
    const int result = open_for_measuring(dos_path, handle, true);
    if (result != -2) return result;
    // What path resolution remembered may be out of date: look again.
    forget_path_caches();
    return open_for_measuring(dos_path, handle, false);
}

descriptor_reclaimer reclaimer = nullptr;
void* reclaimer_context = nullptr;

}  // namespace

void set_descriptor_reclaimer(descriptor_reclaimer reclaim, void* context) {
    reclaimer = reclaim;
    reclaimer_context = context;
}

int dos_open_for_measuring(const char* dos_path, int& handle) {
    handle = -1;
    return file_calls().open_for_measuring(dos_path, handle);
}

int real_calls::open_for_measuring(const char* dos_path, int& handle) {
    for (;;) {
        const int result = open_resolving_again(dos_path, handle);
        // The limit met while workers hold files says nothing of this one:
        // one of them gives its descriptor back, until none is left.
        if (result == 0 || dos_errno != dos_emfile || reclaimer == nullptr) return result;
        // The last worker may have ended since the open failed, giving its
        // descriptors back unasked: the file is tried once more with none.
        if (!reclaimer(reclaimer_context)) return open_resolving_again(dos_path, handle);
    }
}

int dos_file_meta(int handle, file_meta& meta) {
    const open_snapshot* s = snapshot_of(handle);
    if (s == nullptr || !s->meta.known) return -1;
    meta = s->meta;
    return 0;
}

int dos_data_run(int handle, std::int64_t length, std::int64_t& hole, std::int64_t& data) {
    hole = 0;
    data = length;
    // A file with every block of its length in place has no hole to look for.
    if (const open_snapshot* s = snapshot_of(handle); s != nullptr && !s->holes) return 0;
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0 || next_data_run(handle, at, length, hole, data) != 0) return fail_host();
    // Looking for the holes moved the position: it goes on after this one.
    if (lseek(handle, at + hole, SEEK_SET) < 0) return fail_host();
    return 0;
}

namespace {
std::atomic<measured_block_hook> block_hook{nullptr};
}

void set_measured_block_hook(measured_block_hook hook) {
    block_hook = hook;
}

void after_measured_block() {
    if (const measured_block_hook hook = block_hook.load()) hook();
}

namespace {
std::atomic<measured_run_hook> run_hook{nullptr};
}

void set_measured_run_hook(measured_run_hook hook) {
    run_hook = hook;
}

void after_measured_run(std::uint64_t bytes) {
    if (const measured_run_hook hook = run_hook.load()) hook(bytes);
}

}  // namespace platform
