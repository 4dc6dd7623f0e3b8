// The batch of writes made durable together, its journal and its undo.
#pragma once

#include <cstdint>

#include "dosfs/file_identity.h"

namespace platform {

// Writes made durable together (M and N): between dos_begin_write_batch and
// dos_end_write_batch, a write of a data handle made while the data file's
// lock is held is kept in a journal (the bytes it covered on disk, the
// file's length at the last durable point), its dos_commit does not flush,
// and the lock stays held until the next durable point. What is written
// within the file as it stands on disk goes there at once; what is appended
// past its end is held in memory, read back from there, and written in one
// piece at the durable point. A durable point writes and flushes every file
// written since the last one, each with one fdatasync, in the order they
// were first written, and lets the lock go: at dos_durable_point and at the
// end of the batch (the run that owns the key waits asks for one before
// each: no lock is held across a key wait). When a file's write or flush
// fails, every file of the batch (the data file and its companion change
// together) is put back as it was at the last durable point (old bytes of
// overwritten slots, the length before appends) and flushed again; so is
// every file by dos_undo_write_batch, which the caller of a failed write calls.
void dos_begin_write_batch();
// True between dos_begin_write_batch and the batch's end (or its undo).
bool dos_write_batch_open();
// 0, or -1 (a failed flush; the batch was undone).
int dos_end_write_batch();
int dos_durable_point();
// True when the batch's interval has passed since the last durable point
// (or its journal has grown large): the run makes one.
bool dos_durable_point_due();
// The interval, in milliseconds (100); negative: only at the points above,
// never by the clock (tests).
void set_durable_interval(int milliseconds);
// True when the handle's writes are journaled in a batch now.
bool dos_write_batched(int handle);
// True when the handle's next write will be journaled by the batch (its file
// is taken in now when it was not): the batch keeps what the write covers,
// and a failure is undone with dos_undo_write_batch.
bool dos_write_will_be_batched(int handle);
// Puts every file written since the last durable point back as it was then.
void dos_undo_write_batch();
// The journaled writes of a batch are numbered from 0 in order: how many
// there have been; every one numbered below dos_settled_writes() is durable
// or was undone; dos_write_undone tells which. A run tells from these which
// of its records a failed flush lost.
unsigned long dos_journaled_writes();
unsigned long dos_settled_writes();
bool dos_write_undone(unsigned long number);
// Counts the data handles' fdatasync calls (tests).
unsigned long dos_data_flushes();
// Tests: the clock the interval is measured by, in milliseconds (nullptr:
// the monotonic clock), and a call after each journaled write.
using durable_clock = std::int64_t (*)();
void set_durable_clock(durable_clock clock);
using data_write_hook = void (*)(unsigned long number, const char* bytes, unsigned long count);
void set_data_write_hook(data_write_hook hook);
// A power cut (tests): of the writes since the last durable point, the first
// `kept` reach the disk and the rest never do; the batch then ends.
void dos_drop_unflushed_writes(int kept);
// The batch ended, nothing journaled, the interval back to 100 ms (tests).
void reset_write_batch();

// Told, once a file of the batch is durable, the identity that
// dos_file_identity gave it meanwhile (one that no file on disk has) and the
// one it has on disk now, so that whoever kept the first may take the second.
using settled_file_notice = void (*)(const file_identity& told, const file_identity& now);
void set_settled_file_notice(settled_file_notice notice);

}  // namespace platform
