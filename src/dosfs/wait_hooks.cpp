/*
 * Keeps one process-wide set of wait hooks in which each pointer is callable from the start, so a
 * waiting caller needs no null check.
 */
#include "dosfs/wait_hooks.h"

namespace platform {
namespace {

void do_nothing() {}

bool never() {
    return false;
}

wait_hooks hooks{do_nothing, do_nothing, never, never};

}  // namespace

void set_wait_hooks(const wait_hooks& given) {
    // A null member takes its default, not the hook set before.
    hooks.before_waiting = given.before_waiting != nullptr ? given.before_waiting : do_nothing;
    hooks.keep_responsive = given.keep_responsive != nullptr ? given.keep_responsive : do_nothing;
    hooks.end_requested = given.end_requested != nullptr ? given.end_requested : never;
    hooks.stop_requested = given.stop_requested != nullptr ? given.stop_requested : never;
}

const wait_hooks& current_wait_hooks() {
    return hooks;
}

}  // namespace platform
