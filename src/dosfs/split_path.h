// The parts of a DOS path as the name dialog and the walks read it: the
// drive, the directory up to its last separator, the name, and the
// extension from the name's last dot.
#pragma once

namespace platform {

struct path_lengths {
    int drive_length, directory_length, name_length, extension_length;
};
path_lengths split_path(const char* path);

}  // namespace platform
