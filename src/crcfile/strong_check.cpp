#include "crcfile/strong_check.h"

#include "crcfile/companion_file.h"
#include "crcfile/companion_seal.h"

namespace crcfile {

bool strong_check_applies(bool companion_there) {
    return companion_there || seal_key_loaded();
}

void check_strong(int companion, std::int64_t record_offset, const char* record,
                  const companion_entry& measured, strong_verdict& verdict) {
    verdict = strong_verdict{};
    const bool key = seal_key_loaded();
    const unsigned seal_bit = strong_bit(strong_field::seal);
    verdict.has_entry = read_entry(companion, record_offset, record, verdict.stored);
    if (!verdict.has_entry) {
        verdict.stored = companion_entry{};
        if (key) verdict.differing = seal_bit;
        return;
    }
    verdict.differing = differing_strong_fields(verdict.stored, measured);
    if (key) {
        verdict.seal_held = seal_holds(verdict.stored, record);
        if (!verdict.seal_held) verdict.differing |= seal_bit;
    } else {
        verdict.seal_unchecked = verdict.stored.sealed;
    }
}

}  // namespace crcfile
