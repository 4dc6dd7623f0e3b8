// What the file layer does while it waits (for a lock another process
// holds, for a large file a worker measures), handed down by the layers that
// own the screen, the keyboard and the report's output: the file layer knows
// none of them.
#pragma once

namespace platform {

struct wait_hooks {
    // Before a wait begins: what the run has reported is out.
    void (*before_waiting)();
    // About every 20 ms of a wait for a worker: the screen stays live.
    void (*keep_responsive)();
    // A request to end the run: it ends a lock wait and a wait for a worker.
    bool (*end_requested)();
    // A request to end, or an Escape typed: it ends a wait for a worker.
    bool (*stop_requested)();
};

// Installed once at start-up (and again by each test's reset); until then
// a wait does nothing else and is never ended early.
void set_wait_hooks(const wait_hooks& hooks);
const wait_hooks& current_wait_hooks();

}  // namespace platform
