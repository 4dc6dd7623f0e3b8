/*
 * Walks the inotify records from each read until one returns no more data.
 */
#include "support/open_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace test_support {

long opens_seen(int watch) {
    std::array<char, 4096> events;
    long opens = 0;
    for (ssize_t n; (n = read(watch, events.data(), events.size())) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
            opens += (e->mask & IN_OPEN) != 0 ? 1 : 0;
            // The name after the header takes len bytes, so the step must include it to reach the
            // next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    return opens;
}

}  // namespace test_support
