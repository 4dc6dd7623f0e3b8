#include "crcfile/file_trust.h"

#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_errors.h"
#include "report/messages.h"

namespace crcfile {
namespace {

// What the user is told of a file that is refused.
constexpr struct {
    int error;
    const char* text;
} refusals[] = {
    {platform::dos_eforeign, "%s is owned by another user; it is not used."},
    {platform::dos_eshared, "%s may be written by others; it is not used."},
    {platform::dos_enotregular, "%s is not a regular file; it is not used."},
    {platform::dos_elink, "%s is a symbolic link; it is not used."},
};

// `told_elsewhere`: a link or a file that is no regular file is told by
// the command itself.
bool refused(const char* dos_path, bool told_elsewhere) {
    int narrowed_from = -1;
    const int error = platform::dos_check_data_file(dos_path, narrowed_from);
    if (narrowed_from >= 0)
        report::show_problem(report::problem_kind::file,
                             "%s could be read by others (mode %04o); it is now mode %04o.",
                             dos_path, static_cast<unsigned>(narrowed_from),
                             static_cast<unsigned>(narrowed_from & 0700));
    if ((error == platform::dos_elink || error == platform::dos_enotregular) && told_elsewhere)
        return false;
    for (const auto& r : refusals) {
        if (r.error != error) continue;
        report::show_problem(report::problem_kind::data_file, r.text, dos_path);
        return true;
    }
    return false;
}

}  // namespace

bool data_files_refused_to_user(const data_file& file, odd_companion odd) {
    companion_name companion;
    companion_path(file.crc_data_path.data(), companion);
    // The data file's own open says what a link or a directory is, and how
    // to name the file.
    return refused(file.crc_data_path.data(), true) ||
           refused(companion.data(), odd == odd_companion::told_by_check);
}

}  // namespace crcfile
