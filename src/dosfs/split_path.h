// The parts of a DOS path as the name dialog and the walks read it: the
// drive, the directory up to its last separator, the name, and the
// extension from the name's last dot. A name's leading dots are part of the
// name (".bashrc" is a name without an extension, ".profile.bak" the name
// ".profile" with the extension ".bak"), and a last component of dots only
// ("." or "..") is a directory step, so that path has no name at all.
#pragma once

namespace platform {

struct path_lengths {
    int drive_length, directory_length, name_length, extension_length;
};
path_lengths split_path(const char* path);

// The extension of a name, from its last dot after its leading dots; null
// when it has none.
const char* name_extension(const char* name);

}  // namespace platform
