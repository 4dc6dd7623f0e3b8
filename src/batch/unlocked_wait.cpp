/*
 * Waits for a key with the data file's lock let go, then judges from the file's identity before
 * and after whether the caller can read on. A caller passes the outcome to run_stops first, and
 * when that is true prints the text of why_run_stops. The handle stays open throughout; only the
 * lock is given up.
 */
#include "batch/unlocked_wait.h"

#include "crcfile/data_file.h"
#include "dosfs/data_handles.h"
#include "dosfs/dir_handles.h"
#include "dosfs/dos_io.h"
#include "dosfs/file_identity.h"
#include "dosfs/named_entries.h"
#include "report/report.h"
#include "screen/message.h"

namespace batch {

after_wait wait_unlocked(const crcfile::data_file& data, std::int64_t resume_at,
                         screen::key_value& key) {
    const int handle = data.crc_file_handle;
    if (report::active_report_sink() != nullptr) {
        key = screen::press_any_key();
        return after_wait::same;
    }
    // While the user reads, files may change: the run looks at each
    // directory again after the wait.
    const struct new_look_after {
        // Runs at every return below, the one for a file that is not open included.
        ~new_look_after() { platform::begin_new_look(); }
    } look_again;
    if (handle < 0) {
        key = screen::press_any_key();
        return after_wait::same;
    }
    platform::file_identity before{};
    const bool known = platform::dos_file_identity(handle, before) == 0;
    // The identity is read while the lock is still held; read later, it could already include
    // another program's write, which would then pass as same.
    platform::dos_let_lock_go(handle);
    key = screen::press_any_key();
    if (platform::dos_take_lock_again(handle, data.crc_data_path.data()) != 0)
        return after_wait::not_taken;
    platform::file_identity now{}, named{};
    // The handle stays on the old file even when its name goes to another, so the path is looked
    // up separately.
    if (!known || platform::dos_file_identity(handle, now) != 0 ||
        platform::dos_path_identity(data.crc_data_path.data(), named) != 0 ||
        named.device != now.device || named.inode != now.inode || now.device != before.device ||
        now.inode != before.inode)
        return after_wait::replaced;
    if (now == before) return after_wait::same;
    // With resume_at 640, a size of 639 is cut_short and 640 is changed.
    if (now.size < resume_at) return after_wait::cut_short;
    return after_wait::changed;
}

bool wait_lets_lock_go(const crcfile::data_file& data) {
    // Must mirror the two early returns of wait_unlocked.
    return report::active_report_sink() == nullptr && data.crc_file_handle >= 0;
}

bool run_stops(after_wait outcome) {
    return outcome == after_wait::replaced || outcome == after_wait::cut_short ||
           outcome == after_wait::not_taken;
}

const char* why_run_stops(after_wait outcome) {
    switch (outcome) {
        case after_wait::replaced:
            return "replaced or removed during a wait; the run stops here";
        case after_wait::cut_short:
            return "cut short during a wait; the run stops here";
        case after_wait::not_taken:
            return "its lock not had again after a wait; the run stops here";
        default:
            return "";
    }
}

}  // namespace batch
