#include "dosfs/fault_injection.h"

#include <algorithm>
#include <array>

namespace platform {

namespace {

struct pending_fault {
    fault_op op;
    fault_target target;
    int error;
    int skip;
};
std::array<pending_fault, 16> faults;
int fault_count = 0;

bool companion_calls = false;

}  // namespace

void inject_fault(fault_op op, int error_number, fault_target target, int skip) {
    if (fault_count < static_cast<int>(faults.size()))
        faults[fault_count++] = {op, target, error_number, skip};
}

void clear_faults() {
    fault_count = 0;
}

bool set_companion_calls(bool on) {
    const bool before = companion_calls;
    companion_calls = on;
    return before;
}

int take_fault(fault_op op, bool data_file) {
    for (int i = 0; i < fault_count; ++i) {
        pending_fault& f = faults[i];
        if (f.op != op) continue;
        if ((f.target == fault_target::companion) != companion_calls) continue;
        if (f.target == fault_target::data_file && !data_file) continue;
        if (f.target == fault_target::measured_file && data_file) continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        const int error = f.error;
        std::copy(faults.begin() + i + 1, faults.begin() + fault_count, faults.begin() + i);
        --fault_count;
        return error;
    }
    return 0;
}

bool faults_pending() {
    return fault_count > 0;
}

}  // namespace platform
