// The text-window screen layer: boxes, message boxes, key waits, the file
// name dialog and the help viewer, read from the cells as the user sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report/messages.h"
#include "report/report.h"
#include "screen/boxes.h"
#include "screen/file_dialog.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "sumwatch_version.h"
#include "support/session.h"
#include "terminal/cp437.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

using namespace screen;
using test_support::attribute_at;
using test_support::cells;
using test_support::char_at;
using test_support::row_text;
using test_support::session;

namespace {

// A screen full of distinct cells, so that anything left behind shows.
void fill_pattern() {
    // The pattern has to land in the segment the screen layer is drawing on, so the choice follows
    // colour_mode and not a fixed address.
    platform::cell* cells = platform::video_memory(colour_mode ? platform::colour_segment
                                                               : platform::monochrome_segment);
    // The low byte holds the character and the high byte the attribute. The cycles of 26 and 127
    // share no factor, so a pair comes round again after 3,302 cells, more than an 80 by 25 screen
    // has. Cell 27, for instance, is 'B' with attribute 27.
    for (int i = 0; i < platform::screen_cells; ++i)
        cells[i] = static_cast<platform::cell>(('A' + i % 26) | ((i % 127) << 8));
}

// Compares raw bytes, so a field added to text_state takes part without a change here. Both
// arguments should come from save_text_state.
bool same_text_state(const text_state& a, const text_state& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Each style is drawn over the pattern, so a cell the box fails to paint shows up as a letter. A
// blank style still has to overwrite what lay beneath it.
TEST(Boxes, EveryFrameStyleDrawsItsCharactersAndInsetsTheInside) {
    struct style_case {
        frame_style style;
        std::string top, middle, bottom;
    };
    const style_case cases[] = {
        {frame_none, "    ", "    ", "    "},
        {frame_blank, "    ", "    ", "    "},
        {frame_single, "┌──┐", "│  │", "└──┘"},
        {frame_double, "╔══╗", "║  ║", "╚══╝"},
    };
    for (const style_case& c : cases) {
        SCOPED_TRACE(c.style);
        session s;
        s.prepare_program_screen();
        fill_pattern();
        // The box is 3 rows by 4 columns and would need 12 cells to save. The buffer is handed
        // over but stays unused here, because nothing is saved or restored.
        std::array<platform::cell, 16> saved;
        // The first four numbers are top row, left column, height and width: rows 3 to 5 and
        // columns 5 to 8. Then come the roles for text, its background, the frame and its
        // background.
        const box_spec box{3,         5,          3,         4,       role_text,
                           role_back, role_frame, role_back, c.style, saved.data()};
        draw_box(box);
        EXPECT_EQ(s.row(3, 5, 8), c.top);
        EXPECT_EQ(s.row(4, 5, 8), c.middle);
        EXPECT_EQ(s.row(5, 5, 8), c.bottom);
        const platform::window_rect w = platform::current_window();
        // A style of 0 or more takes one cell on each side for its frame, so the window shrinks to
        // columns 6 to 7 on row 4. A negative style leaves the window as large as the box, columns
        // 5 to 8 and rows 3 to 5.
        const int d = c.style >= 0 ? 1 : 0;
        EXPECT_EQ(w.left, 5 + d);
        EXPECT_EQ(w.top, 3 + d);
        EXPECT_EQ(w.right, 8 - d);
        EXPECT_EQ(w.bottom, 5 - d);
        // Inside: bright white (15) on blue (1); frame: yellow (14) on blue.
        EXPECT_EQ(attribute_at(s.screen(), 4, 6), 0x1F);
        // With a negative style the corner cell belongs to the inside and has no frame colour to
        // check.
        if (c.style >= 0) {
            EXPECT_EQ(attribute_at(s.screen(), 3, 5), 0x1E);
        }
    }
}

// The scheme has four entries, so roles run from 0 to 3. The box uses one role below that range
// and three above it, among them 4, the first past the end. Both halves of the attribute must come
// out as 0, with no read outside the table.
TEST(Boxes, RolesOutsideTheTableGiveBlack) {
    session s;
    s.prepare_program_screen();
    std::array<platform::cell, 9> saved;
    const box_spec box{1, 1, 3, 3, 7, -1, 4, 9, frame_double, saved.data()};
    draw_box(box);
    EXPECT_EQ(attribute_at(s.screen(), 2, 2), 0x00);
    EXPECT_EQ(attribute_at(s.screen(), 1, 1), 0x00);
}

// Column 80 of one row is followed in video memory by column 1 of the next, so a width wrong by
// one would damage a neighbouring row. Rows 3 and 7, just outside the box, are compared with the
// pattern to catch that.
TEST(Boxes, AnEightyWideBoxFillsItsRowsAndNothingSpills) {
    session s;
    s.prepare_program_screen();
    fill_pattern();
    const cells before = s.screen();
    // Three rows of 80 cells.
    std::array<platform::cell, 240> saved;
    const box_spec box{4,         1,          3,         80,           role_text,
                       role_back, role_frame, role_back, frame_double, saved.data()};
    draw_box(box);
    EXPECT_EQ(
        s.row(4), "╔" + [] {
            std::string h;
            for (int i = 0; i < 78; ++i) h += "═";
            return h;
        }() + "╗");
    EXPECT_EQ(s.row(7), row_text(before, 7));
    EXPECT_EQ(s.row(3), row_text(before, 3));
}

// The first box covers rows 2 to 11 and columns 2 to 41, the second rows 6 to 17 and columns 20 to
// 69. They share rows 6 to 11 and columns 20 to 41, where the second save holds part of the first
// box and not the pattern.
TEST(Boxes, OverlappingBoxesRemovedInReverseOrderLeaveEveryCellAndTheTextState) {
    session s;
    s.prepare_program_screen();
    fill_pattern();
    // The window, cursor and colours are set to values unlike those of the program screen, so a
    // restore that merely went back to defaults would fail the comparison at the end.
    platform::set_window(3, 4, 60, 20);
    platform::go_to(7, 5);
    platform::set_text_colour(12);
    platform::set_background_colour(3);
    const cells before = s.screen();
    text_state outer_state;
    save_text_state(outer_state);
    // Each buffer could hold a full 80 by 25 screen. The boxes need 400 and 600 cells.
    std::array<platform::cell, 2000> first_save, second_save;
    const box_spec first{2,         2,          10,        40,           role_text,
                         role_back, role_frame, role_back, frame_double, first_save.data()};
    const box_spec second{6,         20,         12,        50,           role_highlight,
                          role_back, role_frame, role_back, frame_single, second_save.data()};
    text_state first_state;
    // Drawing a box moves the current window inside it, so the text state must be saved before
    // draw_box. The cells under the box must be saved before it as well.
    save_text_state(first_state);
    save_screen_area(first);
    draw_box(first);
    text_state second_state;
    save_text_state(second_state);
    save_screen_area(second);
    draw_box(second);
    // The last box drawn goes first. In the other order, the second restore would put a piece of
    // the first box back onto the screen, since that is what lay under the second one when it was
    // saved.
    restore_screen_area(second);
    restore_text_state(second_state);
    restore_screen_area(first);
    restore_text_state(first_state);
    EXPECT_EQ(s.screen(), before);
    text_state after;
    save_text_state(after);
    EXPECT_TRUE(same_text_state(after, outer_state));
}

TEST(Boxes, MonochromeUsesItsSegmentAndTheMonochromeColumn) {
    session s;
    // The display type must be set before init_screen, which settles colour_mode from it.
    s.console.set_monochrome(true);
    init_screen();
    EXPECT_EQ(colour_mode, 0);
    EXPECT_EQ(platform::read_video_config().mode, platform::video_mode_monochrome);
    set_colour_scheme(15, 1, 14, 15);
    // The current colours are mapped: 15 stays 15, blue (1) becomes black.
    EXPECT_EQ(platform::text_colour(), 15);
    EXPECT_EQ(platform::background_colour(), 0);
    std::array<platform::cell, 9> saved;
    const box_spec box{
        1, 1, 3, 3, role_text, role_back, role_frame, role_back, frame_double, saved.data()};
    // The area is saved while still blank, which is why the restore below has to bring back a
    // space in the corner.
    save_screen_area(box);
    draw_box(box);
    // Boxes take the scheme's numbers as they are.
    EXPECT_EQ(attribute_at(s.screen(), 2, 2), 0x1F);
    // Cell 0 is row 1, column 1, and its low byte is the character. C9h is the double top left
    // corner in the code page. The colour segment is checked too, so that drawing to both segments
    // would not pass.
    EXPECT_EQ(platform::video_memory(platform::monochrome_segment)[0] & 0xFF, 0xC9);
    EXPECT_NE(platform::video_memory(platform::colour_segment)[0] & 0xFF, 0xC9);
    restore_screen_area(box);
    EXPECT_EQ(platform::video_memory(platform::monochrome_segment)[0] & 0xFF, ' ');
    struct table_case {
        int n, mono;
    };
    // Column 0 of the table gives the monochrome colour and column 1 the number unchanged. The
    // cases sit where the mapping steps, between 6 and 7 and between 8 and 9, and at both ends of
    // the range.
    for (const table_case c : {table_case{0, 0}, {6, 0}, {7, 7}, {8, 7}, {9, 15}, {15, 15}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(colour_table[c.n][0], c.mono);
        EXPECT_EQ(colour_table[c.n][1], c.n);
    }
}

TEST(Boxes, ANegativeSchemeArgumentKeepsItsEntryButMakesColoursCurrent) {
    session s;
    s.prepare_program_screen();
    // Colours 4 and 6 differ from the scheme's 15 and 1, so finding 15 and 1 afterwards proves
    // that the call made the scheme's colours current even though it changed no entry.
    platform::set_text_colour(4);
    platform::set_background_colour(6);
    set_colour_scheme(-1, -1, -1, -1);
    EXPECT_EQ(colour_scheme, (std::array<std::int16_t, 4>{15, 1, 14, 15}));
    EXPECT_EQ(platform::text_colour(), 15);
    EXPECT_EQ(platform::background_colour(), 1);
}

TEST(MessageBox, PlacementFollowsTheTextLength) {
    struct placement_case {
        int length, col, width;
    };
    // The three cases fit a width of length + 2 and a column of 38 - length / 2, rounded down in
    // the division. A text of 30 gives width 32 and column 38 - 15 = 23, and one of 75 gives width
    // 77 and column 38 - 37 = 1.
    const placement_case cases[] = {{1, 38, 3}, {30, 23, 32}, {75, 1, 77}};
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.length);
        session s;
        s.prepare_program_screen();
        fill_pattern();
        const cells before = s.screen();
        const std::string text(c.length, 'x');
        // The answer is queued before the call, because show_message does not return until it has
        // a key.
        s.keys({' '});
        EXPECT_EQ(report::show_message("%s", text.c_str()), ' ');
        ASSERT_EQ(s.waits().size(), 1u);
        // The box is gone once show_message returns, so it is read from the snapshot taken while
        // the key was awaited. The live screen is used afterwards to show that nothing was left
        // behind.
        const cells& shown = s.waits()[0].cells;
        EXPECT_EQ(char_at(shown, 10, c.col), 0xC9);
        EXPECT_EQ(char_at(shown, 10, c.col + c.width - 1), 0xBB);
        EXPECT_EQ(row_text(shown, 11, c.col + 1, c.col + c.width - 2), text);
        EXPECT_EQ(attribute_at(shown, 11, c.col + 1), 0x1E);  // yellow on blue
        EXPECT_EQ(row_text(shown, 25, 25, 53), "Press Any Key to Continue... ");
        EXPECT_EQ(attribute_at(shown, 25, 25), 0x1F);
        EXPECT_EQ(s.screen(), before);
    }
}

// The text has 108 characters and a full-width box has 78 columns inside. The first 78 fill row
// 11, the other 30 go to row 12 padded with 48 spaces, and the lower frame moves down to row 13.
// The harness joins the wrapped rows again, so messages() gives the text in one piece.
TEST(MessageBox, ALongMessageTakesTheFullWidthAndWraps) {
    session s;
    s.prepare_program_screen();
    const std::string text = std::string(78, 'a') + std::string(30, 'b');
    s.keys({' '});
    report::show_message("%s", text.c_str());
    const cells& shown = s.waits()[0].cells;
    EXPECT_EQ(row_text(shown, 10, 1, 1), "╔");
    EXPECT_EQ(row_text(shown, 10, 80, 80), "╗");
    EXPECT_EQ(row_text(shown, 11, 2, 79), std::string(78, 'a'));
    EXPECT_EQ(row_text(shown, 12, 2, 79), std::string(30, 'b') + std::string(48, ' '));
    EXPECT_EQ(row_text(shown, 13, 1, 1), "╚");
    EXPECT_EQ(s.messages(), std::vector<std::string>{text});
}

// The name comes in through %s and must not be used as a format a second time, or its own %S and
// %N would be taken as conversions with no arguments behind them.
TEST(MessageBox, APerCentSignInAnArgumentIsShownAsTyped) {
    session s;
    s.prepare_program_screen();
    s.keys({' '});
    report::show_message("FOUND: %s", "C:\\100%S%N.TXT");
    EXPECT_EQ(s.messages(), std::vector<std::string>{"FOUND: C:\\100%S%N.TXT"});
}

// An extended key is returned as 256 plus its scan code: F1 is 256 + 59 = 315 and Down is 256 + 80
// = 336. Keys given to type_ahead are already in the buffer, while those given to keys() are
// handed over at a wait, which is what adds an entry to waits().
TEST(KeyWaits, ExtendedKeysFoldAndTypedAheadKeysAnswerAtOnce) {
    session s;
    s.type_ahead({key_f1, key_down, 224, 'q'});
    EXPECT_EQ(wait_key(1), 315);
    EXPECT_EQ(wait_key(1), 336);
    EXPECT_EQ(wait_key(1), 224);  // E0h is a character, not an extended key
    EXPECT_EQ(press_any_key(), 'q');
    EXPECT_TRUE(s.waits().empty());  // nothing had to be waited for
    s.keys({key_escape});
    EXPECT_EQ(report::show_message("x"), 27);
}

// A snapshot is kept at each ring. The first must show row 1 written and row 2 still blank, so the
// sound belongs to the line the user has just been shown. Each text is 25 characters long, which
// leaves the cursor in column 26.
TEST(Bell, RingsAfterTheCellsWrittenBeforeItAreShown) {
    session s;
    s.prepare_program_screen();
    platform::go_to(1, 1);
    platform::write_text("FAILED:          C:\\A.TXT");
    report::ring_bell();
    platform::go_to(1, 2);
    platform::write_text("PASSED:          C:\\B.TXT");
    report::ring_bell();
    const auto& rung = s.console.bell_snapshots();
    ASSERT_EQ(rung.size(), 2u);
    EXPECT_EQ(row_text(rung[0].cells, 1, 1, 25), "FAILED:          C:\\A.TXT");
    EXPECT_EQ(row_text(rung[0].cells, 2, 1, 25), std::string(25, ' '));
    EXPECT_EQ(row_text(rung[1].cells, 2, 1, 25), "PASSED:          C:\\B.TXT");
    EXPECT_EQ(rung[1].cursor_row, 2);
    EXPECT_EQ(rung[1].cursor_col, 26);
}

namespace {

// What one run of the dialog leaves behind: its return code, the text in the caller's buffer and
// the message boxes shown.
struct dialog_run {
    std::int16_t result;
    std::string entry;
    std::vector<std::string> messages;
};

dialog_run run_dialog(session& s) {
    std::array<char, entry_capacity> entry;
    // The buffer starts full of a letter with no terminator, so an empty entry passes only if the
    // dialog writes the terminating zero itself.
    entry.fill('Z');
    const std::int16_t result = prompt_file_name(entry.data());
    return {result, entry.data(), s.messages()};
}

}  // namespace

// The parts are checked from left to right and the first one missing decides the code: -2 for
// drive or directory, -3 for file name, -4 for extension. "\CRC.DAT" is therefore reported for its
// drive. The message is the entry, a space and the reason, so for an empty entry it begins with
// the space.
TEST(FileDialog, EntriesAreCheckedForEveryPart) {
    struct entry_case {
        std::string typed;
        std::int16_t result;
        std::string entry, message;
    };
    const entry_case cases[] = {
        {"", -2, "", " No drive was specified."},
        {"\\CRC.DAT", -2, "\\CRC.DAT", "\\CRC.DAT No drive was specified."},
        {"C:CRC.DAT", -2, "C:CRC.DAT", "C:CRC.DAT No directory was specified."},
        {"C:\\BIN\\", -3, "C:\\BIN\\", "C:\\BIN\\ No file name was specified."},
        {"C:\\BIN\\CRC", -4, "C:\\BIN\\CRC", "C:\\BIN\\CRC No extension was specified."},
        {"C:\\BIN\\RESUME?.DOC", 0, "C:\\BIN\\RESUME?.DOC", ""},
        {"c:\\bin\\re*.do?", 0, "C:\\BIN\\RE*.DO?", ""},
        {"c:\\bin\\test.exe", 0, "C:\\BIN\\TEST.EXE", ""},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.typed);
        session s;
        s.prepare_program_screen();
        // Enter ends the entry, and the space answers the message box that follows a refused one.
        // For an accepted entry no box opens and the space is left over.
        s.type(c.typed, {key_enter, ' '});
        const dialog_run run = run_dialog(s);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.entry, c.entry);
        if (c.message.empty()) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
        }
    }
}

