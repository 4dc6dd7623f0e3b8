#include "dosfs/host_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dosfs/dir_handles.h"
#include "dosfs/dir_listings.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_paths.h"
#include "dosfs/exact_names.h"
#include "dosfs/host_fs.h"

namespace platform {
namespace {

// How many leading characters of `path` the drive root covers, as whole
// parts; 0 when it does not hold the path. The root "/" holds every path.
std::size_t held_length(std::string_view root, std::string_view path) {
    if (root == "/") return 1;
    if (path.substr(0, root.size()) != root) return 0;
    if (path.size() != root.size() && path[root.size()] != '/') return 0;
    return root.size();
}

// The mapped drive whose directory holds the path, the deepest one; -1 for none.
int drive_holding(std::string_view path, std::size_t& held) {
    int best = -1;
    held = 0;
    for (int drive = 0; drive < 26; ++drive) {
        host_path root;
        if (!mapped_drive_root(drive, root)) continue;
        const std::size_t length = held_length(root.data(), path);
        if (length == 0 || (best >= 0 && length <= held)) continue;
        best = drive;
        held = length;
    }
    return best;
}

// What a last part needs so that DOS takes it as the host does.
const char* ending_for(std::string_view last, host_path_use use) {
    if (last.empty() || last.find_first_not_of('.') == std::string_view::npos) return "";
    // A leading dot is part of the name (.bashrc), never an extension.
    if (last.find('.', last.find_first_not_of('.')) != std::string_view::npos) return "";
    if (use == host_path_use::mask && last.back() == '*') return ".*";
    return ".";
}

// The DOS step that names the host entry `name` of the host directory
// `directory`: the name itself, or its exact step when no DOS name can
// stand for it (it ends in a dot or a space, holds a backslash, or another
// entry of its directory shares it ignoring case).
std::string step_of_host_name(const std::string& directory, std::string_view name) {
    if (!dos_can_name(name)) return exact_step_of(name);
    struct stat info;
    if (stat_host_directory(directory.c_str(), info) != 0 || !S_ISDIR(info.st_mode))
        return std::string(name);
    std::string found;
    unsigned char type = 0;
    const listing_match m =
        match_in_directory(directory, info, std::string(name), listing_clock::now(), found, type);
    return m == listing_match::ambiguous ? exact_step_of(name) : std::string(name);
}

}  // namespace

bool is_host_path(const char* typed) {
    return typed[0] == '/';
}

int dos_path_of_host_path(const char* host, host_path_use use, char* out, std::size_t capacity) {
    const std::string_view path(host);
    std::size_t held = 0;
    const int drive = drive_holding(path, held);
    if (drive < 0) return dos_enoent;
    std::string dos = {static_cast<char>('A' + drive), ':', '\\'};
    std::string_view rest = path.substr(held);
    std::string directory(path.substr(0, held));
    std::string_view last;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        if (!last.empty()) dos += '\\';
        const bool mask_part = use == host_path_use::mask && rest.empty() &&
                               part.find_first_of("*?") != std::string_view::npos;
        const std::size_t at = dos.size();
        dos += mask_part ? std::string(part) : step_of_host_name(directory, part);
        last = std::string_view(dos).substr(at);
        directory += directory.back() == '/' ? "" : "/";
        directory += part;
    }
    dos += ending_for(last, use);
    if (dos.size() >= capacity) return dos_einval;
    std::memcpy(out, dos.c_str(), dos.size() + 1);
    return 0;
}

int map_drive(char letter, const char* host_dir, path_verdict& verdict) {
    char name[] = "SUMWATCH_DRIVE_X";
    name[15] = letter;
    host_path resolved;
    // A directory that is not there is refused: a drive over nothing would
    // leave every mask under it checking nothing, night after night.
    if (resolve_trusted_directory(host_dir, resolved, verdict) != 0) return -1;
    if (setenv(name, resolved.data(), 1) != 0) {
        verdict.problem = path_problem::host_error;
        verdict.error = errno;
        return -1;
    }
    reload_drive_map();
    return 0;
}

int read_settings_file(const char* host_path, char* buffer, std::size_t capacity,
                       std::size_t& length, path_verdict& verdict) {
    length = 0;
    buffer[0] = '\0';
    // Never blocking: a FIFO planted for the name is refused, not waited on.
    const int fd = open_trusted_file(host_path, verdict);
    if (fd < 0) return -1;
    int error = 0;
    for (;;) {
        if (length + 1 >= capacity) {
            error = EFBIG;
            break;
        }
        const ssize_t got = ::read(fd, buffer + length, capacity - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (error != 0) {
        verdict.problem = path_problem::host_error;
        verdict.error = error;
        length = 0;
    }
    buffer[length] = '\0';
    return error == 0 ? 0 : -1;
}

int make_data_file_directory(const char* dos_path) {
    host_path host;
    if (resolve_dos_path(dos_path, host) != 0) return ENOENT;
    char* slash = std::strrchr(host.data(), '/');
    if (slash == nullptr || slash == host.data()) return 0;
    *slash = '\0';
    struct stat info;
    if (stat(host.data(), &info) == 0) return 0;
    if (errno != ENOENT) return errno;
    if (mkdir(host.data(), 0700) != 0) return errno;
    forget_path_caches();
    return 0;
}

}  // namespace platform
