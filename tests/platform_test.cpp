// The stand-ins for the DOS screen, keyboard, file and directory services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dosfs/data_file_lock.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_search.h"
#include "dosfs/fault_injection.h"
#include "dosfs/file_identity.h"
#include "dosfs/lru_table.h"
#include "dosfs/measured_files.h"
#include "dosfs/named_entries.h"
#include "dosfs/split_path.h"
#include "dosfs/write_all.h"
#include "dosfs/write_batch.h"
#include "report/output_blocks.h"
#include "support/fixture.h"
#include "support/records.h"
#include "support/session.h"
#include "terminal/cp437.h"
#include "terminal/key_decoder.h"
#include "terminal/text_screen.h"

using namespace platform;
using test_support::fixture_tree;
using test_support::session;

namespace {

// The codes a run of terminal bytes gives, all arriving at once, then the
// decoder left idle long past the Escape delay.
std::vector<int> decoded(std::string_view bytes, const text_decoding& text = {}) {
    // The decoder's first argument is the Escape delay in milliseconds, here 25. The text tables
    // default to those a value-initialised text_decoding holds, which the UTF-8 rows below rely
    // on.
    key_decoder d(25, text);
    std::vector<int> out;
    // A step returns an array of codes of which only the first count are meaningful, so the copy
    // is bounded by count and not by the array's size.
    auto take = [&out](const key_codes& k) {
        for (int i = 0; i < k.count; ++i) out.push_back(k.codes[i]);
    };
    for (char b : bytes) take(d.feed(static_cast<std::uint8_t>(b), 1000));
    // The bytes went in at 1000 ms, so this call sees 4000 ms of silence. It settles what feed()
    // had to hold back: a lone ESC comes out as 27, while "\x1b[1;", which lacks its final byte,
    // yields nothing.
    take(d.idle(5000));
    return out;
}

}  // namespace

// A row pairs the bytes of one key or reply with the codes expected. A cursor or function key is
// two codes, 0 and then its scan code, so Up is {0, 0x48}; an empty list means that the bytes must
// be swallowed whole, with no piece of them leaking out as typed characters. The bytes of a row
// share one arrival time, so timing plays no part here and is left to the tests that follow.
TEST(KeyDecoder, EveryTerminalsSequencesBecomeDosCodesOrNothing) {
    struct key_case {
        const char* terminal;
        const char* key;
        // A string_view carries its length, which the NUL row needs: built from a plain literal it
        // would end before its only byte.
        std::string_view bytes;
        std::vector<int> codes;
    };
    // The second number in a sequence is the modifier: 2 is Shift, 3 Alt, 5 Ctrl, so "\x1b[1;5D"
    // gives Ctrl+Left as {0, 0x73}, and "\x1b[1;2A" gives plain Up. rxvt ends the sequence with ^
    // for Ctrl or $ for Shift instead, but $ may also come before the y of a mode report, so it
    // settles nothing until the next byte or a silence. The Alt+b literal is in two parts since
    // "\x1bb" would be read as one hex escape.
    const key_case cases[] = {
        {"any", "a letter", "a", {'a'}},
        {"any", "Enter", "\r", {13}},
        {"any", "Ctrl+J is code 10", "\n", {10}},
        {"any", "Backspace as DEL", "\x7f", {8}},
        {"any", "Backspace as BS", "\b", {8}},
        {"any", "Tab", "\t", {9}},
        {"any", "Ctrl+C is a plain key", "\x03", {3}},
        {"any", "NUL never announces a scan code", std::string_view("\0", 1), {}},
        {"any", "a lone Escape", "\x1b", {27}},
        {"any", "Alt+Escape", "\x1b\x1b", {}},
        {"rxvt-unicode", "Alt+Up", "\x1b\x1b[A", {}},
        {"rxvt-unicode", "Alt+F1", "\x1b\x1bOP", {}},
        {"rxvt-unicode", "Alt+PgUp", "\x1b\x1b[5~", {}},
        {"linux", "Alt+F1", "\x1b\x1b[[A", {}},
        {"xterm", "Alt with an X10 mouse report", "\x1b\x1b[M !!", {}},
        {"any", "Alt+Escape then a letter", "\x1b\x1bx", {'x'}},
        {"any", "Alt+Escape then Up", "\x1b\x1b\x1b[A", {0, 0x48}},
        {"any", "Alt+Escape then a lone Escape", "\x1b\x1b\x1b", {27}},
        {"any", "Alt+Escape before a paste", "\x1b\x1b[200~ab\x1b[201~", {'a', 'b'}},
        {"xterm", "Up", "\x1b[A", {0, 0x48}},
        {"xterm", "Down", "\x1b[B", {0, 0x50}},
        {"xterm", "Right", "\x1b[C", {0, 0x4D}},
        {"xterm", "Left", "\x1b[D", {0, 0x4B}},
        {"xterm", "Home", "\x1b[H", {0, 0x47}},
        {"xterm", "End", "\x1b[F", {0, 0x4F}},
        {"xterm", "Up, application mode", "\x1bOA", {0, 0x48}},
        {"xterm", "Home, application mode", "\x1bOH", {0, 0x47}},
        {"xterm", "Insert", "\x1b[2~", {0, 0x52}},
        {"xterm", "Delete", "\x1b[3~", {0, 0x53}},
        {"xterm", "PgUp", "\x1b[5~", {0, 0x49}},
        {"xterm", "PgDn", "\x1b[6~", {0, 0x51}},
        {"xterm", "F1", "\x1bOP", {0, 0x3B}},
        {"xterm", "F4", "\x1bOS", {0, 0x3E}},
        {"xterm", "F5", "\x1b[15~", {0, 0x3F}},
        {"xterm", "F10", "\x1b[21~", {0, 0x44}},
        {"xterm", "F12, which DOS screens do not know", "\x1b[24~", {}},
        {"xterm", "Ctrl+Left", "\x1b[1;5D", {0, 0x73}},
        {"xterm", "Ctrl+Right", "\x1b[1;5C", {0, 0x74}},
        {"xterm", "Ctrl+Home", "\x1b[1;5H", {0, 0x77}},
        {"xterm", "Ctrl+End", "\x1b[1;5F", {0, 0x75}},
        {"xterm", "Ctrl+PgUp", "\x1b[5;5~", {0, 0x84}},
        {"xterm", "Ctrl+PgDn", "\x1b[6;5~", {0, 0x76}},
        {"xterm", "Shift+Up is Up, as on DOS", "\x1b[1;2A", {0, 0x48}},
        {"xterm", "Ctrl+Up", "\x1b[1;5A", {}},
        {"xterm", "Alt+Up", "\x1b[1;3A", {}},
        {"xterm", "Shift+Tab", "\x1b[Z", {0, 0x0F}},
        {"xterm", "Shift+F1", "\x1b[1;2P", {}},
        {"xterm", "Ctrl+F5", "\x1b[15;5~", {}},
        {"xterm", "Alt+z", "\x1bz", {}},
        {"xterm",
         "Alt+b",
         "\x1b"
         "b",
         {}},
        {"xterm", "Alt+e acute", "\x1b\xc3\xa9", {}},
        {"xterm", "device attributes reply", "\x1b[?64;1;2;6;9;15;18;21;22c", {}},
        {"xterm", "secondary device attributes reply", "\x1b[>41;354;0c", {}},
        {"xterm", "cursor position report", "\x1b[24;80R", {}},
        {"xterm", "focus in and out", "\x1b[I\x1b[O", {}},
        {"xterm", "colour reply ending in ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
        {"xterm", "colour reply ending in BEL", "\x1b]10;rgb:ffff/ffff/ffff\x07", {}},
        {"xterm", "DCS reply", "\x1bP1$r0m\x1b\\", {}},
        {"xterm", "X10 mouse report", "\x1b[M !!", {}},
        {"xterm", "SGR mouse report", "\x1b[<0;10;5M", {}},
        {"xterm",
         "a paste is characters only",
         "\x1b[200~C:\\A\r\x1b[A\x1b\x1b[201~x",
         {'C', ':', '\\', 'A', 'x'}},
        {"VTE", "Ctrl+Left", "\x1b[1;5D", {0, 0x73}},
        {"VTE", "F1", "\x1bOP", {0, 0x3B}},
        {"Windows Terminal", "Ctrl+Right", "\x1b[1;5C", {0, 0x74}},
        {"Windows Terminal", "F3", "\x1bOR", {0, 0x3D}},
        {"tmux", "Home", "\x1b[1~", {0, 0x47}},
        {"tmux", "End", "\x1b[4~", {0, 0x4F}},
        {"screen", "F5", "\x1b[15~", {0, 0x3F}},
        {"linux", "F1", "\x1b[[A", {0, 0x3B}},
        {"linux", "F5", "\x1b[[E", {0, 0x3F}},
        {"linux", "F6", "\x1b[17~", {0, 0x40}},
        {"PuTTY", "F1", "\x1b[11~", {0, 0x3B}},
        {"PuTTY", "F4", "\x1b[14~", {0, 0x3E}},
        {"PuTTY", "Ctrl+Left, sent as SS3", "\x1bOD", {0, 0x4B}},
        {"rxvt", "Home", "\x1b[7~", {0, 0x47}},
        {"rxvt", "End", "\x1b[8~", {0, 0x4F}},
        {"rxvt", "Ctrl+PgUp", "\x1b[5^", {0, 0x84}},
        {"rxvt", "Ctrl+Home", "\x1b[7^", {0, 0x77}},
        {"rxvt", "Shift+PgUp", "\x1b[5$", {0, 0x49}},
        {"rxvt", "Shift+End then a", "\x1b[8$a", {0, 0x4F, 'a'}},
        {"rxvt", "Shift+End twice", "\x1b[8$\x1b[8$", {0, 0x4F, 0, 0x4F}},
        {"xterm", "mode report", "\x1b[4;2$y", {}},
        {"xterm", "private mode report", "\x1b[?2004;1$y", {}},
        {"xterm", "any report ending in $ y", "\x1b[1$y", {}},
        {"rxvt", "Shift+Up", "\x1b[a", {0, 0x48}},
        {"rxvt", "Ctrl+Left", "\x1bOd", {0, 0x73}},
        {"rxvt", "Ctrl+Right", "\x1bOc", {0, 0x74}},
        {"rxvt", "keypad Enter", "\x1bOM", {13}},
        {"UTF-8", "e acute is CP437 82h", "\xc3\xa9", {0x82}},
        {"UTF-8", "a box glyph is CP437 C9h", "\xe2\x95\x94", {0xC9}},
        {"UTF-8", "non-breaking space is FFh", "\xc2\xa0", {0xFF}},
        {"UTF-8", "a CJK character is dropped", "\xe4\xb8\xad", {}},
        {"UTF-8", "the arrow glyph of 1Bh is not Escape", "\xe2\x86\x90", {}},
        {"UTF-8", "a broken character is dropped", "\xc3x", {'x'}},
        {"any", "a sequence cut short is dropped", "\x1b[1;", {}},
    };
    // The trace names the terminal and the key, and EXPECT_EQ does not stop the loop, so one run
    // reports the rows that fail together.
    for (const key_case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + ": " + c.key);
        EXPECT_EQ(decoded(c.bytes), c.codes);
    }
}

