// --watch: --changes once, then again each time the kernel tells of a
// change under the configuration's masks, each change reported once; it
// never records or accepts anything.
#pragma once

#include <array>

#include "batch/program_state.h"
#include "dosfs/dos_paths.h"
#include "driver/report_writers.h"

namespace driver {

// What the watch needs of the command line that runs it.
struct watch_setup {
    // --changes into `sink`: T, then the masks walked for new files.
    void (*check)(batch::program_state& program, command_sink& sink);
    // The configuration read again (SIGHUP): false, once told why, when it cannot be.
    bool (*reload)();
    // The configured mask `index` as a DOS mask; false when there is none.
    bool (*mask)(int index, std::array<char, platform::host_path_max>& dos_mask);
};

// The watch's own options (--full-every, --watch-with) at argv[i]: 1 when
// it was one (i moves past its value), 0 when it is none, -1 when its value
// is wrong (`why` says so).
int take_watch_option(int argc, const char* const* argv, int& i, const char*& why);

// Runs until a request to end the run; `sink` is the run's own, not yet
// used, which each check's report is made like.
void watch_for_changes(batch::program_state& program, command_sink& sink, const watch_setup& setup);

}  // namespace driver
