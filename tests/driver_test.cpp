// The program driver: start-up, title screen, main menu, shut-down and the
// single-file commands, driven by scripted keys on the headless console.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "crcfile/data_file.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/dos_paths.h"
#include "dosfs/fault_injection.h"
#include "dosfs/measured_files.h"
#include "driver/menu.h"
#include "driver/self_check.h"
#include "driver/single_file.h"
#include "driver/startup.h"
#include "screen/boxes.h"
#include "screen/keys.h"
#include "sumwatch_version.h"
#include "support/fixture.h"
#include "support/other_user.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"
#include "terminal/text_screen.h"

using namespace screen;
using platform::fault_op;
using platform::fault_target;
using test_support::attribute_at;
using test_support::cells;
using test_support::char_at;
using test_support::fixture_tree;
using test_support::row_text;
using test_support::session;
using test_support::strings;

namespace {

// Puts the program's name at index 0, because the arguments proper begin at index 1 as in main.
// The vector is taken by value, so a call can pass a braced list and the insertion changes nothing
// of the caller's. No null pointer follows the last argument, so the count alone bounds the array.
int run_program(std::vector<const char*> args) {
    args.insert(args.begin(), "sumwatch");
    return driver::run(static_cast<int>(args.size()), args.data());
}

}  // namespace

// Three keys answer the three waits in turn: a space for the title, a space for the message,
// Escape for the menu. The screen is kept as it stood at each wait, so the checks below read the
// three pictures after the program has already ended.
TEST(StartUp, TitleScreenThenTheDataFileMessageThenTheMenu) {
    session s;
    s.keys({' ', ' ', key_escape});
    EXPECT_EQ(run_program({}), 0);
    const auto& waits = s.waits();
    // An assertion, not an expectation, since waits[0] to waits[2] are indexed below.
    ASSERT_EQ(waits.size(), 3u);
    const cells& title = waits[0].cells;
    EXPECT_EQ(row_text(title, 1, 2, 2), "╔");
    EXPECT_EQ(row_text(title, 1, 79, 79), "╗");
    EXPECT_EQ(row_text(title, 23, 2, 2), "╚");
    // The high four bits of an attribute are the background and the low four the foreground: 0x1E
    // is 1 (blue) behind 14 (yellow), and 0x71 further down is 7 (white) behind 1 (blue).
    EXPECT_EQ(attribute_at(title, 1, 2), 0x1E);  // yellow on blue
    EXPECT_EQ(row_text(title, 2, 30, 42), "Sumwatch " SUMWATCH_VERSION);
    EXPECT_EQ(attribute_at(title, 2, 30), 0x1F);  // bright white on blue
    EXPECT_EQ(row_text(title, 25, 25, 52), "Press Any Key to Continue...");
    EXPECT_EQ(row_text(title, 24, 1, 80), std::string(80, ' '));  // the black backdrop
    EXPECT_EQ(attribute_at(title, 24, 1), 0x0F);
    EXPECT_EQ(waits[0].bells, 1);  // one bell, before the title waits
    // The total over the whole run equals the count at the title, so neither the message nor the
    // menu rings.
    EXPECT_EQ(s.bells(), 1);
    const cells& message = waits[1].cells;
    EXPECT_EQ(row_text(message, 10, 22, 55), "╔════════════════════════════════╗");
    EXPECT_EQ(row_text(message, 11, 22, 55), "║Using default CRC file: \\CRC.DAT║");
    const cells& menu = waits[2].cells;
    EXPECT_EQ(row_text(menu, 5, 14, 66), "╔═════════════════ Sumwatch Menu ═══════════════════╗");
    EXPECT_EQ(row_text(menu, 5, 32, 46), " Sumwatch Menu ");
    // Columns 15 to 65 are 51 cells, and the text read back keeps its trailing blanks, so the
    // item's own string has to be padded to that full width.
    EXPECT_EQ(row_text(menu, 6, 15, 65), driver::main_menu_items[0]);
    EXPECT_EQ(attribute_at(menu, 6, 15), 0x71);  // the bar: blue on white
    EXPECT_EQ(attribute_at(menu, 7, 15), 0x1F);
    // Items start on row 6, so the item with index 12 stands on row 18 and the bottom border
    // follows on row 19.
    EXPECT_EQ(row_text(menu, 18, 15, 22), "X - Exit");
    EXPECT_EQ(row_text(menu, 19, 14, 14), "╚");
    // Shut-down: the screen cleared in the colours of the start.
    const cells after = s.screen();
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row_text(after, r), std::string(80, ' '));
    EXPECT_EQ(attribute_at(after, 12, 40), 0x07);
}

