// The host's /etc as a test needs it to be, for a program that reads a
// fixed path there (/etc/sumwatch/sumwatch.conf), without touching the
// host's own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Runs `work` in a child process with a mount namespace of its own, in
// which /etc is a tmpfs holding a link to each entry of the host's /etc
// (bound at `scratch`, a directory made and removed here) and the `files`
// given (paths relative to /etc with their text, root's, mode 0644, their
// directories 0755). Returns what `work` returned (0-98), or -1 when no
// private mount namespace can be had here.
int with_private_etc(const std::string& scratch,
                     const std::vector<std::pair<std::string, std::string>>& files,
                     const std::function<int()>& work);

}  // namespace test_support