// No idle() is called in the table's loop, so an Escape has to be recognised by the feed() of the
// byte after it. That one call may then return two keys' codes: after ESC at 0, the x at 100 gives
// 27 and 'x'.
TEST(KeyDecoder, EscapeIsALoneEscOnlyAfterTheDelay) {
    // Pieces of bytes, each arriving at its time; only feed() sees the clock.
    struct timed_piece {
        // The times within a row must not go backwards, as the decoder is told them in the order
        // of the pieces.
        std::int64_t at_ms;
        std::string_view bytes;
    };
    struct timed_case {
        const char* what;
        std::vector<timed_piece> pieces;
        std::vector<int> codes;
    };
    // The delay runs from the latest ESC, not the first. In the Alt+Up row the second ESC comes 20
    // ms after the first and the "[" 20 ms after that, so both gaps are below 25 although 40 ms
    // have gone by. A sequence that has got past ESC [ is allowed much longer: a cut of 500 ms
    // still gives Up, whereas after 2000 ms the start is dropped and the rest counts as typed, '0'
    // and '~'.
    const timed_case cases[] = {
        {"the rest of a sequence within the delay", {{0, "\x1b"}, {10, "["}, {20, "A"}}, {0, 0x48}},
        {"a key after the delay follows an Escape", {{0, "\x1b"}, {100, "x"}}, {27, 'x'}},
        {"Alt+x within it", {{0, "\x1b"}, {5, "x"}}, {}},
        {"Alt+Escape within it", {{0, "\x1b"}, {5, "\x1b"}, {100, "x"}}, {'x'}},
        {"Escape twice, each after the delay",
         {{0, "\x1b"}, {30, "\x1b"}, {60, "x"}},
         {27, 27, 'x'}},
        {"Alt+Up with its sequence within the delay of its second ESC",
         {{0, "\x1b"}, {20, "\x1b"}, {40, "["}, {41, "A"}, {100, "x"}},
         {'x'}},
        {"a paste marker cut after ESC [ 2 0 for longer than the delay",
         {{0, "\x1b[20"}, {100, "0~c:\\a\x1b[201~"}, {200, "x"}},
         {'c', ':', '\\', 'a', 'x'}},
        {"Up cut after ESC [ for longer than the delay",
         {{0, "\x1b"}, {10, "["}, {500, "A"}},
         {0, 0x48}},
        {"a sequence cut for longer than its bound is dropped",
         {{0, "\x1b[2"}, {2000, "0~"}},
         {'0', '~'}},
    };
    for (const timed_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new decoder for the row, so that a sequence left open by one row cannot swallow the
        // first bytes of the next.
        key_decoder d(25);
        std::vector<int> out;
        for (const timed_piece& piece : c.pieces) {
            for (char b : piece.bytes) {
                const key_codes k = d.feed(static_cast<std::uint8_t>(b), piece.at_ms);
                out.insert(out.end(), k.codes.begin(), k.codes.begin() + k.count);
            }
        }
        EXPECT_EQ(out, c.codes);
    }
    // The same delay seen through idle() and wait_ms(). With ESC at 0 and a delay of 25, nothing
    // is due at 24, at 10 there are 25 - 10 = 15 ms left to wait, and at 25 exactly the Escape is
    // given: the bound is inclusive.
    key_decoder d(25);
    d.feed(0x1b, 0);
    EXPECT_EQ(d.idle(24).count, 0);
    EXPECT_EQ(d.wait_ms(10), 15);
    const key_codes late = d.idle(25);
    EXPECT_EQ(std::vector<int>(late.codes.begin(), late.codes.begin() + late.count),
              std::vector<int>{27});
}

namespace {

// The terminal as a poll sees it: pieces of bytes, each arriving at its time
// on a clock of the test's own, which a read that waits moves on.
class scripted_input final : public key_input {
  public:
    struct piece {
        std::int64_t at_ms;
        std::string bytes;
    };
    explicit scripted_input(std::vector<piece> pieces) : pieces_(std::move(pieces)) {}
    // Gives the next piece if it arrives by the end of the timeout, and otherwise lets the whole
    // timeout pass and returns 0. For a piece at 10 with the clock at 0, a timeout of 25 returns
    // it and leaves the clock at 10; a piece at 100 is not returned and the clock goes to 25.
    int read(std::uint8_t* bytes, int capacity, int timeout_ms) override {
        if (next_ < pieces_.size() && pieces_[next_].at_ms <= clock_ + timeout_ms) {
            // A piece that was due earlier is handed over now; max() keeps the clock from going
            // back to its arrival time.
            clock_ = std::max(clock_, pieces_[next_].at_ms);
            // The index moves on whatever the capacity, so a piece is given in one read and has to
            // fit the caller's buffer.
            const std::string& b = pieces_[next_++].bytes;
            const int n = std::min(capacity, static_cast<int>(b.size()));
            std::copy_n(b.begin(), n, bytes);
            return n;
        }
        // A timeout of 0 leaves the clock where it is, so looking without waiting costs nothing in
        // the times checked below.
        clock_ += timeout_ms;
        return 0;
    }
    std::int64_t now_ms() override { return clock_; }
    void deliver(const key_codes& k) override {
        codes.insert(codes.end(), k.codes.begin(), k.codes.begin() + k.count);
    }
    // What the decoder has delivered so far, in order; the test reads it once the poll has
    // returned.
    std::vector<int> codes;

  private:
    // Only the piece at next_ is looked at, so the pieces have to be listed in the order of their
    // arrival.
    std::vector<piece> pieces_;
    std::size_t next_ = 0;
    // Starts at 0, which makes now_ms() after a single poll the total time that the poll waited.
    std::int64_t clock_ = 0;
};

}  // namespace

// One poll must leave nothing half decoded behind, yet wait no longer than the bytes make
// necessary. A row therefore checks both the codes and the exact time spent, and then that the
// decoder has nothing pending.
TEST(KeyDecoder, EveryPollResolvesALoneEscapeBeforeItReturns) {
    struct poll_case {
        const char* what;
        int escape_delay_ms;
        std::vector<scripted_input::piece> pieces;
        std::vector<int> codes;
        // The scripted clock after the poll: 0 means that it returned without waiting at all.
        std::int64_t waited_ms;
    };
    // The wait depends on what is open when the bytes run out. After the cut CSI at 0, an ESC at
    // 50 drops that sequence and starts its own delay, giving 50 + 25 = 75. In the row with x at
    // 100, the poll ends at 25 with 27 only, the x still unread. Inside a paste an ESC causes no
    // wait, since it can only be text or the start of the end marker.
    const poll_case cases[] = {
        {"nothing typed: no wait", 25, {}, {}, 0},
        {"a letter: no wait", 25, {{0, "x"}}, {'x'}, 0},
        {"a lone Escape", 25, {{0, "\x1b"}}, {27}, 25},
        {"a lone Escape, ESCDELAY=100", 100, {{0, "\x1b"}}, {27}, 100},
        {"Alt+Escape", 25, {{0, "\x1b\x1b"}}, {}, 25},
        {"Alt+Up of rxvt-unicode", 25, {{0, "\x1b\x1b[A"}}, {}, 0},
        {"a paste marker cut for 100 ms",
         25,
         {{0, "\x1b[20"}, {100, "0~c:\\abc.txt\x1b[201~"}},
         {'c', ':', '\\', 'a', 'b', 'c', '.', 't', 'x', 't'},
         100},
        {"a CSI whose final byte never comes waits its bound",
         25,
         {{0, "\x1b[20"}},
         {},
         25 + cut_sequence_ms},
        {"a lone Escape after a cut CSI waits the Escape delay only",
         25,
         {{0, "\x1b["}, {50, "\x1b"}},
         {27},
         75},
        {"an arrow whose bytes come apart", 25, {{0, "\x1b"}, {10, "[A"}}, {0, 0x48}, 10},
        {"Alt+x", 25, {{0, "\x1b"}, {5, "x"}}, {}, 5},
        {"Escape, then a key after the delay", 25, {{0, "\x1b"}, {100, "x"}}, {27}, 25},
        {"rxvt's Shift+End", 25, {{0, "\x1b[8$"}}, {0, 0x4F}, 25},
        {"a mode report cut before its y", 25, {{0, "\x1b[4;2$"}, {3, "y"}}, {}, 3},
        {"inside a paste nothing waits", 25, {{0, "\x1b[200~a\x1b"}}, {'a'}, 0},
    };
    for (const poll_case& c : cases) {
        SCOPED_TRACE(c.what);
        key_decoder d(c.escape_delay_ms);
        scripted_input input(c.pieces);
        // A result below zero would be a failure; the number itself is left open, as the codes are
        // checked on their own in the next line.
        EXPECT_GE(poll_keys(d, input, 0), 0);
        EXPECT_EQ(input.codes, c.codes);
        // Equality catches both errors: a poll that gives up on a sequence too soon and one that
        // keeps the user waiting after the answer is known.
        EXPECT_EQ(input.now_ms(), c.waited_ms);
        EXPECT_FALSE(d.pending());
    }
}