// The second argument leaves no trace: the list of messages holds the one line about mydata.crc.
// Here x leaves through the Exit item instead of Escape, and the exit code is 0 as well.
TEST(StartUp, TheFirstArgumentNamesTheDataFileAndTheRestAreIgnored) {
    session s;
    s.keys({' ', ' ', 'x'});
    EXPECT_EQ(run_program({"mydata.crc", "other"}), 0);
    EXPECT_EQ(s.messages(), strings({"Using CRC file: mydata.crc"}));
}

// The two kinds of scripted key differ. Keys typed ahead are there before the program asks, so the
// title and the message take them without a wait being recorded, while Escape is handed over when
// the menu waits. One key for each is needed, as the menu discards whatever was typed before it is
// drawn.
TEST(StartUp, KeysTypedAheadDismissTheTitleAndTheMessage) {
    session s;
    s.type_ahead({'a', 'b'});
    s.keys({key_escape});
    EXPECT_EQ(run_program({}), 0);
    ASSERT_EQ(s.waits().size(), 1u);  // only the menu had to wait
}

// The limit is inclusive: 80 characters give 0 and 81 give 2. The check is called on its own
// without a session, so it has to work before there is any screen.
TEST(StartUp, ANameLongerThanEightyCharactersIsRefusedBeforeTheScreen) {
    const std::string long_name(81, 'n');
    const char* args[] = {"sumwatch", long_name.c_str()};
    EXPECT_EQ(driver::check_command_line(2, args), 2);
    const std::string fits(80, 'n');
    const char* ok[] = {"sumwatch", fits.c_str()};
    EXPECT_EQ(driver::check_command_line(2, ok), 0);
}

// The limits come from the box on the title screen. It spans columns 2 to 79, which is 78 cells
// and 76 inside the borders, and rows 1 to 23, which leaves 21 rows inside. An empty string ends
// the table, so a blank line in the middle of the title must hold at least one space.
TEST(StartUp, TitleLinesFitTheTitleBox) {
    int n = 0;
    while (driver::title_lines[n][0] != '\0') {
        SCOPED_TRACE(driver::title_lines[n]);
        EXPECT_LE(std::strlen(driver::title_lines[n]), 76u);
        ++n;
    }
    EXPECT_LE(n, 21);
    EXPECT_STREQ(driver::title_lines[0], "                           Sumwatch " SUMWATCH_VERSION);
}

// The result is the index of the chosen item counted from 0, or -1 for Escape. Each key list must
// end with a key that leaves the menu, either Enter, Escape or the letter of an item.
TEST(MainMenu, EveryKeyOfTheTable) {
    struct menu_case {
        const char* what;
        std::vector<int> keys;
        int result;
    };
    // A letter chooses its item without Enter and in either case; other keys only move the bar or
    // do nothing. The bar stops at both ends and does not wrap. Tab and Shift+Tab act as Down and
    // Up: two Tabs go from 0 to 2 and Shift+Tab returns to 1. 0xE1 is 'a' (0x61) with the top bit
    // set, so matching on seven bits would wrongly take it for a letter.
    const menu_case cases[] = {
        {"Escape", {key_escape}, -1},
        {"m takes M at once", {key_down, 'm'}, 1},
        {"M", {'M'}, 1},
        {"x", {'x'}, 12},
        {"a digit, space or punctuation does nothing", {'1', ' ', '.', key_f1, key_enter}, 0},
        {"Up on the first item", {key_up, key_enter}, 0},
        {"End then Enter", {key_end, key_enter}, 12},
        {"Down on the last", {key_end, key_down, key_enter}, 12},
        {"Down three times", {key_down, key_down, key_down, key_enter}, 3},
        {"Tab and Shift+Tab", {key_tab, key_tab, key_shift_tab, key_enter}, 1},
        {"PgDn", {key_pgdn, key_enter}, 12},
        {"Ctrl+PgDn", {key_ctrl_pgdn, key_enter}, 12},
        {"PgUp", {key_end, key_pgup, key_enter}, 0},
        {"Home", {key_end, key_home, key_enter}, 0},
        {"Ctrl+PgUp", {key_end, key_ctrl_pgup, key_enter}, 0},
        {"h", {'h'}, 10},
        {"letters beyond ASCII never match", {0xE1, key_enter}, 0},
    };
    // A fresh session for each case keeps unread keys from reaching the next. The menu itself must
    // start at item 0 on each call: the Tab case follows one that ended on item 3 and still counts
    // from 0.
    for (const menu_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        s.prepare_program_screen();
        for (int k : c.keys) s.key(k);
        EXPECT_EQ(driver::main_menu(), c.result);
    }
}

