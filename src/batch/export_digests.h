// --export-sha256: the recorded files' SHA-256 digests from the companion, as
// `sha256sum -c` reads them, so that coreutils can check the same baseline.
#pragma once

#include "batch/program_state.h"

namespace batch {

// Writes one line per live record with a companion entry: the digest, two
// spaces and the file's host path, a name holding a backslash, a line feed or
// a carriage return escaped as coreutils escapes it (the line then begins
// with a backslash). To a terminal, names go as their glyphs, never raw.
// Records without an entry are counted on standard error. -1 when the data
// file cannot be read, else 0.
int export_sha256(program_state& program);

}  // namespace batch