// Between the start and end markers only printable characters count as input; Enter, arrows and
// control bytes in between are dropped. The rows cut the text and its markers at awkward places,
// discard half-way, or leave out the end marker, and a key typed afterwards shows whether the
// decoder has found its way out of the paste.
TEST(KeyDecoder, APasteIsTextUntilItsEndMarkerHoweverItIsCut) {
    // A step is bytes arriving at a time, or the typed keys discarded then
    // (which also empties the keyboard queue: the codes so far are gone).
    struct step {
        std::int64_t at_ms;
        std::string bytes;
        // False by default, so that a row spells out only the steps that discard; such a step has
        // no bytes, and its time is not passed on.
        bool discard = false;
    };
    struct paste_case {
        const char* what;
        std::vector<step> steps;
        std::vector<int> codes;
    };
    // The start marker is 6 bytes, ESC [ 2 0 0 ~, so with 4096 - 6 letters the first piece is
    // exactly 4096 bytes long and ends in the middle of the pasted text.
    const std::string first_4k = "\x1b[200~" + std::string(4096 - 6, 'o');
    const std::string last_1k = std::string(1000, 'o') + " x\x1b[201~";
    // The rows about a lost end marker fix the limit of the silence: with the last paste byte at
    // 0, Enter at 999 is still swallowed, and Enter at 1000 gives 13. In the row discarded inside
    // its end marker, the decoder must remember ESC [ 2 0 across the discard, or the "1~" that
    // follows would not close the paste and the Enter would be lost.
    const paste_case cases[] = {
        {"two reads", {{0, "\x1b[200~one"}, {5, " x\x1b[201~"}}, {'o', 'n', 'e', ' ', 'x'}},
        {"discarded between its two pieces: all of it goes",
         {{0, "\x1b[200~one"}, {1, "", true}, {50, " x\x1b[201~"}, {60, "y"}},
         {'y'}},
        {"5 kB through a pty in 4 kB pieces, discarded after the first",
         {{0, first_4k}, {0, "", true}, {1, last_1k}, {2, "\r"}},
         {13}},
        {"discarded inside its end marker",
         {{0, "\x1b[200~one\x1b[20"}, {0, "", true}, {40, "1~\r"}},
         {13}},
        {"its end marker cut longer than the Escape delay",
         {{0, "\x1b[200~ab\x1b[20"}, {100, "1~"}, {200, "\r\x7f"}},
         {'a', 'b', 13, 8}},
        {"its end marker cut after the ESC",
         {{0, "\x1b[200~ab\x1b"}, {100, "[201~"}, {200, "\r"}},
         {'a', 'b', 13}},
        {"keys and controls inside it are no keys",
         {{0,
           "\x1b[200~a\r\x1b[A\x7f\x1b\x1b]0;t\x07"
           "b\x1b[201~"}},
         {'a', 'b'}},
        {"its end marker lost: Enter within a second is still the paste's",
         {{0, "\x1b[200~ab"}, {999, "\r"}},
         {'a', 'b'}},
        {"its end marker lost: after a second of silence keys are keys again",
         {{0, "\x1b[200~ab\x1b[20"}, {1000, "\r"}, {1100, "\x1b"}, {5000, "\x7f"}},
         {'a', 'b', 13, 27, 8}},
        {"discarded with its end marker lost",
         {{0, "\x1b[200~ab"}, {1, "", true}, {1500, "x"}},
         {'x'}},
        {"a mode report inside it", {{0, "\x1b[200~a\x1b[4;2$yb\x1b[201~"}}, {'a', 'b'}},
    };
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.what);
        key_decoder d(25);
        std::vector<int> out;
        for (const step& st : c.steps) {
            // discard() does not end the paste: the text that still arrives belongs to it and goes
            // too. In the row with two pieces, " x" at 50 yields nothing, and only the y typed
            // after the end marker is left.
            if (st.discard) {
                d.discard();
                out.clear();
                continue;
            }
            for (char b : st.bytes) {
                const key_codes k = d.feed(static_cast<std::uint8_t>(b), st.at_ms);
                out.insert(out.end(), k.codes.begin(), k.codes.begin() + k.count);
            }
            // Idle at the very time of the step, as when a read finds nothing more. No time has
            // passed, so a held ESC or a partial marker must stay held; giving it up here would
            // break the rows that are cut inside the marker.
            const key_codes k = d.idle(st.at_ms);
            out.insert(out.end(), k.codes.begin(), k.codes.begin() + k.count);
        }
        // 100 ms is well past the Escape delay of 25 but far below the second of silence that ends
        // a paste, so a forgotten Escape would show up here while an open paste stays open.
        const key_codes k = d.idle(c.steps.back().at_ms + 100);
        out.insert(out.end(), k.codes.begin(), k.codes.begin() + k.count);
        EXPECT_EQ(out, c.codes);
    }
}

// With utf8 off, a byte from 0x80 up is looked up in high[] and gives a character by itself.
// Escape sequences are plain ASCII and must decode as before, which the second check shows.
TEST(KeyDecoder, AnEightBitLocaleReadsOneByteACharacter) {
    text_decoding latin1;
    latin1.utf8 = false;
    // The table starts at byte 0x80, hence the offset: 0xE9 is entry 0x69. In Latin-1 the bytes
    // from 0xA0 up equal their Unicode code points, so 0xE9 becomes U+00E9, é, which is 0x82 in
    // CP437.
    for (int b = 0xA0; b < 0x100; ++b) latin1.high[b - 0x80] = static_cast<char32_t>(b);
    EXPECT_EQ(decoded("\xe9", latin1), std::vector<int>{0x82});
    EXPECT_EQ(decoded("\x1b[A", latin1), (std::vector<int>{0, 0x48}));
}

// Two fallbacks for a glyph that the locale cannot show: a line-drawing glyph where there is one,
// or else a single ASCII character.
TEST(CodePage437, GlyphsOutsideTheLocaleHaveALineGlyphOrAnAsciiStandIn) {
    EXPECT_EQ(line_glyph_of(0xC9), line_glyph::ulcorner);  // ╔
    EXPECT_EQ(line_glyph_of(0xCD), line_glyph::hline);     // ═
    EXPECT_EQ(line_glyph_of(0xBA), line_glyph::vline);     // ║
    EXPECT_EQ(line_glyph_of(0xBC), line_glyph::lrcorner);  // ╝
    EXPECT_EQ(line_glyph_of(0xB1), line_glyph::ckboard);   // ▒
    EXPECT_EQ(line_glyph_of(0xDB), line_glyph::block);     // █
    EXPECT_EQ(line_glyph_of('A'), line_glyph::none);
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const char c = ascii_stand_in(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    }
    EXPECT_EQ(ascii_stand_in(0x82), 'e');  // é
    EXPECT_EQ(ascii_stand_in(0x9A), 'U');  // Ü
    EXPECT_EQ(ascii_stand_in('x'), 'x');
}

// Output goes from CP437 to UTF-8 and typed text comes back the other way, so the two tables have
// to agree.
TEST(CodePage437, EveryByteHasOneGlyphAndRoundTrips) {
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xBA\xC8\xBC"), "╔═╗║╚╝");
    EXPECT_EQ(cp437_to_utf8("\x1B[2J"), "←[2J");  // an escape byte is a glyph, never a command
    EXPECT_EQ(cp437_to_utf8("\x7F"), "⌂");
    // Getting the same code back also proves that no two of these 128 codes share a code point.
    // The codes below 0x80 are not part of this check: the arrow of 1Bh, for one, is dropped when
    // it is typed.
    for (int code = 0x80; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(code))), code);
    }
}

// The window is 10 columns by 2 rows in the bottom right corner of the screen, and go_to() counts
// from the window's own corner, so (1, 2) is column 71 of row 25. Of the 16 characters 10 fit and
// 6 are dropped. The cursor stays on column 10 and does not step to 11, and the row above is still
// blank, which shows that nothing scrolled.
TEST(TextServices, WritesClipAtTheWindowEdgeAndNeverScroll) {
    session s;
    s.prepare_program_screen();
    set_window(71, 24, 80, 25);
    set_wrap(false);
    go_to(1, 2);
    write_text("0123456789ABCDEF");
    EXPECT_EQ(s.row(25, 71, 80), "0123456789");
    EXPECT_EQ(where_col(), 10);
    EXPECT_EQ(where_row(), 2);
    EXPECT_EQ(s.row(24, 71, 80), "          ");
}

// The attribute byte holds the foreground in its low four bits, the background in the next three
// and blink in the top one. Background 15 is cut to 7, so the first value is 7 * 16 + 14 = 0x7E.
// Colour 16 + 4 sets the blink bit, so the second is 0x80 + 1 * 16 + 4 = 0x94.
TEST(TextServices, AttributeLayoutAndBackgroundBits) {
    session s;
    set_text_colour(14);
    set_background_colour(15);  // only the low three bits count
    EXPECT_EQ(current_attribute(), 0x7E);
    set_text_colour(16 + 4);  // blinking red
    set_background_colour(1);
    EXPECT_EQ(current_attribute(), 0x94);
}

