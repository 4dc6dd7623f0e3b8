// A second user of this machine, for tests whose outcome depends on real
// permissions (root reads every directory; another user does not).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace test_support {

struct user_ids {
    uid_t uid;
    gid_t gid;
};

// Not root: the user the tests run as when they are not root, else a user
// made for the tests with useradd (once per machine). False when neither can
// be had.
bool other_user(user_ids& ids);

// Runs `work` in a child process as that user and returns what it returned;
// "" when the child could not be run.
std::string run_as(const user_ids& ids, const std::function<std::string()>& work);

}  // namespace test_support
