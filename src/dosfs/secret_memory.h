// While a secret (the seal's key) is in the program's memory, the process
// is not dumpable: a core file would hold its bytes, and so would a look at
// the process's memory by another process of the same user (ptrace,
// /proc/PID/mem), which the kernel then refuses as well.
#pragma once

namespace platform {

// From before the secret is read until it is wiped.
void begin_holding_secret();
// Once it is wiped: the process is dumpable again when it was before.
void end_holding_secret();

}  // namespace platform