// A dot at the start of the name does not begin an extension, so ".BASHRC" has none, while
// ".BASHRC." has an empty one and is accepted. "." and ".." after the last backslash count as
// directory steps, not names. "C:.." has no backslash and fails earlier, on the directory.
TEST(FileDialog, ALeadingDotIsPartOfTheNameAndAFinalDotStepIsNoFileName) {
    struct entry_case {
        std::string typed;
        std::int16_t result;
        std::string message;
    };
    const entry_case cases[] = {
        {"C:\\ETC\\SKEL\\.BASHRC.", 0, ""},
        {"c:\\root\\.ssh\\authorized_keys.", 0, ""},
        {"C:\\ETC\\SKEL\\.PROFILE.BAK", 0, ""},
        {"C:\\HOME\\.*.*", 0, ""},
        {"C:\\ETC\\SKEL\\.BASHRC", -4, "C:\\ETC\\SKEL\\.BASHRC No extension was specified."},
        {"C:\\HOME\\.*", -4, "C:\\HOME\\.* No extension was specified."},
        {"C:\\ETC\\.", -3, "C:\\ETC\\. No file name was specified."},
        {"C:\\ETC\\..", -3, "C:\\ETC\\.. No file name was specified."},
        {"C:..", -2, "C:.. No directory was specified."},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.typed);
        session s;
        s.prepare_program_screen();
        s.type(c.typed, {key_enter, ' '});
        const dialog_run run = run_dialog(s);
        EXPECT_EQ(run.result, c.result);
        if (c.message.empty()) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
        }
    }
}

