/*
 * Forks a child that gives itself a mount namespace, covers /etc there with a tmpfs, fills it and
 * runs the work. The host's /etc is bound at the scratch directory before the tmpfs hides it,
 * since the links point there. The given files go in last, as they may replace links. The parent
 * learns the outcome from the exit status alone.
 */
#include "support/private_etc.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace test_support {
namespace {

// Exit status of a failed setup, which the parent turns into -1. A result of `work` outside 0-98
// leaves as 98, so it can't be taken for this one.
constexpr int no_namespace = 99;

bool link_host_entries(const std::string& scratch) {
    DIR* dir = opendir(scratch.c_str());
    if (dir == nullptr) return false;
    bool linked = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        linked = symlink((scratch + "/" + name).c_str(), ("/etc/" + name).c_str()) == 0 && linked;
    }
    closedir(dir);
    return linked;
}

bool place(const std::string& relative, const std::string& text) {
    std::string path = "/etc";
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        path += "/" + relative.substr(start, slash - start);
        // A host entry of the same name gives way to the test's directory.
        struct stat info {};
        // Through the link, mkdir would report EEXIST and the file would land in the host's own
        // directory.
        if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(path.c_str());
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    path += "/" + relative.substr(start);
    // Writing through a link left here would truncate the host's file.
    unlink(path.c_str());
    std::ofstream(path) << text;
    return chmod(path.c_str(), 0644) == 0;
}

}  // namespace

int with_private_etc(const std::string& scratch,
                     const std::vector<std::pair<std::string, std::string>>& files,
                     const std::function<int()>& work) {
    if (mkdir(scratch.c_str(), 0700) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/etc", scratch.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount("none", "/etc", "tmpfs", 0, "mode=0755") != 0 || !link_host_entries(scratch))
            _exit(no_namespace);
        for (const auto& [relative, text] : files)
            if (!place(relative, text)) _exit(no_namespace);
        const int result = work();
        _exit(result >= 0 && result < no_namespace ? result : 98);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    // The bind mount existed only in the child's namespace, so the parent sees an empty directory.
    rmdir(scratch.c_str());
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) == no_namespace) return -1;
    return WEXITSTATUS(raw);
}

}  // namespace test_support