// The menu is called with a small window and a cursor away from the corner, so restoring mere
// defaults would not pass. Both the cells and the saved text state must be as they were before the
// call.
TEST(MainMenu, TheBarMovesAndTheScreenUnderItComesBack) {
    session s;
    s.prepare_program_screen();
    platform::set_window(3, 3, 70, 20);
    platform::go_to(4, 5);
    const cells before = s.screen();
    screen::text_state state_before;
    screen::save_text_state(state_before);
    s.keys({key_down, key_down, key_enter});
    EXPECT_EQ(driver::main_menu(), 2);
    // The second wait comes after the first Down, so this picture has the bar on row 7. The
    // positions are the same as in the start-up test although the window now begins at column 3,
    // row 3: the menu is placed on the whole screen, not within the window.
    const cells& second = s.waits()[1].cells;
    EXPECT_EQ(attribute_at(second, 6, 15), 0x1F);  // unmarked
    EXPECT_EQ(attribute_at(second, 7, 15), 0x71);
    EXPECT_EQ(s.screen(), before);
    screen::text_state state_after;
    screen::save_text_state(state_after);
    // The comparison is byte for byte, so a field added to the state is covered without a change
    // here.
    EXPECT_EQ(std::memcmp(&state_before, &state_after, sizeof state_after), 0);
}

// Had the early x been kept, the menu would have returned 12 for Exit. The answer 1 comes from the
// Down and Enter given once the menu waits.
TEST(MainMenu, KeysTypedBeforeItIsDrawnAreThrownAway) {
    session s;
    s.prepare_program_screen();
    s.type_ahead({'x', key_enter});
    s.keys({key_down, key_enter});
    EXPECT_EQ(driver::main_menu(), 1);
}

TEST(MainMenu, TwoItemsWithOneKeyTakeTheFirst) {
    session s;
    s.prepare_program_screen();
    // The empty string ends the list of items, which is how menu_select knows their number.
    const char* items[] = {"Apple", "Avocado", ""};
    s.keys({'a'});
    EXPECT_EQ(driver::menu_select(items, " Fruit "), 0);
}

// Each text is one letter and 70 more, 71 columns, and there are 20 of them. With a border cell on
// each side the box takes 73 by 22, or 1606 cells to be kept and put back, which still fits the 80
// by 25 screen. The letter t is the twentieth, so its index is 19.
TEST(MainMenu, AMenuOfTwentyWideLinesPutsTheWholeScreenBack) {
    // Once the cells under such a menu overflowed the room kept for them.
    session s;
    s.prepare_program_screen();
    const test_support::cells before = s.screen();
    const std::string line(70, 'w');
    std::vector<std::string> texts;
    for (char c = 'a'; c < 'a' + 20; ++c) texts.push_back(std::string(1, c) + line);
    std::vector<const char*> items;
    // The pointers are collected in a second pass, after the last push_back, because a growing
    // vector moves its strings and may leave earlier c_str() pointers invalid.
    for (const std::string& t : texts) items.push_back(t.c_str());
    items.push_back("");
    s.keys({'t'});
    EXPECT_EQ(driver::menu_select(items.data(), " Long "), 19);
    EXPECT_EQ(s.screen(), before);
}

// The single-file commands on real files in a fixture tree mapped as C:.
struct single_file_test : test_support::program_test {
    single_file_test() { answer_waits(); }
    // Runs a command with the name typed into its dialog.
    std::vector<std::string> command(void (*run)(batch::program_state&), const std::string& name) {
        // The session gathers messages over the whole test, so the count before the run marks
        // where this command's own messages begin.
        const std::size_t before = s.messages().size();
        // The name and the Enter are queued before the command starts; the command opens its
        // dialog itself and reads them there.
        s.type(name, {key_enter});
        run(test_support::program());
        const std::vector<std::string> all = s.messages();
        return std::vector<std::string>(all.begin() + before, all.end());
    }
};

