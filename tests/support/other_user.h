// A second user of this machine, for tests whose outcome depends on real
// permissions (root reads every directory; another user does not).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct user_ids {
    uid_t uid;
    gid_t gid;
};

// Not root: the user the tests run as when they are not root, else a user
// made with useradd for this test process, which removes it when it exits.
// False when neither can be had.
bool other_user(user_ids& ids);

// A path by which that user can run `program`: the program itself, or a
// copy in a directory the user may enter when the build tree lies where it
// may not (a checkout in root's home); the copy goes when this process exits.
std::string program_for(const user_ids& ids, const std::string& program);

// Runs `work` in a child process as that user and returns what it returned;
// "" when the child could not be run.
std::string run_as(const user_ids& ids, const std::function<std::string()>& work);

// Starts `arguments` (the program first) as that user in `directory`, with
// only `environment`, standard input and output on /dev/null and standard
// error to `error_file`; its process id at once, or -1.
pid_t start_as(const user_ids& ids, const std::string& directory,
               const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& error_file);

// A child process that, as that user, exchanges two names of a directory
// (renameat2 with RENAME_EXCHANGE) over and over, as fast as it can, from
// its construction (once the first exchange is made) to its destruction.
class swapping_loop {
  public:
    swapping_loop(const user_ids& ids, const std::string& dir, const std::string& one,
                  const std::string& other);
    ~swapping_loop();
    swapping_loop(const swapping_loop&) = delete;
    swapping_loop& operator=(const swapping_loop&) = delete;

    bool running() const { return child_ > 0; }
    // The exchanges made so far.
    long exchanges() const;
    // Stops it, leaving both names in place (in either order).
    void stop();

  private:
    pid_t child_ = -1;
    volatile long* count_ = nullptr;
};

}  // namespace test_support