// The tree's root serves as drive C: and its directory "other" as D:. Names match whatever their
// case, and the result has the spelling found on disk: TOOL.EXE leads to Tool.Exe.
TEST(DosPaths, FormsOfAPathResolveOnTheMappedDrive) {
    fixture_tree tree;
    tree.mkdir("Bin");
    tree.mkdir("Bin/sub");
    tree.write("Bin/Tool.Exe", "x");
    tree.write("Bin/sub/ls", "x");
    tree.write("Bin/sub/LS", "y");  // twins: neither can be named
    tree.write("Bin/sub/cat", "x");
    tree.write("readme", "x");
    tree.mkdir("other");
    setenv("SUMWATCH_DRIVE_D", tree.host("other").c_str(), 1);
    // Names without a leading backslash start from this directory, so TOOL.EXE and SUB\CAT are
    // looked for below Bin. The directory and the variable are both set before the drive map is
    // loaded again.
    chdir(tree.host("Bin").c_str());
    reload_drive_map();
    struct path_case {
        const char* dos;
        std::string host;
    };
    // Dots at the end of a step are dropped, so SUB.\CAT.. is sub/cat. A last step that is not
    // there is no error: the path is returned with the name as typed, ready to be created.
    const path_case cases[] = {
        {"C:\\BIN\\TOOL.EXE", tree.host("Bin/Tool.Exe")},
        {"c:/bin/tool.exe", tree.host("Bin/Tool.Exe")},
        {"\\BIN\\TOOL.EXE", tree.host("Bin/Tool.Exe")},
        {"TOOL.EXE", tree.host("Bin/Tool.Exe")},
        {"C:TOOL.EXE", tree.host("Bin/Tool.Exe")},
        {"SUB\\CAT", tree.host("Bin/sub/cat")},
        {"SUB\\CAT.", tree.host("Bin/sub/cat")},
        {"SUB.\\CAT..", tree.host("Bin/sub/cat")},
        {"..\\README.", tree.host("readme")},
        {"C:\\..\\..\\README", tree.host("readme")},  // never above the drive's root
        {"D:\\NEW.DAT", tree.host("other/NEW.DAT")},  // a name to create, as spelled
        {"D:X.Y", tree.host("other/X.Y")},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.dos);
        host_path out;
        ASSERT_EQ(resolve_dos_path(c.dos, out), 0);
        EXPECT_EQ(std::string(out.data()), c.host);
    }
    host_path out;
    EXPECT_EQ(resolve_dos_path("Q:\\X.Y", out), dos_enoent);  // an unmapped drive
    // A name that two entries share ignoring case names neither, in any spelling.
    for (const char* twin : {"SUB\\LS", "SUB\\ls", "SUB\\LS.", "C:\\BIN\\SUB\\LS"}) {
        SCOPED_TRACE(twin);
        EXPECT_EQ(resolve_dos_path(twin, out), dos_enoent);
    }
    // The environment belongs to the whole process, so a D: left behind would also be mapped for
    // the tests that run after this one.
    unsetenv("SUMWATCH_DRIVE_D");
}

// Qualifying works on the text: it puts the drive and the current directory in front, takes out .
// and .. steps, doubled separators and trailing dots, and writes the rest in capitals with
// backslashes. The file need not exist, as none of the ETC names here do.
TEST(DosPaths, ATypedPathQualifiesToTheNameOfTheFileItLeadsTo) {
    fixture_tree tree;
    tree.mkdir("work");
    tree.mkdir("work/sub");
    tree.mkdir("other");
    // On Linux this is one directory whose name contains a backslash. A DOS path would read it as
    // two steps, so it stands for a current directory that has no DOS name.
    tree.mkdir("a\\b");
    setenv("SUMWATCH_DRIVE_D", tree.host("other").c_str(), 1);
    struct qualify_case {
        const char* cwd;  // below the tree, or "/": outside every mapped drive
        const char* typed;
        const char* qualified;
    };
    // With work/sub current, C:..\ETC\HOSTNAME. drops SUB and the final dot and gives
    // C:\WORK\ETC\HOSTNAME. A backslash at the end is kept, and from / a relative name counts from
    // the drive's root. The last row shows that a full path still qualifies where no relative one
    // can.
    const qualify_case cases[] = {
        {"work/sub", "C:..\\ETC\\HOSTNAME.", "C:\\WORK\\ETC\\HOSTNAME"},
        {"work/sub", "..\\ETC\\HOSTNAME.", "C:\\WORK\\ETC\\HOSTNAME"},
        {"work/sub", "C:.\\*.*", "C:\\WORK\\SUB\\*.*"},
        {"work/sub", "C:.\\", "C:\\WORK\\SUB\\"},
        {"work/sub", "C:..\\..\\..\\..\\ETC\\", "C:\\ETC\\"},  // never above the root
        {"work/sub", "C:\\..\\ETC\\HOSTNAME", "C:\\ETC\\HOSTNAME"},
        {"work/sub", "\\ETC\\.\\X.Y", "C:\\ETC\\X.Y"},
        {"work/sub", "C:/ETC/HOSTNAME.", "C:\\ETC\\HOSTNAME"},
        {"work/sub", "c:/etc//./hostname", "C:\\ETC\\HOSTNAME"},
        {"work/sub", "C:\\ETC.\\PASSWD..", "C:\\ETC\\PASSWD"},
        {"work/sub", "C:\\A\\...\\B", "C:\\A\\...\\B"},  // dots only: a name, not a step
        {"work/sub", "D:X.Y", "D:\\X.Y"},                // another drive is at its root
        {"work/sub", "d:..\\x.", "D:\\X"},
        {"/", "C:..\\ETC\\HOSTNAME.", "C:\\ETC\\HOSTNAME"},
        {"/", "C:.\\*.*", "C:\\*.*"},
        {"/", "ETC/X.Y", "C:\\ETC\\X.Y"},
        {"a\\b", "C:\\ETC\\X.Y", "C:\\ETC\\X.Y"},
    };
    for (const qualify_case& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " " + c.typed);
        // A directory starting with a slash is taken as it stands, others are placed below the
        // tree. The map is loaded again after the change of directory, as at the start of a run.
        ASSERT_EQ(chdir(c.cwd[0] == '/' ? c.cwd : tree.host(c.cwd).c_str()), 0);
        reload_drive_map();
        std::array<char, 64> out;
        std::strcpy(out.data(), c.typed);
        // The same buffer is given as input and as output, so this also checks that the result is
        // not written over text that is still to be read.
        ASSERT_EQ(qualify_dos_path(out.data(), out.data(), out.size()), 0);
        EXPECT_STREQ(out.data(), c.qualified);
    }
    // The last row leaves the process in the directory a\b, and the next check depends on it, so
    // that row has to stay last.
    std::array<char, 64> out;
    // A current directory that no DOS path can name leaves relative names unqualified.
    EXPECT_EQ(qualify_dos_path("X.Y", out.data(), out.size()), dos_enoent);
    EXPECT_EQ(qualify_dos_path("Q:\\X.Y", out.data(), out.size()), dos_enoent);
    // C:\ETC\X.Y is 10 characters, and its closing NUL makes 11. A size of 10 is refused outright,
    // not filled with a shortened path; 11 is just enough.
    EXPECT_EQ(qualify_dos_path("C:\\ETC\\X.Y", out.data(), 10), dos_enoent);
    EXPECT_EQ(qualify_dos_path("C:\\ETC\\X.Y", out.data(), 11), 0);
    unsetenv("SUMWATCH_DRIVE_D");
}

TEST(DosPaths, ThreadsResolvingAtOnceGetWhatOneThreadGets) {
    // More directories than resolution remembers, so the threads keep
    // reading listings and replacing remembered ones under each other.
    fixture_tree tree;
    // A directory adds 14 names: 12 files at 0 to 11, the twins at 12 and a missing name at 13.
    // The checks by index further down count on this order.
    std::vector<std::string> names;
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "Dir" + std::to_string(d);
        tree.mkdir(dir);
        for (int f = 0; f < 12; ++f) {
            // Every third file has no extension and is asked for with a trailing dot, so both
            // forms of a name go through the remembered listings.
            const std::string file = "f" + std::to_string(f) + (f % 3 == 0 ? "" : ".Dat");
            tree.write(dir + "/" + file, "x");
            names.push_back("C:\\DIR" + std::to_string(d) + "\\F" + std::to_string(f) +
                            (f % 3 == 0 ? "." : ".DAT"));
        }
        tree.write(dir + "/twin", "a");  // twins: neither can be named
        tree.write(dir + "/TWIN", "b");
        names.push_back("C:\\DIR" + std::to_string(d) + "\\TWIN");
        names.push_back("C:\\DIR" + std::to_string(d) + "\\NEW.DAT");  // not there
    }
    reload_drive_map();
    struct outcome {
        int error;
        std::string host;
        unsigned char type;
    };
    // Reduces a lookup to values that can be compared. After an error the path is left out and
    // stands as empty, so only the error code and the type count.
    auto resolve = [](const std::string& name) {
        host_path out{};
        unsigned char type = 0;
        const int error = resolve_dos_path(name.c_str(), out, &type);
        return outcome{error, error == 0 ? out.data() : "", type};
    };
    // The answers of a single thread, taken before the others start, are the measure for all of
    // them.
    std::vector<outcome> expected;
    for (const std::string& name : names) expected.push_back(resolve(name));
    // Three answers are checked against the tree itself. Without this, a fault that hit the single
    // thread and the eight alike would pass as agreement.
    ASSERT_EQ(expected[1].host, tree.host("Dir0/f1.Dat"));
    ASSERT_EQ(expected[0].host, tree.host("Dir0/f0"));
    ASSERT_EQ(expected[12].error, dos_enoent);

    constexpr int threads = 8;
    // A thread adds only to its own element, so the counts need no lock, and they are read after
    // the threads have been joined.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> running;
    // The single-threaded pass has filled the caches; emptying them makes the threads start by
    // reading the directories, several at once.
    forget_path_caches();
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs; the rest is shared by reference and outlives the joins below.
        running.emplace_back([&, t] {
            std::vector<std::size_t> order(names.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            // Seeded with the thread number: the threads go through the names in different orders,
            // and a given thread has the same orders on the next run.
            std::mt19937 shuffle(static_cast<unsigned>(t));
            for (int round = 0; round < 5; ++round) {
                std::shuffle(order.begin(), order.end(), shuffle);
                for (std::size_t i : order) {
                    const outcome got = resolve(names[i]);
                    if (got.error != expected[i].error || got.host != expected[i].host ||
                        got.type != expected[i].type)
                        ++mismatches[t];
                }
                // One thread empties the caches after its round while the others are in the middle
                // of theirs, so a lookup may lose what it was about to use. The answers must not
                // change.
                if (t == 0) forget_path_caches();
            }
        });
    }
    for (std::thread& t : running) t.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The opening call reports by returning -1 and leaving the reason in dos_errno, unlike
