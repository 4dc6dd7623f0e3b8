/*
 * Opens and closes files for measuring, and turns the error number of a failed open into a box of
 * text. The number is not passed along: explain_open_error reads platform::dos_errno, so it must
 * be called before anything else that can change that number. A failed close shows its own fixed
 * text and does not consult the table.
 */
#include "checksum/checked_open.h"

#include <array>

#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/measured_files.h"
#include "report/messages.h"

namespace checksum {
namespace {

// One error number and its text; a text of fewer than three lines is filled up with nullptr, since
// the whole array goes to show_lines.
struct explanation {
    int error_number;
    std::array<const char*, 3> lines;
};

// Searched by number, so the order of the rows is free as long as each number stands once.
constexpr explanation explanations[] = {
    {platform::dos_enoent, {"File or path name not found.", nullptr, nullptr}},
    {platform::dos_ebadf,
     {"The given handle is invalid, or the file", "is not open for reading, or the file is locked.",
      nullptr}},
    {platform::dos_eacces,
     {"The given path name is a directory or", "an attempt was made to open a read-only file for",
      "writing or a sharing violation occured."}},
    {platform::dos_eexist,
     {"The O_CREAT and O_EXCL flags are specified, but the", "named file already exists.",
      nullptr}},
    {platform::dos_einval, {"An invalid oflag argument was given.", nullptr, nullptr}},
    {platform::dos_emfile,
     {"No more file handles are available.", "Too many open files.", nullptr}},
};
// The fallback is kept outside the table, so its 0 is never compared with an error number.
constexpr explanation unknown_error = {0,
                                       {"An unknown file error has occurred.", nullptr, nullptr}};

// The reference is to a constant of static lifetime, so it stays valid after the return.
const explanation& explanation_for(int error_number) {
    for (const explanation& e : explanations)
        if (e.error_number == error_number) return e;
    return unknown_error;
}

}  // namespace

int open_checked_file(const char* path, int& handle) {
    return platform::dos_open_for_measuring(path, handle);
}

int explain_open_error() {
    report::show_lines(report::problem_kind::file, explanation_for(platform::dos_errno).lines);
    // The result is 0 whichever text was shown; it tells the caller nothing about the error.
    return 0;
}

int close_checked_file(int handle) {
    if (platform::dos_close(handle) != 0) {
        report::show_problem(report::problem_kind::file,
                             "An attempt was made to close a file with an invalid handle.");
        return -1;
    }
    return 0;
}

}  // namespace checksum
