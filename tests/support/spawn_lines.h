// The arguments and environment a test starts the program with by
// posix_spawn: drive C mapped to the tree, leak checks off, a plain PATH.
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace test_support {

class spawn_lines {
  public:
    spawn_lines(const fixture_tree& tree, const std::string& binary,
                const std::vector<std::string>& arguments);
    spawn_lines(const spawn_lines&) = delete;
    spawn_lines& operator=(const spawn_lines&) = delete;
    char* const* argv() { return args_.data(); }
    char* const* envp() { return env_.data(); }

  private:
    std::vector<std::string> env_strings_, arg_strings_;
    std::vector<char*> env_, args_;
};

}  // namespace test_support
