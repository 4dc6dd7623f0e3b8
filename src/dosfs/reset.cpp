#include "dosfs/reset.h"

#include "dosfs/data_file_lock.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_search.h"
#include "dosfs/fault_injection.h"
#include "dosfs/read_ahead.h"
#include "dosfs/write_batch.h"

namespace platform {

void reset_platform() {
    clear_faults();
    reset_write_batch();
    reset_data_file_lock();
    set_lock_wait_notice(nullptr);
    set_read_ahead_workers(0);
    set_read_ahead_split_size(0);
    reload_drive_map();  // which forgets what resolution and the search remember
}

}  // namespace platform
