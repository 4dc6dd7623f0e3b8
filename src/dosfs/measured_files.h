// Opening a file to measure it, and what its reading takes in.
#pragma once

#include <cstdint>

#include "dosfs/file_meta.h"

namespace platform {

// Opens a file to measure it: regular files only, read-only, never created,
// never waiting. 0 with the handle, or -1 with dos_errno set. The open takes
// a snapshot of the file, kept with its handle until it is closed: until the
// first read, dos_file_length answers the length it had when opened, and
// dos_get_file_time always answers its last-write time from then, so a change
// made while it is read is never hidden behind a newer time.
int dos_open_for_measuring(const char* dos_path, int& handle);
// What the descriptor of a file opened to be measured told of it when it was
// opened (file_meta.h): 0, or -1 when that is not known.
int dos_file_meta(int handle, file_meta& meta);
// Who holds descriptors that it can give back (the workers of a run): asked
// when an open meets the open-file limit; true when one was given back, and
// the open is tried again.
using descriptor_reclaimer = bool (*)(void* context);
void set_descriptor_reclaimer(descriptor_reclaimer reclaim, void* context);

// What a file being measured holds from its position, at most `length`
// bytes: `hole` bytes that read as zeros, which the position is moved past
// (a hole is never read), then `data` bytes to read; both 0 at its end. 0, or
// -1.
int dos_data_run(int handle, std::int64_t length, std::int64_t& hole, std::int64_t& data);
// The most of a file a measurement takes in between two looks for a stop
// request, holes included: a hole's zeros cost the strong digest what read
// bytes cost (this much takes it about 10 ms), though nothing is read.
constexpr std::int64_t stop_check_span = 16 << 20;
// Called after each block read while a file is measured, on whichever
// thread reads it: tests make the reading wait there.
using measured_block_hook = void (*)();
void set_measured_block_hook(measured_block_hook hook);
void after_measured_block();
// Called with the length of each run a measurement takes in, read or a
// hole's zeros, on the thread that takes it: tests count the work done.
using measured_run_hook = void (*)(std::uint64_t bytes);
void set_measured_run_hook(measured_run_hook hook);
void after_measured_run(std::uint64_t bytes);

}  // namespace platform
