// Making the DOS file services fail on purpose, as tests do.
#pragma once

namespace platform {

// Making calls fail on purpose (tests): the call of that kind after `skip`
// matching calls fails with `error_number`. The fault is taken through the
// table of the file layer's calls (dosfs/file_calls), by the same code a run
// takes.
enum class fault_op { open, read, write, seek, close, file_time, length, attributes, find, commit };
// The companion file beside the data file takes only the faults aimed at it,
// and they touch nothing else, so faults aimed at the data file's own calls
// are taken by those calls whether the companion is written or not.
enum class fault_target { any, data_file, measured_file, companion };
// While set, the calls made are the companion file's; gives what it was.
bool set_companion_calls(bool on);
// While one is held, the calls made on this thread are those an operation
// makes before its own (whether the data file holds records, which names it
// holds, its companion established): they take no fault, so a fault aimed at
// the operation is taken by its own calls, wherever its run measures.
class preliminary_calls {
  public:
    preliminary_calls();
    ~preliminary_calls();
    preliminary_calls(const preliminary_calls&) = delete;
    preliminary_calls& operator=(const preliminary_calls&) = delete;

  private:
    bool before_;
};
// Without `file_name`, the fault is taken by a call of the DOS services, in
// the order they are made (a worker measuring ahead takes none). With it, the fault is aimed at the
// measured file of that name (its last component, in any case): every
// matching call on that file after `skip` of them fails, on whichever thread
// makes it, so a file measured ahead on a worker and then again in its turn
// fails both times, as a file that cannot be read does.
void inject_fault(fault_op op, int error_number, fault_target target = fault_target::any,
                  int skip = 0, const char* file_name = nullptr);
void clear_faults();
// How many calls workers measuring ahead made while faults were injected:
// a run with a fault measures ahead as any run does.
int calls_made_ahead();

}  // namespace platform
