// The DOS file services on the host, all at once: each header below is one
// of them (the drives and DOS path forms are dos_paths.h). A caller that
// uses only some of them includes those.
#pragma once

#include "dosfs/data_file_lock.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_time.h"
#include "dosfs/fault_injection.h"
#include "dosfs/file_identity.h"
#include "dosfs/file_meta.h"
#include "dosfs/measured_files.h"
#include "dosfs/named_entries.h"
#include "dosfs/own_executable.h"
#include "dosfs/process_start.h"
#include "dosfs/write_batch.h"
