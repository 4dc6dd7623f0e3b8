#include "crcfile/companion_seal.h"

namespace crcfile {

void seal_entry(companion_entry& entry, const char*) {
    entry.sealed = false;
    entry.seal.fill(0);
}

}  // namespace crcfile
