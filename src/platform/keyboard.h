// The keyboard as the DOS console delivers it: codes 1-255, or 0 followed by
// the PC scan code of an extended key.
#pragma once

#include <cstdint>

namespace platform {

// True when a code is waiting; never blocks.
bool key_waiting();
// One code, without echo; waits until there is one.
std::uint8_t read_key_code();

// During long work: shows the screen when it is due and takes in what the
// user typed (and notices a resize), without reading a key, so the program
// stays live while one file is measured.
void keep_responsive();

// What the backends call to deliver keys.
void push_key_code(std::uint8_t code);
void push_extended_key(std::uint8_t scan_code);
void discard_queued_keys();
// Throws away every key typed so far, however many: the queue and all that
// the terminal has sent.
void discard_typed_keys();

// A request to end the run (SIGTERM, SIGHUP, SIGINT, SIGQUIT). It is acted
// on at the next key wait; the batch runs stop at the next file. So no
// operation is cut between two of its writes.
void request_termination(int signal_number);
int termination_requested();
using termination_handler = void (*)(int signal_number);
void set_termination_handler(termination_handler handler);
// The queue empty, no request to end and no handler, as at start-up (tests).
void reset_keyboard();

}  // namespace platform
