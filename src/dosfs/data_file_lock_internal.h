// The data file's lock, as the other open files see it (for dosfs/ alone).
#pragma once

namespace platform {

// Whether this process holds the data file's lock (dos_hold_data_file_lock).
bool data_file_lock_held();
// One more depth of the lock held, let go by dos_release_data_file_lock.
void deepen_data_file_lock();

}  // namespace platform
