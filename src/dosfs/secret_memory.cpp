/*
 * Clears the process's dumpable flag after saving it, and puts it back later; calls do not nest,
 * so one end undoes repeated begins.
 */
#include "dosfs/secret_memory.h"

#include <sys/prctl.h>

namespace platform {
namespace {

bool holding = false;
int dumpable_before = 1;

}  // namespace

void begin_holding_secret() {
    if (holding) return;
    const int was = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    dumpable_before = was < 0 ? 1 : was;
    // Cannot fail for the value 0.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    holding = true;
}

void end_holding_secret() {
    if (!holding) return;
    // A process that was not dumpable before stays so.
    if (dumpable_before != 0) prctl(PR_SET_DUMPABLE, dumpable_before, 0, 0, 0);
    holding = false;
}

}  // namespace platform
