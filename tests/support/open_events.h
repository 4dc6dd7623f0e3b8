// What an inotify watch saw: how many times the entries it watches were
// opened, for the tests that prove no FIFO or device is ever opened.
#pragma once

namespace test_support {

// Reads every event waiting on the inotify descriptor `watch` (opened
// non-blocking) and counts the IN_OPEN ones.
long opens_seen(int watch);

}  // namespace test_support