TEST(FileDialog, TheBoxAndTitleStandWhereTheUserExpectsThem) {
    session s;
    s.prepare_program_screen();
    fill_pattern();
    const cells before = s.screen();
    s.type("c:\\bin\\test.exe", {key_escape});
    std::array<char, entry_capacity> entry;
    EXPECT_EQ(prompt_file_name(entry.data()), -1);
    // This is the wait that Escape answered, so the whole typed text is on the screen and
    // upper-casing has not yet happened.
    const cells& last = s.waits().back().cells;
    EXPECT_EQ(
        row_text(last, 10, 7, 30), "╔" + std::string() + [] {
            std::string h;
            for (int i = 0; i < 23; ++i) h += "═";
            return h;
        }());
    // The frame runs from column 7 to 73. That leaves 65 columns inside, one more than the longest
    // entry of 64, so the cursor still has a place after a full line. The title takes 19 of them,
    // columns 31 to 49.
    EXPECT_EQ(row_text(last, 10, 31, 49), " Enter A File Mask ");
    EXPECT_EQ(row_text(last, 10, 73, 73), "╗");
    EXPECT_EQ(row_text(last, 11, 8, 22), "c:\\bin\\test.exe");  // shown as typed
    EXPECT_EQ(attribute_at(last, 11, 8), 0x1F);
    // The text starts in column 8 and has 15 characters, so the cursor waits in column 23.
    EXPECT_EQ(s.waits().back().cursor_col, 8 + 15);
    // Escape must put back what the box covered and must not report the entry as faulty.
    EXPECT_EQ(s.screen(), before);
    EXPECT_TRUE(s.messages().empty());
}