// The refusal must come before any use of the file, so each of the four commands gives the same
// single message and leaves the stored bytes as they were, even the ones that would write. Giving
// a file to another user needs root, hence the skip.
TEST_F(single_file_test, ADataFileAnotherUserOwnsIsRefusedBeforeAnyCommandUsesIt) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    tree.write("FILE.TXT", "f");
    const std::string stored = test_support::sound_record("C:\\FILE.TXT");
    tree.write("CRC.DAT", stored);
    ASSERT_EQ(chown(tree.host("CRC.DAT").c_str(), user.uid, user.gid), 0);
    const struct {
        const char* what;
        void (*run)(batch::program_state&);
    } commands[] = {
        {"A", driver::add_single_file},
        {"F", driver::check_single_file},
        {"D", driver::delete_file_record},
        {"S", driver::search_file_record},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(command(c.run, "C:\\FILE.TXT"),
                  strings({"C:\\CRC.DAT is owned by another user; it is not used."}));
        EXPECT_EQ(data(), stored);
    }
    // This user's own, which others may read: made its alone, told, and used.
    ASSERT_EQ(chown(tree.host("CRC.DAT").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tree.host("CRC.DAT").c_str(), 0644), 0);
    // A file of the user's own with too wide a mode is not refused: the mode is narrowed, the user
    // is told, and the search still goes on to its answer.
    EXPECT_EQ(command(driver::search_file_record, "C:\\FILE.TXT"),
              strings({"C:\\CRC.DAT could be read by others (mode 0644); it is now mode 0600.",
                       "FOUND: C:\\FILE.TXT"}));
    struct stat info {};
    ASSERT_EQ(stat(tree.host("CRC.DAT").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permissions
    // together with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The name is put in capitals before it is looked up, so both spellings reach one record. Adding
// an unchanged file again must rewrite that record with identical bytes and not append a second.
TEST_F(single_file_test, AddThenAddAgainUpdatesTheOneRecord) {
    tree.write("FILE.TXT", "abc");
    EXPECT_EQ(command(driver::add_single_file, "c:\\file.txt"), strings({"ADDED: C:\\FILE.TXT"}));
    const std::string first = data();
    EXPECT_EQ(command(driver::add_single_file, "C:\\FILE.TXT"), strings({"UPDATED: C:\\FILE.TXT"}));
    EXPECT_EQ(data(), first);
    EXPECT_EQ(test_support::live_names(data()), strings({"C:\\FILE.TXT"}));
}

TEST_F(single_file_test, CheckingAFileReportsEveryFieldThatChanged) {
    std::string contents(600, 'x');
    tree.write("FILE.TXT", contents);
    tree.set_time("FILE.TXT", 2024, 3, 10, 8, 0, 0);
    command(driver::add_single_file, "C:\\FILE.TXT");
    EXPECT_EQ(command(driver::check_single_file, "C:\\FILE.TXT"),
              strings({"C:\\FILE.TXT PASSED CRC check."}));
    // The record's own fields, as of a data file another program wrote: no companion.
    forget_companion(tree);
    // Only the day moves, from the 10th to the 11th at the same hour, so there is a warning for
    // the date but none for the time. CRC4 differs although the contents did not change, while
    // CRC1 to CRC3 stay equal.
    tree.set_time("FILE.TXT", 2024, 3, 11, 8, 0, 0);
    EXPECT_EQ(command(driver::check_single_file, "C:\\FILE.TXT"),
              strings({"Warning: The File Date Has Changed.", "Warning: CRC4 is different.",
                       "C:\\FILE.TXT DID NOT pass CRC check."}));
    // One byte at offset 520 changes and the length stays 600. Writing the file also gives it a
    // new time, so the recorded one is set again afterwards; otherwise date and time warnings
    // would mix with those for the contents. CRC3 is not among the warnings for this change.
    contents[520] = 'y';
    tree.write("FILE.TXT", contents);
    tree.set_time("FILE.TXT", 2024, 3, 10, 8, 0, 0);
    EXPECT_EQ(command(driver::check_single_file, "C:\\FILE.TXT"),
              strings({"Warning: CRC1 is different.", "Warning: CRC2 is different.",
                       "Warning: CRC4 is different.", "C:\\FILE.TXT DID NOT pass CRC check."}));
}

TEST_F(single_file_test, CheckingAFileWithoutARecordNeverOpensIt) {
    tree.write("FILE.TXT", "abc");
    // The fault serves as a tripwire: it makes the next open of a measured file fail. If the
    // command opened the file it would use the fault up; the direct open at the end fails, which
    // proves it was still waiting.
    platform::inject_fault(fault_op::open, 5, fault_target::measured_file);
    EXPECT_EQ(command(driver::check_single_file, "C:\\FILE.TXT"),
              strings({"C:\\FILE.TXT File entry does not exist in the CRC file."}));
    int handle = -1;
    EXPECT_EQ(platform::dos_open_for_measuring("C:\\FILE.TXT", handle), -1);  // still pending
}

// The steps depend on their order: the record is found, deleted, then no longer found. Deleting a
// second time is reported twice, first with the reason and then with the command's own verdict.
TEST_F(single_file_test, SearchAndDelete) {
    tree.write("FILE.TXT", "abc");
    command(driver::add_single_file, "C:\\FILE.TXT");
    EXPECT_EQ(command(driver::search_file_record, "c:\\file.txt"),
              strings({"FOUND: C:\\FILE.TXT"}));
    EXPECT_EQ(command(driver::delete_file_record, "C:\\FILE.TXT"),
              strings({"DELETED: C:\\FILE.TXT"}));
    EXPECT_EQ(command(driver::search_file_record, "C:\\FILE.TXT"),
              strings({"DID NOT FIND: C:\\FILE.TXT"}));
    EXPECT_EQ(command(driver::delete_file_record, "C:\\FILE.TXT"),
              strings({"C:\\FILE.TXT Error: Record in the CRC file was not found.",
                       "ERROR DELETING: C:\\FILE.TXT"}));
}

TEST_F(single_file_test, AFileWithoutAnExtensionHasOneRecordWhateverFormIsTyped) {
    // The walk records C:\\ETC\\PASSWD; a user types "PASSWD." (the dialog
    // needs an extension) and means the same record.
    tree.mkdir("etc");
    // The files have lower-case names on the host, yet the records and messages carry them in
    // capitals: the DOS side ignores case when it finds them.
    tree.write("etc/passwd", "root:x:0:0");
    tree.write("etc/shells", "/bin/sh");
    tree.write("CRC.DAT", "");
    // The pattern "*." matches names without an extension, which is how both files are recorded
    // without a trailing dot.
    s.type("C:\\ETC\\*.", {key_enter});
    batch::add_files_in_directory(test_support::program());
    const std::string recorded = data();
    ASSERT_EQ(test_support::live_names(recorded), strings({"C:\\ETC\\PASSWD", "C:\\ETC\\SHELLS"}));
    struct typed_case {
        void (*run)(batch::program_state&);
        const char* typed;
        std::vector<std::string> messages;
    };
    // The cases share one data file and must run in this order: SHELLS is updated, deleted, missed
    // and added again, so the final list of names equals the first. Trailing dots are dropped from
    // directories too, and more than one at a time: "c:\etc.\passwd.." becomes C:\ETC\PASSWD.
    const typed_case cases[] = {
        {driver::search_file_record, "C:\\ETC\\PASSWD.", {"FOUND: C:\\ETC\\PASSWD"}},
        {driver::search_file_record, "c:\\etc.\\passwd..", {"FOUND: C:\\ETC\\PASSWD"}},
        {driver::check_single_file, "C:\\ETC\\PASSWD.", {"C:\\ETC\\PASSWD PASSED CRC check."}},
        {driver::add_single_file, "C:\\ETC\\SHELLS.", {"UPDATED: C:\\ETC\\SHELLS"}},
        {driver::delete_file_record, "C:\\ETC\\SHELLS.", {"DELETED: C:\\ETC\\SHELLS"}},
        {driver::search_file_record, "C:\\ETC\\SHELLS.", {"DID NOT FIND: C:\\ETC\\SHELLS"}},
        {driver::add_single_file, "C:\\ETC\\SHELLS.", {"ADDED: C:\\ETC\\SHELLS"}},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(command(c.run, c.typed), c.messages);
    }
    EXPECT_EQ(test_support::live_names(data()), strings({"C:\\ETC\\PASSWD", "C:\\ETC\\SHELLS"}));
}

TEST_F(single_file_test, DotStepsAndSlashesNameTheRecordOfTheFileTheyLeadTo) {
    // From C:\WORK\SUB, "C:..\ETC" is C:\WORK\ETC, never the C:\ETC beside it.
    tree.mkdir("etc");
    tree.write("etc/hostname", "the system's");
    tree.mkdir("work");
    tree.mkdir("work/etc");
    // The two files called hostname differ in contents, so a path resolved to the wrong one would
    // show in the CRC as well as in the name.
    tree.write("work/etc/hostname", "mine");
    tree.mkdir("work/sub");
    ASSERT_EQ(chdir(tree.host("work/sub").c_str()), 0);
    // A path such as "C:..\ETC" starts from the current directory of the drive, so the map has to
    // be read again after chdir for C: to stand in WORK\SUB.
    platform::reload_drive_map();
    struct typed_case {
        void (*run)(batch::program_state&);
        const char* typed;
        std::vector<std::string> messages;
    };
    // These cases build on each other as well: the first adds the record, the later ones reach it
    // by other spellings, and the delete leaves nothing behind. From C:\WORK\SUB two steps up
    // already reach the root, so the third ".." stays there and the path ends at C:\ETC\HOSTNAME.
    const typed_case cases[] = {
        {driver::add_single_file, "C:..\\ETC\\HOSTNAME.", {"ADDED: C:\\WORK\\ETC\\HOSTNAME"}},
        {driver::add_single_file, "C:/WORK/ETC/HOSTNAME.", {"UPDATED: C:\\WORK\\ETC\\HOSTNAME"}},
        {driver::search_file_record, "C:\\ETC\\HOSTNAME.", {"DID NOT FIND: C:\\ETC\\HOSTNAME"}},
        {driver::search_file_record, "C:.\\..\\ETC\\HOSTNAME.", {"FOUND: C:\\WORK\\ETC\\HOSTNAME"}},
        {driver::search_file_record,
         "c:\\work\\sub\\..\\etc/hostname.",
         {"FOUND: C:\\WORK\\ETC\\HOSTNAME"}},
        {driver::check_single_file,
         "C:../ETC/HOSTNAME.",
         {"C:\\WORK\\ETC\\HOSTNAME PASSED CRC check."}},
        {driver::compute_and_display,
         "C:..\\..\\..\\ETC\\HOSTNAME.",  // never above the root
         {"File: C:\\ETC\\HOSTNAME  CRC is: fb5f:bc72"}},
        {driver::delete_file_record,
         "C:..\\ETC\\.\\HOSTNAME.",
         {"DELETED: C:\\WORK\\ETC\\HOSTNAME"}},
        {driver::search_file_record,
         "C:/WORK/ETC/HOSTNAME.",
         {"DID NOT FIND: C:\\WORK\\ETC\\HOSTNAME"}},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(command(c.run, c.typed), c.messages);
    }
    EXPECT_EQ(test_support::live_names(data()), strings({}));
}

TEST_F(single_file_test, ComputeAndDisplay) {
    tree.write("ABC.TXT", "abc");
    tree.write("EMPTY.TXT", "");
    tree.mkdir("DIR");
    EXPECT_EQ(command(driver::compute_and_display, "C:\\ABC.TXT"),
              strings({"File: C:\\ABC.TXT  CRC is: fed9:404a"}));
    // An empty file is a valid input with a result of its own, not an error.
    EXPECT_EQ(command(driver::compute_and_display, "C:\\EMPTY.TXT"),
              strings({"File: C:\\EMPTY.TXT  CRC is: ffff:0000"}));
    const std::size_t waits_before = s.waits().size();
    tree.mkdir("D.IR");  // the dialog needs an extension
    // A directory is turned down with a three-line explanation that is not counted among the
    // messages, so the list is empty and the text has to be read from the screen at the last wait.
    // The higher number of waits shows that this wait belongs to this command.
    EXPECT_TRUE(command(driver::compute_and_display, "C:\\D.IR").empty());
    EXPECT_EQ(test_support::explanation_in(s.waits().back().cells).size(), 3u);
    EXPECT_GT(s.waits().size(), waits_before);
    EXPECT_EQ(command(driver::compute_and_display, "C:\\NONE.TXT"),
              strings({"File: C:\\NONE.TXT  Could not be found.", "FILE NOT FOUND: C:\\NONE.TXT"}));
    EXPECT_FALSE(tree.exists("CRC.DAT"));  // C never touches the data file
}

TEST_F(single_file_test, LoginToAnotherDataFile) {
    // The lambda captures nothing, so it converts to the plain function pointer that command()
    // takes. A refused name leaves the old one in force, and the name now in use is shown whether
    // it changed or not.
    EXPECT_EQ(command([](batch::program_state& program) { driver::login_crc_file(program); }, ""),
              strings({" No drive was specified.", "Crc File Name Was Not Changed.",
                       "CRC File: C:\\CRC.DAT"}));
    // Escape abandons the dialog, so no reason is given before "Not Changed". The helper cannot be
    // used here because it ends the input with Enter; instead the last two of all the messages so
    // far are compared.
    s.keys({'x', key_escape});
    driver::login_crc_file(test_support::program());
    const std::vector<std::string> all = s.messages();
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              strings({"Crc File Name Was Not Changed.", "CRC File: C:\\CRC.DAT"}));
    EXPECT_EQ(
        command([](batch::program_state& program) { driver::login_crc_file(program); }, "C:\\DATA"),
        strings({"C:\\DATA No extension was specified.", "Crc File Name Was Not Changed.",
                 "CRC File: C:\\CRC.DAT"}));
    tree.mkdir("SUB");
    // Login changes just the name in the program's state. The new file comes into being with the
    // first add, further down.
    EXPECT_EQ(command([](batch::program_state& program) { driver::login_crc_file(program); },
                      "c:\\sub\\new.crc"),
              strings({"CRC File: C:\\SUB\\NEW.CRC"}));
    EXPECT_FALSE(tree.exists("SUB/NEW.CRC"));  // neither opened nor tested
    tree.write("FILE.TXT", "abc");
    command(driver::add_single_file, "C:\\FILE.TXT");
    const std::string bytes = data_file_records(tree, "SUB/NEW.CRC");
    // One add gives one record of 117 bytes. Its first byte is 'Y' and the name follows directly:
    // 1 and the 11 characters of C:\FILE.TXT make the 12 compared below.
    ASSERT_EQ(bytes.size(), 117u);
    EXPECT_EQ(bytes.substr(0, 12), "YC:\\FILE.TXT");
}

// A name used as a printf format would make "%S" fetch an argument that was never passed, so names
// must be handed over as data.
TEST_F(single_file_test, APerCentSignInANameIsShownAsTyped) {
    tree.write("100%S.TXT", "abc");
    EXPECT_EQ(command(driver::add_single_file, "C:\\100%S.TXT"), strings({"ADDED: C:\\100%S.TXT"}));
    EXPECT_EQ(command(driver::search_file_record, "C:\\100%S.TXT"),
              strings({"FOUND: C:\\100%S.TXT"}));
}

TEST_F(single_file_test, FailuresOfTheSingleFileCommands) {
    tree.write("FILE.TXT", "abc");
    std::string damaged = test_support::sound_record("C:\\BAD");
    // One changed byte is enough to make the record fail its own check. This record stands ahead
    // of the sound one for FILE.TXT, and the expected answer is that no entry exists: the lookup
    // does not go on past a damaged record.
    damaged[90] = '9';
    // One case: the records joined to form the data file, the fault to raise with its error code,
    // and the messages expected in order. A fault is queued once for each time it should strike,
    // so the add whose data file cannot be opened queues two.
    struct failure_case {
        const char* what;
        void (*run)(batch::program_state&);
        std::vector<std::string> stored;
        fault_op op;
        fault_target target;
        int error;
        std::vector<std::string> messages;
        int times = 1;
    };
    // Sound means that the record passes its own check, not that it describes the file on disk.
    // That is why the cases that get as far as comparing warn about every field.
    const std::string sound = test_support::sound_record("C:\\FILE.TXT");
    // The expected lists also fix how far a command gets. A failed open or read ends the check
    // with one message, a missing date is reported and the comparison still runs, and a failed
    // close is told after the verdict.
    const failure_case cases[] = {
        {"A: file missing",
         driver::add_single_file,
         {},
         fault_op::attributes,
         fault_target::any,
         platform::dos_enoent,
         {"File: C:\\FILE.TXT  Could not be found.", "C:\\FILE.TXT The file was not found.",
          "ERROR ADDING: C:\\FILE.TXT"}},
        {"A: data file cannot be opened",
         driver::add_single_file,
         {},
         fault_op::open,
         fault_target::data_file,
         platform::dos_eacces,
         {"Error opening CRC data file.", "An error occurred opening the CRC file.",
          "C:\\FILE.TXT An error occurred while writing a CRC record.",
          "CRC OPEN ERROR:C:\\FILE.TXT"},
         2},
        {"F: damaged record first",
         driver::check_single_file,
         {damaged, sound},
         fault_op::find,
         fault_target::any,
         5,
         {"C:\\FILE.TXT Warning:  Existing CRC table entry fails CRC check.",
          "C:\\FILE.TXT File entry does not exist in the CRC file."}},
        {"F: file cannot be opened",
         driver::check_single_file,
         {sound},
         fault_op::open,
         fault_target::measured_file,
         platform::dos_eacces,
         {"C:\\FILE.TXT ERROR opening file."}},
        {"F: read failure",
         driver::check_single_file,
         {sound},
         fault_op::read,
         fault_target::measured_file,
         5,
         {"C:\\FILE.TXT ERROR computing the files CRC."}},
        {"F: date unavailable",
         driver::check_single_file,
         {sound},
         fault_op::file_time,
         fault_target::measured_file,
         5,
         {"Error obtaining file date and time.", "Warning: The File Date Has Changed.",
          "Warning: The File Time Has Changed.", "Warning: The File Size Has Changed.",
          "Warning: CRC1 is different.", "Warning: CRC2 is different.",
          "Warning: CRC3 is different.", "Warning: CRC4 is different.",
          "C:\\FILE.TXT has no strong check: no companion entry matches its record.",
          "C:\\FILE.TXT DID NOT pass CRC check."}},
        {"F: close fails",
         driver::check_single_file,
         {sound},
         fault_op::close,
         fault_target::measured_file,
         platform::dos_ebadf,
         {"Warning: The File Date Has Changed.", "Warning: The File Time Has Changed.",
          "Warning: The File Size Has Changed.", "Warning: CRC1 is different.",
          "Warning: CRC2 is different.", "Warning: CRC3 is different.",
          "Warning: CRC4 is different.",
          "C:\\FILE.TXT has no strong check: no companion entry matches its record.",
          "C:\\FILE.TXT DID NOT pass CRC check.",
          "An attempt was made to close a file with an invalid handle.",
          "C:\\FILE.TXT ERROR closing file."}},
        {"S: data file cannot be opened",
         driver::search_file_record,
         {},
         fault_op::open,
         fault_target::data_file,
         platform::dos_eacces,
         {"Error opening CRC data file.", "DID NOT FIND: C:\\FILE.TXT"}},
        {"C: file cannot be opened",
         driver::compute_and_display,
         {},
         fault_op::open,
         fault_target::measured_file,
         platform::dos_eacces,
         {}},
        {"C: read failure",
         driver::compute_and_display,
         {},
         fault_op::read,
         fault_target::measured_file,
         5,
         {"File: C:\\FILE.TXT  Error during CRC computation."}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        for (const std::string& r : c.stored) bytes += r;
        tree.write("CRC.DAT", bytes);
        // A second session gives each case an empty list of messages, so the whole list can be
        // compared. Its idle waits are answered with a space, as the number of messages to dismiss
        // differs from case to case.
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        // The faults are queued after the data file is written and the screen prepared, so that
        // the command meets them and not the preparation.
        for (int i = 0; i < c.times; ++i) platform::inject_fault(c.op, c.error, c.target);
        s2.type("C:\\FILE.TXT", {key_enter});
        c.run(test_support::program());
        EXPECT_EQ(s2.messages(), c.messages);
        // A fault the command did not reach would otherwise strike in the next case.
        platform::clear_faults();
    }
}

namespace {

// The self-check's verdict on a copy of the built program, changed by `edit`.
driver::self_check_result verdict_on(const test_support::fixture_tree& tree,
                                     const std::string& contents) {
    std::FILE* out = std::fopen(tree.host("copy").c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), out);
    // Closing flushes the buffered bytes; the copy is then opened again under its DOS name, and an
    // earlier open could see it incomplete.
    std::fclose(out);
    int handle = -1;
    if (platform::dos_open_for_measuring("C:\\COPY", handle) != 0)
        return driver::self_check_result::unverifiable;
    const driver::self_check_result r = driver::check_program_file(handle);
    // The check leaves the handle open, so it is closed here whatever the verdict.
    platform::dos_close(handle);
    return r;
}

std::string built_program() {
    std::ifstream in(SUMWATCH_BINARY, std::ios::binary);
    // If the program cannot be opened this gives an empty string, and the test stops at its first
    // assertion.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file offset of the middle of the program's code.
std::size_t middle_of_code(const std::string& elf) {
    Elf64_Ehdr header;
    // The bytes are copied into the structure, because a string's buffer need not be aligned for
    // it. The function expects a complete 64-bit ELF file and does not test for one.
    std::memcpy(&header, elf.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // The code is the loadable segment marked executable. With an offset of 0x1000 and 0x3000
        // bytes in the file, the result is 0x1000 + 0x1800 = 0x2800.
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            return segment.p_offset + segment.p_filesz / 2;
    }
    return 0;
}

}  // namespace

// Stripping removes symbols and sections that are not needed to run, so the verdict may depend
// only on what is loaded. Three outcomes are kept apart: sound, altered, and unverifiable for a
// file that cannot be judged at all.
TEST(SelfCheck, StrippingKeepsTheProgramSoundAndAnyChangeToWhatRunsIsSeen) {
    test_support::fixture_tree tree;
    const std::string built = built_program();
    ASSERT_EQ(verdict_on(tree, built), driver::self_check_result::sound);
    // Each as a packager runs it, writing the stripped copy to OUT from IN.
    for (const char* form :
         {"strip -o OUT IN", "strip --strip-all -o OUT IN", "strip --strip-unneeded -o OUT IN",
          "objcopy --remove-section=.comment --remove-section=.note IN OUT"}) {
        SCOPED_TRACE(form);
        const std::string in = tree.host("built"), out = tree.host("stripped");
        std::FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(built.data(), 1, built.size(), f);
        std::fclose(f);
        std::string full = form;
        full.replace(full.find("OUT"), 3, out);
        full.replace(full.find("IN"), 2, in);
        // Zero means that the tool was found and succeeded, so strip and objcopy must be installed
        // where the tests run.
        ASSERT_EQ(std::system(full.c_str()), 0);
        std::ifstream stripped_in(out, std::ios::binary);
        const std::string stripped((std::istreambuf_iterator<char>(stripped_in)),
                                   std::istreambuf_iterator<char>());
        ASSERT_LE(stripped.size(), built.size());
        EXPECT_EQ(verdict_on(tree, stripped), driver::self_check_result::sound);
        // Stripped and then changed in its code: seen all the same.
        std::string changed = stripped;
        // The offset is worked out afresh from the stripped copy, since stripping may move things
        // within the file. Flipping a single bit is the smallest change there is.
        changed[middle_of_code(changed)] ^= 0x01;
        EXPECT_EQ(verdict_on(tree, changed), driver::self_check_result::altered);
    }
    std::string code_changed = built;
    code_changed[middle_of_code(code_changed)] ^= 0x40;
    EXPECT_EQ(verdict_on(tree, code_changed), driver::self_check_result::altered);
    std::string text_changed = built;
    // This changes one letter of a text the program shows, not an instruction: constant data has
    // to be covered as well as code.
    text_changed[text_changed.find("OTHER USES FOR Sumwatch")] = 'o';
    EXPECT_EQ(verdict_on(tree, text_changed), driver::self_check_result::altered);
    // The first 4096 bytes still begin with a proper ELF header, but the rest is gone. A cut-off
    // file counts as unverifiable and not as altered, the same as the script below, which is no
    // ELF file at all.
    EXPECT_EQ(verdict_on(tree, built.substr(0, 4096)), driver::self_check_result::unverifiable);
    EXPECT_EQ(verdict_on(tree, "#!/bin/sh\n"), driver::self_check_result::unverifiable);
}