// resolve_dos_path(), which returns the error itself.
TEST(DosFiles, OpeningToMeasureRefusesWhatIsNotARegularFile) {
    fixture_tree tree;
    tree.write("file.txt", "abc");
    tree.mkdir("dir");
    // Opening a FIFO for reading would block until a writer came, and here there is none, so an
    // attempt to open it would hang the test.
    mkfifo(tree.host("fifo").c_str(), 0644);
    symlink("nowhere", tree.host("dangling").c_str());
    symlink("file.txt", tree.host("link.txt").c_str());
    struct open_case {
        const char* path;
        int error;
    };
    const open_case cases[] = {
        {"C:\\FILE.TXT", 0},
        {"C:\\LINK.TXT", 0},
        {"C:\\DIR", dos_eacces},
        // Measured as the no bytes they hold, never opened (special_entries.h).
        {"C:\\FIFO", 0},
        {"C:\\DANGLING", 0},
        {"C:\\MISSING.TXT", dos_enoent},
        {"C:\\NO\\FILE.TXT", dos_enoent},
        {"Q:\\FILE.TXT", dos_enoent},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Stays -1 when the call fails, which is checked below, so that a caller cannot go on with
        // a handle that means nothing.
        int handle = -1;
        const int result = dos_open_for_measuring(c.path, handle);
        if (c.error == 0) {
            EXPECT_EQ(result, 0);
            // The file and the link to it give the 3 bytes "abc". The FIFO and the dangling link
            // get a handle that reads as empty, 0 bytes, and is closed like the others.
            std::array<char, 8> bytes;
            EXPECT_EQ(
                dos_read(handle, bytes.data(), bytes.size()),
                std::strcmp(c.path, "C:\\FIFO") == 0 || std::strcmp(c.path, "C:\\DANGLING") == 0
                    ? 0
                    : 3);
            EXPECT_EQ(dos_close(handle), 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(handle, -1);
            EXPECT_EQ(dos_errno, c.error);
        }
    }
    EXPECT_FALSE(tree.exists("MISSING.TXT"));  // never created
}

TEST(DosFiles, DateAndTimeWordsAreUtcEvenSecondsWithinTheDosRange) {
    fixture_tree tree;
    tree.write("f", "");
    struct time_case {
        std::time_t when;
        int year, month, day, hour, minute, second;
    };
    // Seconds are kept halved, so 45 is stored as 22 and read back as 44. A time before 1980
    // cannot be expressed and becomes the first moment that can, 1980-01-01 00:00:00.
    const time_case cases[] = {
        {test_support::utc_time(2024, 12, 31, 23, 59, 58), 2024, 12, 31, 23, 59, 58},
        {test_support::utc_time(2024, 6, 1, 12, 30, 45), 2024, 6, 1, 12, 30, 44},
        {test_support::utc_time(1980, 1, 1, 0, 0, 0), 1980, 1, 1, 0, 0, 0},
        {test_support::utc_time(1970, 5, 5, 5, 5, 5), 1980, 1, 1, 0, 0, 0},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.when);
        tree.set_time("f", c.when);
        // The expected values are the same in both zones, so a conversion by local time would fail
        // in the second. tzset() makes the C library take up the new variable at once.
        for (const char* tz : {"UTC", "America/New_York"}) {
            setenv("TZ", tz, 1);
            tzset();
            int handle = -1;
            ASSERT_EQ(dos_open_for_measuring("C:\\F", handle), 0);
            std::uint16_t date = 0, time = 0;
            ASSERT_EQ(dos_get_file_time(handle, date, time), 0);
            dos_close(handle);
            // The date word holds the year since 1980 from bit 9, the month from bit 5 and the day
            // below it; the time word holds hours from bit 11, minutes from bit 5 and half
            // seconds. 2024-12-31 23:59:58 is 44, 12, 31 and 23, 59, 29, that is 0x599F and
            // 0xBF7D.
            EXPECT_EQ((date >> 9) + 1980, c.year);
            EXPECT_EQ((date >> 5) & 15, c.month);
            EXPECT_EQ(date & 31, c.day);
            EXPECT_EQ(time >> 11, c.hour);
            EXPECT_EQ((time >> 5) & 63, c.minute);
            EXPECT_EQ((time & 31) * 2, c.second);
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(DosFiles, AFaultAimedAtAFileFailsEveryCallOnItAfterItsSkip) {
    fixture_tree tree;
    tree.write("f", "abc");
    tree.write("g", "def");
    // The arguments are the call to fail, the error it reports, the kind of file, how many
    // matching calls to let through first and the file's name. With a name the fault lasts until
    // clear_faults(); without one, as in the next test, it is used up by one call.
    inject_fault(fault_op::read, 5, fault_target::measured_file, 1, "F");
    int f = -1, g = -1;
    ASSERT_EQ(dos_open_for_measuring("C:\\F", f), 0);
    ASSERT_EQ(dos_open_for_measuring("C:\\G", g), 0);
    char buffer[8];
    EXPECT_EQ(dos_read(g, buffer, 8), 3);  // another file's reads skip nothing
    EXPECT_EQ(dos_read(f, buffer, 1), 1);  // the one skipped
    // Twice, since a fault that failed only the next read would pass a single check.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dos_read(f, buffer, 8), -1);
        EXPECT_EQ(dos_errno, 5);
    }
    dos_close(f);
    dos_close(g);
    // Opened again, the file fails as before: it is the file that cannot be read.
    ASSERT_EQ(dos_open_for_measuring("C:\\F", f), 0);
    EXPECT_EQ(dos_read(f, buffer, 8), -1);
    dos_close(f);
    // The named fault does not wear out, so it has to be removed by hand; that the file then reads
    // its 3 bytes shows that nothing else was keeping it from being read.
    clear_faults();
    ASSERT_EQ(dos_open_for_measuring("C:\\F", f), 0);
    EXPECT_EQ(dos_read(f, buffer, 8), 3);
    dos_close(f);
}

TEST(DosFiles, AnInjectedFaultFailsTheNextCallOfItsKindOnce) {
    fixture_tree tree;
    tree.write("f", "abc");
    int handle = -1;
    // Set before the file is opened: the open succeeds, as the fault waits for a read.
    inject_fault(fault_op::read, 5, fault_target::measured_file);
    ASSERT_EQ(dos_open_for_measuring("C:\\F", handle), 0);
    char buffer[8];
    EXPECT_EQ(dos_read(handle, buffer, 8), -1);
    EXPECT_EQ(dos_errno, 5);
    EXPECT_EQ(dos_read(handle, buffer, 8), 3);  // the fault is used up
    dos_close(handle);
    inject_fault(fault_op::open, dos_emfile);
    EXPECT_EQ(dos_open_for_measuring("C:\\F", handle), -1);
    EXPECT_EQ(dos_errno, dos_emfile);
    EXPECT_EQ(dos_close(-1), -1);
    EXPECT_EQ(dos_errno, dos_ebadf);
}

namespace {

// The notice is a plain function with nowhere of its own to keep things, so what it was told is
// left here for the test to check.
file_identity told_before{}, on_disk_after{};
int settled_notices = 0;

// The first argument is the identity given out while the batch was open, the second the one the
// file has on disk now.
void note_settled(const file_identity& told, const file_identity& now) {
    told_before = told;
    on_disk_after = now;
    ++settled_notices;
}

}  // namespace

// The file is 234 bytes, two records of 117. The batch takes it to 371: a record at 234 to 350, a
// gap of 10 zeros from 351, and 10 bytes from 361. Changes inside the old 234 bytes reach the disk
// at once, while anything beyond is held in memory until the batch ends, and reads, lengths and
// identities on the handle must nevertheless show the file as if all of it had been written.
TEST(DosFiles, ABatchHoldsItsAppendsBackReadsThemBackAndWritesThemAtTheDurablePoint) {
    fixture_tree tree;
    const std::string first(117, 'a'), second(117, 'b');
    tree.write("DATA.DAT", first + second);
    set_settled_file_notice(note_settled);
    settled_notices = 0;
    // The order is batch, lock, open, and the way back is close, release the lock, end the batch:
    // the held appends outlast both the handle and the lock.
    dos_begin_write_batch();
    ASSERT_TRUE(dos_hold_data_file_lock("C:\\DATA.DAT"));
    int handle = -1;
    ASSERT_EQ(dos_open_data_file("C:\\DATA.DAT", handle), 0);
    file_identity before{};
    ASSERT_EQ(dos_file_identity(handle, before), 0);
    // Two appends (the second past a gap, which reads as zeros) and a
    // change within the file.
    const std::string third(117, 'c'), fourth(10, 'd');
    ASSERT_EQ(dos_seek(handle, 234), 0);
    ASSERT_EQ(dos_write(handle, third.data(), third.size()), 117);
    ASSERT_EQ(dos_seek(handle, 361), 0);
    ASSERT_EQ(dos_write(handle, fourth.data(), fourth.size()), 10);
    ASSERT_EQ(dos_seek(handle, 116), 0);
    // Starts on the last byte of the first record and runs into the second, still within what is
    // on disk.
    ASSERT_EQ(dos_write(handle, "AB", 2), 2);
    EXPECT_TRUE(dos_write_batched(handle));
    const std::string expected =
        first.substr(0, 116) + "AB" + second.substr(1) + third + std::string(10, '\0') + fourth;
    // Read back as the batch has made it: at an offset, across what is on
    // disk and what is held, and in turn from the start.
    EXPECT_EQ(dos_file_length(handle), static_cast<std::int64_t>(expected.size()));
    std::array<char, 512> got{};
    // Asks for 512 bytes from offset 200 and gets the 171 that remain, 34 of them from the disk
    // and the others from what is held.
    EXPECT_EQ(dos_read_at(handle, 200, got.data(), got.size()),
              static_cast<long>(expected.size() - 200));
    EXPECT_EQ(std::string(got.data(), expected.size() - 200), expected.substr(200));
    // The writes have moved the handle's position, so reading in turn has to start with a seek. In
    // pieces of 100 the third read crosses offset 234, where the bytes on disk end and the held
    // ones begin.
    ASSERT_EQ(dos_seek(handle, 0), 0);
    std::string in_turn;
    for (long n; (n = dos_read(handle, got.data(), 100)) > 0;) in_turn.append(got.data(), n);
    EXPECT_EQ(in_turn, expected);
    // On disk meanwhile: the change within the file, none of the appends.
    EXPECT_EQ(data_file_records(tree, "DATA.DAT"), expected.substr(0, 234));
    // The identity told during the batch already has the size 371, though the file on disk has 234
    // bytes. Whoever remembers it must be told the final one later, which is what the notice is
    // for.
    file_identity during{};
    ASSERT_EQ(dos_file_identity(handle, during), 0);
    EXPECT_NE(during, before);
    EXPECT_EQ(during.size, static_cast<std::int64_t>(expected.size()));
    // A cut past what is on disk only shortens what is held.
    ASSERT_EQ(dos_truncate(handle, 351), 0);
    EXPECT_EQ(dos_file_length(handle), 351);
    // Within a batch a commit succeeds without writing the held bytes: after it, the close and the
    // release of the lock, the file is still 234 bytes long.
    EXPECT_EQ(dos_commit(handle), 0);
    EXPECT_EQ(dos_close(handle), 0);
    dos_release_data_file_lock();
    EXPECT_EQ(data_file_records(tree, "DATA.DAT").size(), 234u);
    // The durable point: only now does the file on disk grow to 351 bytes.
    ASSERT_EQ(dos_end_write_batch(), 0);
    EXPECT_EQ(data_file_records(tree, "DATA.DAT"), expected.substr(0, 351));
    // Whoever kept the identity told meanwhile learns the one on disk.
    file_identity now{};
    ASSERT_EQ(dos_path_identity("C:\\DATA.DAT", now), 0);
    // One notice for the file however many writes it had. The identity it names as told has the
    // size after the cut, 351, and the other equals what a fresh look at the path gives.
    EXPECT_EQ(settled_notices, 1);
    EXPECT_EQ(on_disk_after, now);
    EXPECT_EQ(told_before.size, 351);
    // The notice is set for the whole process, so it is taken off again before other tests end
    // batches of their own.
    set_settled_file_notice(nullptr);
}

TEST(DosFiles, AFailedFlushOfABatchPutsBackEveryFileItWrote) {
    // The data file first, its companion after: whichever cannot be made
    // durable, both go back, since they change together (a data file kept
    // without its companion's entries would have lost their strong check).
    for (const bool data_fails : {false, true}) {
        SCOPED_TRACE(data_fails ? "the data file fails" : "the companion fails");
        fixture_tree tree;
        tree.write("DATA.DAT", std::string(117, 'a'));
        tree.write("DATA.SUM", "header");
        dos_begin_write_batch();
        ASSERT_TRUE(dos_hold_data_file_lock("C:\\DATA.DAT"));
        // Journaled writes are numbered by a running count, so the four writes below have the
        // numbers first to first + 3, two for each file. The count goes on from earlier batches
        // and need not start at 0.
        const unsigned long first = dos_journaled_writes();
        // Each file gets a change within its old bytes and an append past its end. The first is on
        // disk before the batch ends, so putting the file back takes restoring old bytes as well
        // as the old length.
        for (const char* name : {"C:\\DATA.DAT", "C:\\DATA.SUM"}) {
            int handle = -1;
            ASSERT_EQ(dos_open_data_file(name, handle), 0);
            ASSERT_EQ(dos_seek(handle, 1), 0);
            ASSERT_EQ(dos_write(handle, "XYZ", 3), 3);  // within the file
            ASSERT_EQ(dos_seek(handle, 200), 0);
            ASSERT_EQ(dos_write(handle, "tail", 4), 4);  // appended
            ASSERT_EQ(dos_close(handle), 0);
        }
        dos_release_data_file_lock();
        // The first flush is the data file's, the second its companion's.
        inject_fault(fault_op::commit, dos_eacces, fault_target::any, data_fails ? 0 : 1);
        EXPECT_EQ(dos_end_write_batch(), -1);
        clear_faults();
        EXPECT_EQ(tree.read("DATA.SUM"), "header");
        EXPECT_EQ(tree.read("DATA.DAT"), std::string(117, 'a'));
        EXPECT_TRUE(dos_write_undone(first));
        EXPECT_TRUE(dos_write_undone(first + 1));
        EXPECT_TRUE(dos_write_undone(first + 2));
        EXPECT_TRUE(dos_write_undone(first + 3));
        // Settled means decided, not kept: the four writes count as settled although all of them
        // were undone, so nobody goes on waiting for them.
        EXPECT_EQ(dos_settled_writes(), first + 4);
    }
}

TEST(StandardOutput, GatheredLinesGoOutInBlocksAndBeforeAnythingOnStandardError) {
    // Standard output and error both into one pipe, as `2>&1` into a file:
    // the lines come in one write, and what standard error is told comes
    // after the lines written before it; a write that fails is told.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Copies of the real descriptors, needed to put them back. Until then the test framework's own
    // messages would also end up in the pipe, so the results are kept in variables and checked
    // after the restore.
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(pipe_ends[1], STDERR_FILENO);
    report::gather_standard_output(true);
    bool written = true;
    // The call comes before written, so that && cannot skip it: after a failure the other lines
    // are still sent, and the failure is not forgotten.
    for (int i = 0; i < 100; ++i) written = report::write_standard_output("line\n") && written;
    int waiting = -1;
    // FIONREAD gives the number of bytes waiting in the pipe without reading them, here 0 after
    // 100 lines.
    ioctl(pipe_ends[0], FIONREAD, &waiting);
    const int before_error = waiting;
    // Must first send out the gathered lines, or "error" would overtake the 100 lines written
    // before it.
    written = report::write_standard_error("error\n") && written;
    written = report::write_standard_output("last\n") && written;
    const bool flushed = report::flush_standard_output();
    report::gather_standard_output(false);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    ::close(pipe_ends[1]);
    std::string got;
    std::array<char, 4096> buffer;
    // read() returns 0 once no write end is open, which is why the descriptors were restored and
    // closed first. Nothing is read until then, so the output has to fit the pipe: 500 + 6 + 5 =
    // 511 bytes do.
    for (ssize_t n; (n = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;)
        got.append(buffer.data(), n);
    ::close(pipe_ends[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(before_error, 0);  // gathered, not yet written
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "line\n";
    EXPECT_EQ(got, expected + "error\nlast\n");
    // Into a full disk: told at the flush.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Writing to /dev/full fails with ENOSPC. Gathering hides that at first: the write of "lost"
    // only fills the buffer and succeeds, and the flush is the first call that can tell.
    ASSERT_GE(full, 0);
    const int kept = dup(STDOUT_FILENO);
    dup2(full, STDOUT_FILENO);
    report::gather_standard_output(true);
    const bool gathered = report::write_standard_output("lost\n");
    // Cleared first and copied right after the flush, as the calls that restore the descriptor may
    // change errno.
    errno = 0;
    const bool lost = !report::flush_standard_output();
    const int error = errno;
    report::gather_standard_output(false);
    dup2(kept, STDOUT_FILENO);
    ::close(kept);
    ::close(full);
    EXPECT_TRUE(gathered);
    EXPECT_TRUE(lost);
    EXPECT_EQ(error, ENOSPC);
}

TEST(DosFiles, AttributesFollowTheDosRules) {
    fixture_tree tree;
    tree.write("plain", "");
    tree.write("readonly", "");
    chmod(tree.host("readonly").c_str(), 0444);
    tree.write(".profile", "");
    tree.mkdir("dir");
    tree.mkdir(".ssh");
    symlink("dir", tree.host("dirlink").c_str());
    symlink("plain", tree.host("filelink").c_str());
    symlink("nowhere", tree.host("dangling").c_str());
    mkfifo(tree.host("fifo").c_str(), 0644);
    struct attr_case {
        const char* path;
        unsigned attributes;
    };
    // A link to a directory keeps the directory bit but gains the system and special bits, so that
    // a walk can pass it over; a link to a file counts as the file it leads to. A link that leads
    // nowhere and a FIFO have the same two bits and no directory bit.
    const attr_case cases[] = {
        {"C:\\PLAIN", 0},
        {"C:\\READONLY", attr_read_only},
        {"C:\\.PROFILE", 0},  // a leading dot is part of a Linux name, not the hidden bit
        {"C:\\.SSH", attr_directory},
        {"C:\\DIR", attr_directory},
        {"C:\\DIRLINK", attr_directory | attr_system | attr_special},
        {"C:\\FILELINK", 0},
        {"C:\\DANGLING", attr_system | attr_special},
        {"C:\\FIFO", attr_system | attr_special},
    };
    for (const attr_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts at a value that no row expects, so a call that succeeds without setting it is
        // noticed.
        unsigned attributes = 99;
        ASSERT_EQ(dos_get_attributes(c.path, attributes), 0);
        EXPECT_EQ(attributes, c.attributes);
    }
    unsigned attributes = 0;
    EXPECT_EQ(dos_get_attributes("C:\\MISSING", attributes), dos_enoent);
}

namespace {

// Collects the names of a search in the order they come; the block carries the search from one
// call to the next. An error looks the same as no match, an empty list, so tests that care about
// the code call dos_find_first() themselves.
std::vector<std::string> found(const char* pattern, unsigned attributes) {
    std::vector<std::string> names;
    find_block block;
    for (int r = dos_find_first(pattern, attributes, block); r == 0; r = dos_find_next(block))
        names.push_back(block.name.data());
    return names;
}

}  // namespace

TEST(LruTable, ANewItemTakesItsOwnPlaceOrThatOfTheOneUsedLongestAgo) {
    // Steps on a table of three: a capital puts that item (a use of it when
    // it is there), a small letter finds and uses it; each step gives the
    // place it took or found ('-': not there).
    struct lru_case {
        std::string_view steps, places;
    };
    // In "ABCaD" the small a uses place 0 again, so B at place 1 is now the one unused longest,
    // and D goes there: 01201. In "ABCcbaD" the last uses run C, B, A, so D takes C's place 2.
    constexpr lru_case cases[] = {
        {"ABC", "012"},          // places never used go first, in order
        {"ABCDEFG", "0120120"},  // never used again: the first put makes way first
        {"ABCaD", "01201"},      // A was used after B was put: B makes way
        {"ABCBD", "01210"},      // B put again keeps its place and counts as a use
        {"ABCcbaD", "0122102"},  // the order of the last uses decides
        {"ABx", "01-"},          // what was never put is not found
    };
    for (const lru_case& c : cases) {
        SCOPED_TRACE(std::string(c.steps));
        platform::lru_table<char, 3> table;
        std::string places;
        for (const char step : c.steps) {
            const char item = static_cast<char>(std::toupper(static_cast<unsigned char>(step)));
            // The table knows its items only through such a test, so the caller decides what
            // counts as the same item.
            const auto same = [item](char k) { return k == item; };
            std::size_t at = 0;
            if (step == item) {
                // Gives the item's present place if it has one, or else the place to take over. It
                // only chooses: storing the item and marking the use are left to the caller.
                at = table.place_for(same);
                table[at] = item;
            } else {
                at = table.find(same);
            }
            // find() answers with the table's size for an item that is not there. Going on would
            // mark a use past the last place.
            if (at == table.size) {
                places += '-';
                continue;
            }
            table.use(at);
            places += static_cast<char>('0' + at);
        }
        EXPECT_EQ(places, c.places);
    }
}

// Here the caller supplies the stamps, so the order of the calls does not matter: place 1 was used
// second but has the lowest stamp, 30, and is the oldest. With the look limited to the first place
// only, the answer is 0.
TEST(LruTable, StampsTheCallerGivesOrderTheUsesAndAClearedPlaceGoesFirst) {
    platform::lru_table<int, 3, long> table;
    const long stamps[] = {50, 30, 90};
    for (std::size_t i = 0; i < 3; ++i) {
        // The items are 1, 2 and 3, so a 0 found later can only be the empty value of a cleared
        // place.
        table[i] = static_cast<int>(i) + 1;
        table.use(i, stamps[i]);
    }
    EXPECT_EQ(table.oldest(), 1u);
    EXPECT_EQ(table.oldest(1), 0u);  // only among the first
    // Place 2 has the highest stamp, 90, and would have been the last to go; clearing it puts it
    // first. It holds 0 again, but find() must not offer that as an item.
    table.clear(2);
    EXPECT_EQ(table[2], 0);
    EXPECT_EQ(table.find([](int k) { return k == 0; }),
              table.size);  // a cleared place is not found
    EXPECT_EQ(table.oldest(), 2u);
}

// Names are matched and sorted in capitals, so Alpha.com comes before beta.exe, and a leading dot
// sorts before the letters. The link and the FIFO appear in no row, as their system bit is not
// among the attributes asked for.
TEST(DosSearch, NamesComeSortedUpperCasedAndSelectedByAttribute) {
    fixture_tree tree;
    tree.mkdir("d");
    for (const char* name :
         {"zeta.com", "Alpha.com", "beta.exe", "README", "a-long-file-name.text"})
        tree.write(std::string("d/") + name, "");
    tree.write("d/.profile", "");
    tree.mkdir("d/Sub");
    tree.mkdir("d/.git");
    symlink("Sub", tree.host("d/sublink").c_str());
    mkfifo(tree.host("d/pipe").c_str(), 0644);
    struct search_case {
        const char* pattern;
        unsigned attributes;
        std::vector<std::string> names;
    };
    // Attribute 16 adds directories to the files, together with . and .. below the root; with 1
    // they stay out. *.* also takes names without an extension, such as README, and README.* finds
    // README itself.
    const search_case cases[] = {
        {"C:\\D\\*.COM", 1, {"ALPHA.COM", "ZETA.COM"}},
        {"C:\\D\\*.*",
         1,
         {".PROFILE", "A-LONG-FILE-NAME.TEXT", "ALPHA.COM", "BETA.EXE", "README", "ZETA.COM"}},
        {"C:\\D\\?ETA.*", 1, {"BETA.EXE", "ZETA.COM"}},
        {"C:\\D\\README.*", 1, {"README"}},
        {"C:\\D\\.*.*", 1, {".PROFILE"}},
        {"C:\\D\\*",
         1,
         {".PROFILE", "A-LONG-FILE-NAME.TEXT", "ALPHA.COM", "BETA.EXE", "README", "ZETA.COM"}},
        {"C:\\D\\*.*",
         16,
         {".", "..", ".GIT", ".PROFILE", "A-LONG-FILE-NAME.TEXT", "ALPHA.COM", "BETA.EXE", "README",
          "SUB", "ZETA.COM"}},
        {"C:\\D\\*.TXT", 1, {}},
        {"C:\\NOWHERE\\*.*", 1, {}},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(found(c.pattern, c.attributes), c.names);
    }
    EXPECT_EQ(found("C:\\*.*", 16), std::vector<std::string>{"D"});  // no . or .. at a root
    find_block block;
    // A search that finds nothing reports an error at its first call, not an empty success.
    EXPECT_EQ(dos_find_first("C:\\D\\*.TXT", 1, block), dos_enoent);
}

// The host's own root becomes drive C:, which brings /proc, /sys and /dev into view. A search for
// directories must leave them out, and a file below /proc is refused with dos_eacces, so it is
// told apart from one that is missing.
TEST(DosSearch, TheSystemBitKeepsLinksAndPseudoFileSystemsOutOfWalks) {
    setenv("SUMWATCH_DRIVE_C", "/", 1);
    reload_drive_map();
    const std::vector<std::string> root = found("C:\\*.*", 16);
    // Asked for by their own bit, so that a walk can name what it passes over.
    const std::vector<std::string> named = found("C:\\*.*", 16 | attr_pseudo);
    for (const char* pseudo : {"PROC", "SYS", "DEV"}) {
        SCOPED_TRACE(pseudo);
        EXPECT_EQ(std::find(root.begin(), root.end(), pseudo), root.end());
        EXPECT_NE(std::find(named.begin(), named.end(), pseudo), named.end());
    }
    int handle = -1;
    EXPECT_EQ(dos_open_for_measuring("C:\\PROC\\SELF\\STATUS", handle), -1);
    EXPECT_EQ(dos_errno, dos_eacces);
    // Puts the mapping back: later tests expect C: to be their own tree, not the host's root.
    unsetenv("SUMWATCH_DRIVE_C");
    reload_drive_map();
}

TEST(DosSearch, NamesNoDosPathCanNameAreListedOnlyWhenAskedForAndUnderTheirHostNames) {
    fixture_tree tree;
    tree.mkdir("d");
    tree.mkdir("d/pod");
    tree.mkdir("d/Pod");
    // Four reasons why a name is out of reach: twins differing only in case, a dot at the end, a
    // space at the end and a backslash inside.
    for (const char* name : {"cron.conf", "Cron.conf", "x.", "foo ", "a\\b", "ok.txt", "README"})
        tree.write(std::string("d/") + name, "");
    struct search_case {
        const char* pattern;
        unsigned attributes;
        std::vector<std::string> names;
    };
    // Such names keep their spelling on disk, as capitals would make the twins look alike, while
    // the others are still given in capitals. Sorting ignores case, and of two twins the one with
    // the capital comes first.
    const search_case cases[] = {
        {"C:\\D\\*.*", 1, {"OK.TXT", "README"}},
        {"C:\\D\\*.*", 16, {".", "..", "OK.TXT", "README"}},
        {"C:\\D\\*.*",
         1 | attr_unnameable,
         {"a\\b", "Cron.conf", "cron.conf", "foo ", "OK.TXT", "README", "x."}},
        {"C:\\D\\*.*",
         16 | attr_unnameable,
         {".", "..", "a\\b", "Cron.conf", "cron.conf", "foo ", "OK.TXT", "Pod", "pod", "README",
          "x."}},
        {"C:\\D\\CRON.CONF", 1 | attr_unnameable, {"Cron.conf", "cron.conf"}},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(found(c.pattern, c.attributes), c.names);
    }
    // None of them can be named by a DOS path either.
    for (const char* name : {"C:\\D\\POD", "C:\\D\\POD\\", "C:\\D\\CRON.CONF", "C:\\D\\X."}) {
        SCOPED_TRACE(name);
        unsigned attributes = 0;
        EXPECT_EQ(dos_get_attributes(name, attributes), dos_enoent);
    }
}

// The four lengths follow one another in the path, and the extension's includes its dot.
// C:\ETC\SKEL\.BASHRC. is 2 for C:, 10 for \ETC\SKEL\, 7 for .BASHRC and 1 for the bare dot. After
// a final . or .. step the name is 0 long and the dots are counted nowhere, so the lengths can add
// up to less than the path.
TEST(SplitPath, ANamesLeadingDotsArePartOfItAndAFinalDotStepIsNoName) {
    struct split_case {
        const char* path;
        path_lengths parts;
    };
    const split_case cases[] = {
        {"C:\\BIN\\TEST.EXE", {2, 5, 4, 4}},
        {"C:\\ETC\\PASSWD.", {2, 5, 6, 1}},
        {"C:\\ETC\\PASSWD", {2, 5, 6, 0}},
        {"C:\\ETC\\SKEL\\.BASHRC.", {2, 10, 7, 1}},
        {"C:\\ETC\\SKEL\\.BASHRC", {2, 10, 7, 0}},
        {"C:\\ETC\\SKEL\\.PROFILE.BAK", {2, 10, 8, 4}},
        {"C:\\A\\..X.Y", {2, 3, 3, 2}},
        {"C:\\A\\.*.*", {2, 3, 2, 2}},
        {"C:\\ROOT\\.SSH\\*.*", {2, 11, 1, 2}},
        {"C:\\ETC\\.", {2, 5, 0, 0}},
        {"C:\\ETC\\..", {2, 5, 0, 0}},
        {"C:\\ETC\\", {2, 5, 0, 0}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.path);
        const path_lengths p = split_path(c.path);
        EXPECT_EQ(p.drive_length, c.parts.drive_length);
        EXPECT_EQ(p.directory_length, c.parts.directory_length);
        EXPECT_EQ(p.name_length, c.parts.name_length);
        EXPECT_EQ(p.extension_length, c.parts.extension_length);
    }
}

TEST(DosSearch, AMaskEndingInABareDotTakesOnlyNamesWithoutAnExtension) {
    struct match_case {
        const char* mask;
        const char* name;
        bool matches;
    };
    // The bare dot asks for an empty extension, which "a." does not have: its own final dot counts
    // as one. Matching ignores case on both sides, and *.* takes a name whether it has an
    // extension or not.
    const match_case cases[] = {
        {"*.", "passwd", true},
        {"*.", "hosts.allow", false},
        {"PASSWD.", "passwd", true},
        {"PASSWD.", "passwdx", false},
        {"P?SSWD.", "PASSWD", true},
        {"*.*", "passwd", true},
        {"*.*", "a.b.c", true},
        {"*.", "a.", false},
        {"*.CONF", "a.conf", true},
        // A name's leading dots are part of its name: ".bashrc" has no extension.
        {"*.", ".bashrc", true},
        {"*.", ".profile.bak", false},
        {".BASHRC.", ".bashrc", true},
        {"*.*", ".bashrc", true},
        {".*.*", ".bashrc", true},
        {".*.*", ".profile.bak", true},
        {".*.*", "passwd", false},
        {"*.BAK", ".profile.bak", true},
        {"*.", "..x", true},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " " + c.name);
        EXPECT_EQ(dos_name_matches(c.mask, c.name), c.matches);
    }
}

// Mapping a drive straight onto /proc must not get round the rule that keeps it out of walks.
TEST(DosSearch, APseudoFileSystemIsNeverListedWhereverTheSearchStarts) {
    setenv("SUMWATCH_DRIVE_P", "/proc", 1);
    reload_drive_map();
    for (const char* pattern : {"P:\\*.*", "P:\\SYS\\*.*", "P:\\SELF\\*.*"}) {
        SCOPED_TRACE(pattern);
        find_block block;
        EXPECT_EQ(dos_find_first(pattern, 16, block), dos_enoent);
        // The code alone would read as a directory without matches; the refusal in the block tells
        // the caller that the listing was withheld.
        EXPECT_EQ(block.refused, listing_refusal::system);
    }
    unsetenv("SUMWATCH_DRIVE_P");
    reload_drive_map();
}

// Opening by handle: links on the way, and nodes no open may reach.

TEST(DosFiles, ALinkOnTheWayIsFollowedOnlyWhereNoOneButRootAndThisUserCanSwapIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a directory to another owner";
    fixture_tree tree;
    // The root of the tree lies on the way to the links as well, so it gets a mode that only its
    // owner can write to; otherwise rows that should pass could be refused because of it.
    chmod(tree.root().c_str(), 0755);
    tree.mkdir("real");
    tree.write("real/f.txt", "abc");
    mkfifo(tree.host("real/fifo").c_str(), 0666);
    mknod(tree.host("real/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    // Watches the FIFO and the device for being opened, whoever does it and whether or not the
    // open succeeds in being useful. Non-blocking, so that the read at the end fails at once when
    // there is no event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* node : {"real/fifo", "real/null"})
        ASSERT_GE(inotify_add_watch(watch, tree.host(node).c_str(), IN_OPEN), 0);
    struct way_case {
        const char* dir;
        mode_t mode;
        uid_t owner;
        const char* path;
        int error;
    };
    // The directory holding the link decides: owned by another user, writable by its group or by
    // everybody, it is refused, and the sticky bit of 01777 does not help. The file behind the
    // links is the same in each row. In the chain row, to-f.txt leads through bin, itself a link,
    // to real/f.txt.
    const way_case cases[] = {
        {"mine", 0755, 0, "C:\\MINE\\BIN\\F.TXT", 0},
        {"theirs", 0755, 4242, "C:\\THEIRS\\BIN\\F.TXT", dos_eacces},
        {"group", 0775, 0, "C:\\GROUP\\BIN\\F.TXT", dos_eacces},
        {"shared", 01777, 0, "C:\\SHARED\\BIN\\F.TXT", dos_eacces},
        {"chain", 0755, 0, "C:\\CHAIN\\TO-F.TXT", 0},  // a link to a link to the file
        // A link to a node is measured as the link it is, the node never opened.
        {"fifo", 0755, 0, "C:\\FIFO\\TO-FIFO", 0},
        {"null", 0755, 0, "C:\\NULL\\TO-NULL", 0},
    };
    for (const way_case& c : cases) {
        SCOPED_TRACE(c.path);
        tree.mkdir(c.dir);
        const std::string dir = tree.host(c.dir);
        symlink("../real", (dir + "/bin").c_str());
        symlink("bin/f.txt", (dir + "/to-f.txt").c_str());
        symlink("../real/fifo", (dir + "/to-fifo").c_str());
        symlink("../real/null", (dir + "/to-null").c_str());
        chown(dir.c_str(), c.owner, c.owner);
        // Set explicitly, since the mode of a new directory is narrowed by the umask, and the
        // group and shared rows depend on their write bits.
        chmod(dir.c_str(), c.mode);
        int handle = -1;
        const int result = dos_open_for_measuring(c.path, handle);
        EXPECT_EQ(result, c.error == 0 ? 0 : -1);
        if (result == 0) {
            EXPECT_EQ(dos_close(handle), 0);
        } else {
            EXPECT_EQ(dos_errno, c.error);
        }
    }
    std::array<char, 4096> events;
    EXPECT_LT(read(watch, events.data(), events.size()), 0);  // no node was opened
    close(watch);
}

namespace {

// Waits until the child blocks in write(2), as /proc shows; false once it has ended.
bool blocked_in_write(pid_t child) {
    // The first field of /proc/PID/syscall is the number of the call the process is blocked in.
    // The space after it keeps a number such as 1 from matching 10 or 12.
    const std::string in_write = std::to_string(SYS_write) + " ";
    for (;;) {
        int status = 0;
        // With WNOHANG the result is 0 while the child is running. Anything else means that it has
        // ended, and without this check the loop would then go on for ever.
        if (waitpid(child, &status, WNOHANG) != 0) return false;
        // Opened anew each time round, to get the state as it is now.
        std::ifstream syscall("/proc/" + std::to_string(child) + "/syscall");
        std::string state;
        std::getline(syscall, state);
        if (state.rfind(in_write, 0) == 0) return true;
        sched_yield();
    }
}

// A signal handler gets nothing but the signal's number, so the descriptor it writes to has to be
// global. It is set in the child after the fork.
int told_fd = -1;

}  // namespace

// The parent interrupts the child twice in the middle of a large write, then reads everything and
// compares. A write_all() that took a short count for the end, or EINTR for a failure, would lose
// bytes or exit with 1.
TEST(WriteAll, AnInterruptedOrShortWriteIsCarriedOnToTheLastByte) {
    int data[2], told[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(told), 0);
    // A pipe far smaller than the write, so that the write waits for room.
    ASSERT_GE(fcntl(data[1], F_SETPIPE_SZ, 4096), 4096);
    std::string bytes(1 << 20, '\0');
    // Random bytes with a fixed seed: a piece that is lost, repeated or out of place changes the
    // text, which a run of equal bytes would hide.
    std::mt19937 rng(5);
    for (char& c : bytes) c = static_cast<char>(rng());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(data[0]);
        close(told[0]);
        told_fd = told[1];
        // No SA_RESTART: the signal cuts the write short, or fails it with EINTR.
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char c = 's';
            if (write(told_fd, &c, 1) < 0) {
                // The test then waits in vain and fails; nothing else to do here.
            }
        };
        sigaction(SIGUSR1, &action, nullptr);
        // Leaves without the clean-up of the test program, which belongs to the parent; the exit
        // status is the only word on whether write_all() succeeded.
        _exit(platform::write_all(data[1], bytes.data(), bytes.size()) == 0 ? 0 : 1);
    }
    // The parent's copies of the write ends must go, or the reading loop below would never see the
    // end of the data.
    close(data[1]);
    close(told[1]);
    // First the pipe fills while the write has sent part of it (a short
    // write), then the next write waits before sending anything (EINTR).
    for (int interruption = 0; interruption < 2; ++interruption) {
        SCOPED_TRACE(interruption == 0 ? "short write" : "interrupted write");
        ASSERT_TRUE(blocked_in_write(child));
        kill(child, SIGUSR1);
        char c = 0;
        // Waits for the handler to have run before the next signal is sent, since two pending
        // signals of the same kind would be merged into one.
        ASSERT_EQ(read(told[0], &c, 1), 1);
    }
    // Reading starts only after both interruptions: until then the full pipe is what keeps the
    // child waiting in write().
    std::string got;
    std::array<char, 65536> buffer;
    for (ssize_t n; (n = read(data[0], buffer.data(), buffer.size())) > 0;)
        got.append(buffer.data(), static_cast<std::size_t>(n));
    close(data[0]);
    close(told[0]);
    int status = 0;
    // Comes after the pipe has been emptied, as the child cannot finish while its write still
    // waits for room.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got.size(), bytes.size());
    // Compared as a plain truth value, so that a failure does not print two strings of a megabyte
    // each.
    EXPECT_TRUE(got == bytes);
}