// The editor starts in insert mode: "AB", Home, Left, 'X' gives "XAB". The Insert key switches to
// overwriting, so "ABCD", Home, Insert, 'X', 'Y' gives "XYCD". In the last case the two code page
// characters stay as they are and just the ASCII letter is upper-cased.
TEST(FileDialog, EditingKeysFollowTheEditorTable) {
    // The longest entry the editor takes. One character more is refused at the end of the line,
    // but an insert further left is accepted and pushes the last one out.
    const std::string full(64, 'A');
    struct edit_case {
        const char* what;
        std::vector<int> keys;
        std::string result;
    };
    // Turns characters into key codes. It suits plain ASCII text; the code page keys in the table
    // are given as numbers, because a signed char above 7Fh would become negative.
    auto text = [](const std::string& t) { return std::vector<int>(t.begin(), t.end()); };
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const edit_case cases[] = {
        {"the 65th character is refused", join(text(full), {'B'}), full},
        {"insert at 64 drops the last character",
         join(text(std::string(63, 'A') + "Z"), {key_home, 'B'}), "B" + std::string(63, 'A')},
        {"overwrite replaces the character under the cursor",
         join(text("ABCD"), {key_home, key_insert, 'X', 'Y'}), "XYCD"},
        {"Delete on a full line leaves 63", join(text(full), {key_home, key_delete}),
         std::string(63, 'A')},
        {"Delete at the end changes nothing", join(text("AB"), {key_delete}), "AB"},
        {"Backspace in the middle", join(text("ABCD"), {key_left, key_backspace}), "ABD"},
        {"Backspace at the end", join(text("ABCD"), {key_backspace}), "ABC"},
        {"Backspace at 0 does nothing", join(text("AB"), {key_home, key_backspace}), "AB"},
        {"Left at 0 does nothing", join(text("AB"), {key_home, key_left, 'X'}), "XAB"},
        {"Right at the end does nothing", join(text("AB"), {key_right, 'X'}), "ABX"},
        {"End goes to the end", join(text("AB"), {key_home, key_end, 'X'}), "ABX"},
        {"a scan code of 27 or 13 is never taken as a key",
         join(text("AB"), {256 + 27, 256 + 13, 256 + 'X', key_up, key_f1}), "AB"},
        {"control codes are ignored", join(text("AB"), {1, 7, 31}), "AB"},
        {"code page characters are edited like any other", {0x82, 0xE1, 'x'}, "\x82\xE1X"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        s.prepare_program_screen();
        for (int k : c.keys) s.key(k);
        // Leaving with Escape returns -1 without checking the parts, so entries such as "AB" can
        // be compared with no message box in the way.
        s.key(key_escape);  // the entry is upper-cased however it ends
        std::array<char, entry_capacity> entry;
        EXPECT_EQ(prompt_file_name(entry.data()), -1);
        EXPECT_EQ(std::string(entry.data()), c.result);
    }
}

// If the early keys were kept, Enter would end the dialog with "QQ" and a missing drive, giving -2
// in place of -1. The keys handed over at the waits must be the ones that count.
TEST(FileDialog, KeysTypedBeforeItOpensAreDiscarded) {
    session s;
    s.prepare_program_screen();
    s.type_ahead({'Q', 'Q', key_enter});
    s.keys({'A', key_escape});
    std::array<char, entry_capacity> entry;
    EXPECT_EQ(prompt_file_name(entry.data()), -1);
    EXPECT_EQ(std::string(entry.data()), "A");
}

namespace {

// The table ends with an empty string, which the count leaves out. A blank line within the help
// text therefore has to hold at least one space, or the help would end there.
int help_line_count() {
    int n = 0;
    while (help_lines[n][0] != '\0') ++n;
    return n;
}

// Window row r is screen row r + 1, and the text occupies screen columns 3 to 79. Trailing spaces
// are dropped, because the screen pads a short line and the table does not.
std::string help_row(const cells& screen, int window_row) {
    std::string text = row_text(screen, window_row + 1, 3, 79);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Brings a table line into the form help_row returns, converted from the code page to UTF-8 and
// without trailing spaces, so the two can be compared directly.
std::string trimmed(const char* line) {
    std::string text = platform::cp437_to_utf8(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

TEST(HelpViewer, PagesStopAtTheLastTopWithTheEndLineBlank) {
    session s;
    s.prepare_program_screen();
    const int n = help_line_count();
    // Window row r shows line top + r - 1. With the top at n - 21, row 21 shows line n - 1, the
    // last one, and row 22 shows the empty end line.
    const int last_top = n - 21;
    // A page is 22 lines, so this is more page keys than the text has pages. The surplus ones
    // check that paging stops at the last top.
    std::vector<int> keys(n / 22 + 3, key_pgdn);
    for (int k : keys) s.key(k);
    // Down is pressed at the end, where it must have no effect. Escape then leaves the viewer and
    // the space answers the closing prompt.
    s.keys({key_down, key_escape, ' '});
    fill_pattern();
    // Taken after the pattern is drawn, so the comparison at the end covers each cell the viewer
    // painted over.
    const cells before = s.screen();
    EXPECT_EQ(show_help(), 0);
    const auto& waits = s.waits();
    const cells& first = waits[0].cells;
    EXPECT_EQ(row_text(first, 1, 1, 1), "╔");
    EXPECT_EQ(row_text(first, 24, 80, 80), "╝");
    EXPECT_EQ(help_row(first, 1), trimmed(help_lines[0]));
    EXPECT_EQ(help_row(first, 22), trimmed(help_lines[21]));
    // At the end: the last line on row 21, row 22 blank, one line down does nothing.
    const cells& end = waits[waits.size() - 2].cells;
    EXPECT_EQ(help_row(end, 1), trimmed(help_lines[last_top]));
    EXPECT_EQ(help_row(end, 21), trimmed(help_lines[n - 1]));
    EXPECT_EQ(help_row(end, 22), "");
    // After Escape the key prompt waits for one more key.
    EXPECT_EQ(row_text(waits.back().cells, 25, 25, 52), "Press Any Key to Continue...");
    EXPECT_EQ(s.screen(), before);
    // The viewer must also hand back the colour scheme it found, or boxes opened later would be
    // drawn in other colours.
    EXPECT_EQ(colour_scheme, (std::array<std::int16_t, 4>{15, 1, 14, 15}));
}

TEST(HelpViewer, LineAndPageKeysMoveByTheirTable) {
    session s;
    s.prepare_program_screen();
    s.keys({key_up, key_pgup, key_home, key_down, key_right, key_tab, key_left, key_ctrl_pgdn,
            key_ctrl_home, key_end, 'x', key_escape, ' '});
    show_help();
    const auto& w = s.waits();
    // Snapshot i is taken before key i is handed over, so the effect of key i appears in snapshot
    // i + 1. Counting from 0, Down is key 3 and its result is read at 4.
    auto top_line = [&](std::size_t i) { return help_row(w[i].cells, 1); };
    EXPECT_EQ(top_line(1), trimmed(help_lines[0]));    // Up on the first page
    EXPECT_EQ(top_line(2), trimmed(help_lines[0]));    // PgUp redraws the same page
    EXPECT_EQ(top_line(4), trimmed(help_lines[1]));    // Down
    EXPECT_EQ(top_line(5), trimmed(help_lines[2]));    // Right
    EXPECT_EQ(top_line(6), trimmed(help_lines[3]));    // Tab
    EXPECT_EQ(top_line(7), trimmed(help_lines[2]));    // Left
    // The top line was 2 and a page is 22 lines, hence 24. Ctrl+Home takes the same 22 off again.
    EXPECT_EQ(top_line(8), trimmed(help_lines[24]));   // Ctrl+PgDn: a page
    EXPECT_EQ(top_line(9), trimmed(help_lines[2]));    // Ctrl+Home: a page back
    EXPECT_EQ(top_line(10), trimmed(help_lines[24]));  // End: a page, not the end
    EXPECT_EQ(top_line(11), trimmed(help_lines[24]));  // other keys do nothing
}

TEST(HelpViewer, EachLineDownLeavesTheCursorAfterTheLineItWrote) {
    session s;
    s.prepare_program_screen();
    const int n = help_line_count();
    // To the last page, one line back, and the last line down: the line it
    // writes at the bottom is the empty end line.
    std::vector<int> keys(n / 22 + 3, key_pgdn);
    for (int k : keys) s.key(k);
    // After the page keys the top is n - 21. Two Ups and one Down leave it at n - 22, where the
    // last line of text stands on window row 22. The second Down brings in the end line.
    s.keys({key_up, key_up, key_down, key_down, key_escape, ' '});
    show_help();
    const auto& w = s.waits();
    ASSERT_GE(w.size(), 5u);
    // The final wait is the closing prompt, the one before it was answered by Escape, and this one
    // by the second Down. It therefore shows the state after the first Down.
    const platform::screen_snapshot& before_last = w[w.size() - 3];
    const platform::screen_snapshot& last = w[w.size() - 2];
    // The code page uses one byte for each character, so the length in bytes is also the number of
    // columns the cursor moved.
    const int written = static_cast<int>(std::strlen(help_lines[n - 1]));
    // Window row 22 is screen row 23; window column 2 is screen column 3.
    EXPECT_EQ(before_last.cursor_row, 23);
    EXPECT_EQ(before_last.cursor_col, 3 + written);
    EXPECT_EQ(help_row(last.cells, 21), trimmed(help_lines[n - 1]));
    EXPECT_EQ(help_row(last.cells, 22), "");
    EXPECT_EQ(last.cursor_row, 23);
    EXPECT_EQ(last.cursor_col, 3);
}

TEST(HelpViewer, KeysTypedBeforeItOpensAreDiscarded) {
    session s;
    s.prepare_program_screen();
    s.type_ahead({key_escape, key_pgdn});
    s.keys({key_escape, ' '});
    show_help();
    EXPECT_EQ(help_row(s.waits()[0].cells, 1), trimmed(help_lines[0]));
    // One wait in the viewer and one at the closing prompt. Had the early Escape been kept, the
    // viewer would have closed without waiting for the queued one.
    EXPECT_EQ(s.waits().size(), 2u);
}

// The quoted lines are compared byte for byte with the table, spaces included, so a change to the
// help text or its alignment has to be made here as well.
TEST(HelpText, EveryQuotedLineStandsInOrderAndNoLineIsTooLong) {
    const char* quoted[] = {
        ("                                Sumwatch " SUMWATCH_VERSION),
        "Use the arrow keys and PgUp and PgDn to navigate through the help screens.",
        "WHAT IS Sumwatch?",
        "WHAT IS DIFFERENT ABOUT THIS PRODUCT?",
        "HOW TO RUN THE PRODUCT.",
        "      SUMWATCH C:\\SUMWATCH\\CRC.DAT",
        "   C:\\*.EXE   will add all EXE files in all directories of drive C.",
        "   As an example:  If you want ALL the files in directory C:\\BIN you",
        "   must specify it as:   C:\\BIN\\*.*",
        "THE MENU",
        "      Sumwatch Menu",
        "  A - Add a single file to the crc file.             ",
        "  M - Add Multiple files & recurse subdirectories.   ",
        "  N - Add multiple files from a single directory.    ",
        "  F - File Check.  Do a CRC check on a single file.  ",
        "  T - Test Files.  Run a CRC check on all files.     ",
        "  Q - Quick Check.  Run quick CRC check on all files.",
        "  L - Login to a different CRC file.                 ",
        "  D - Delete a file record from the crc file.        ",
        "  S - Search for a file name in the crc file.        ",
        "  C - Compute and Display a CRC for a file.          ",
        "  H - Help about Sumwatch.                           ",
        "  V - View file list from CRC file.                  ",
        "  X - Exit                                           ",
        "Selections:",
        "A - Add a single file to the crc file.",
        "OTHER USES FOR Sumwatch",
        "*************************** END OF HELP ***********************************",
    };
    const int n = help_line_count();
    // The position is not reset between quoted lines: each search goes on from the last match,
    // which is what checks the order. After a line that is not found it stays at n, so the lines
    // after it fail too and the first failure is the one to look at.
    int at = 0;
    for (const char* line : quoted) {
        SCOPED_TRACE(line);
        while (at < n && std::strcmp(help_lines[at], line) != 0) ++at;
        EXPECT_LT(at, n);
    }
    EXPECT_STREQ(help_lines[n - 1], quoted[std::size(quoted) - 1]);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(help_lines[i]);
        // 77 is the number of columns from 3 to 79. A longer line would not fit between the frame
        // and its margin.
        EXPECT_LE(std::strlen(help_lines[i]), 77u);
        EXPECT_GE(std::strlen(help_lines[i]), 1u);
    }
}

TEST(Reports, EachOutcomeHasAWordOfItsOwn) {
    using report::file_outcome;
    // The casts rely on the outcomes being numbered from 0 without gaps up to file_outcome_count.
    // Each word is compared with the ones before it, so each pair is tested once.
    for (std::size_t i = 0; i < report::file_outcome_count; ++i) {
        const char* word = report::outcome_text(static_cast<file_outcome>(i));
        SCOPED_TRACE(word);
        EXPECT_GT(std::strlen(word), 0u);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_STRNE(report::outcome_text(static_cast<file_outcome>(j)), word);
    }
}
