// The keyboard as the DOS console delivers it: codes 1-255, or 0 followed by
// the PC scan code of an extended key.
#pragma once

#include <cstdint>

namespace platform {

// True when a code is waiting; never blocks.
bool key_waiting();
// One code, without echo; waits until there is one.
std::uint8_t read_key_code();

// Runs at the start of every read_key_code, before it can wait: whatever a
// run holds back (writes not yet made durable) is settled before the user is
// waited for. nullptr: nothing.
using key_wait_hook = void (*)();
void set_key_wait_hook(key_wait_hook hook);

// During long work: shows the screen when it is due and takes in what the
// user typed (and notices a resize), without reading a key, so the program
// stays live while one file is measured.
void keep_responsive();

// What the backends call to deliver keys.
void push_key_code(std::uint8_t code);
void push_extended_key(std::uint8_t scan_code);
void discard_queued_keys();
// True when an Escape is among the keys taken in: it and the keys before it
// leave the queue, as a run that polls once a file would have read them.
// Long work asks this to stop within the file in hand.
bool take_queued_escape();
// Throws away every key typed so far, however many: the queue and all that
// the terminal has sent.
void discard_typed_keys();

// A request to end the run (SIGTERM, SIGHUP, SIGINT, SIGQUIT). It is acted
// on at the next key wait; the batch runs stop at the next file, and the
// measuring of a file stops within it. So no operation is cut between two of
// its writes. Any thread may ask.
void request_termination(int signal_number);
int termination_requested();
using termination_handler = void (*)(int signal_number);
void set_termination_handler(termination_handler handler);
// The queue empty, no request to end and no handler, as at start-up (tests).
void reset_keyboard();

}  // namespace platform
