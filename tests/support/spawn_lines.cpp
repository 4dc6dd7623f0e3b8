/*
 * Keeps the strings and the null-ended pointer arrays into them together, so the pointers from
 * argv() and envp() hold only while the object lives.
 */
#include "support/spawn_lines.h"

namespace test_support {

spawn_lines::spawn_lines(const fixture_tree& tree, const std::string& binary,
                         const std::vector<std::string>& arguments)
    : env_strings_{"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0",
                   "SUMWATCH_DRIVE_C=" + tree.root()},
      arg_strings_{binary} {
    arg_strings_.insert(arg_strings_.end(), arguments.begin(), arguments.end());
    // Pointers are taken once the strings are complete, since growth could move them.
    for (std::string& e : env_strings_) env_.push_back(e.data());
    env_.push_back(nullptr);
    for (std::string& a : arg_strings_) args_.push_back(a.data());
    args_.push_back(nullptr);
}

}  // namespace test_support
