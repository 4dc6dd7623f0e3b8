/*
 * Makes a temporary directory under /tmp and points the process at it through SUMWATCH_DRIVE_C and
 * the working directory, until the destructor undoes both. These belong to the whole process, so a
 * second tree alive at the same time would take them over. Paths given to the methods are joined
 * to the root by host(). A failed write, mkdir or set_time throws, while read gives an empty
 * string for a file it cannot open.
 */
#include "support/fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dosfs/dos_paths.h"

namespace test_support {

fixture_tree::fixture_tree() {
    char pattern[] = "/tmp/sumwatch-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    char cwd[4096];
    // If this fails, old_cwd_ stays empty and the destructor does not change directory back.
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    setenv("SUMWATCH_DRIVE_C", root_.c_str(), 1);
    if (chdir(root_.c_str()) != 0) throw std::runtime_error("chdir");
    platform::reload_drive_map();
}

fixture_tree::~fixture_tree() {
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
        // The old directory is gone; the tree is removed all the same.
    }
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS reports
    // links instead of walking through them. A failed remove returns nonzero, which stops the
    // walk.
    nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
            // chmod follows a link: a link to / would make / root's alone.
            if (type != FTW_SL && type != FTW_SLN) chmod(path, 0700);
            return remove(path);
        },
        64, FTW_DEPTH | FTW_PHYS);
    unsetenv("SUMWATCH_DRIVE_C");
    platform::reload_drive_map();
}

std::string fixture_tree::host(const std::string& relative) const {
    return root_ + "/" + relative;
}

void fixture_tree::write(const std::string& relative, const std::string& content) {
    std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + relative);
    out.close();
    // The data file and its companion are their owner's alone, as Sumwatch
    // makes them (it makes them so when others may read them, and says so).
    std::string name = relative.substr(relative.find_last_of('/') + 1);
    // Upper-cased so that sub/crc.dat matches too.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CRC.DAT" || name == "CRC.SUM") chmod(host(relative).c_str(), 0600);
}

void fixture_tree::mkdir(const std::string& relative) {
    if (::mkdir(host(relative).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + relative);
}

std::string fixture_tree::read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat does not follow links, so a dangling link exists as well.
bool fixture_tree::exists(const std::string& relative) const {
    struct stat info;
    return lstat(host(relative).c_str(), &info) == 0;
}

// Sets the access time along with the write time, and on a link changes the link itself, not its
// target.
void fixture_tree::set_time(const std::string& relative, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    if (utimensat(AT_FDCWD, host(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + relative);
}

// struct tm counts years from 1900 and months from 0, so March 1996 is stored as 96 and 2. timegm
// ignores the local time zone.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

void fixture_tree::set_time(const std::string& relative, int year, int month, int day, int hour,
                            int minute, int second) {
    set_time(relative, utc_time(year, month, day, hour, minute, second));
}

}  // namespace test_support
