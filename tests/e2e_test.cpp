// The real program in a real terminal (tmux, 80 x 25): what a user sees
// when they start it, use it and leave it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sumwatch_version.h"
#include "support/fixture.h"
#include "support/records.h"
#include "support/tmux.h"

using test_support::fixture_tree;
using test_support::tmux_session;

namespace {

// The path is pasted unquoted into shell command lines below and is also opened as a file, so it
// must be a bare path, without arguments, spaces or shell characters.
const std::string program = SUMWATCH_BINARY;

using test_support::reach_menu;

// Entries in extra are whole NAME=value strings, such as TERM=dumb, handed on with the fixture's
// own.
std::vector<std::string> environment_for(const fixture_tree& tree,
                                         std::vector<std::string> extra = {}) {
    return test_support::fixture_environment(tree, std::move(extra));
}

// Call this only with the main menu up, where one Escape ends the program with status 0. The wait
// for the exit comes first, since the settings saved afterwards and the final screen mean nothing
// while the program runs. The checks are EXPECTs, so a bad status does not hide a terminal left in
// the wrong state.
void leave(tmux_session& t) {
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    EXPECT_EQ(t.work_file("stty-before"), t.work_file("stty-after"));
    EXPECT_EQ(t.screen().find("Sumwatch Menu"), std::string::npos);
}

}  // namespace

// Walks the start by hand instead of through reach_menu, so that each screen on the way to the
// menu is checked, one key apart.
TEST(EndToEnd, TitleMessageMenuAndBackToTheShell) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    ASSERT_TRUE(t.wait_for("Sumwatch " SUMWATCH_VERSION)) << t.screen();
    // One copy of the screen serves both checks, so they judge the same moment.
    const std::string title = t.screen();
    EXPECT_NE(title.find("╔══════"), std::string::npos);
    EXPECT_NE(title.find("Press Any Key to Continue..."), std::string::npos);
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Using default CRC file: \\CRC.DAT")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("X - Exit")) << t.screen();
    // None of these keys may choose an entry or close the menu: the A line must still be there
    // afterwards, and leave needs the menu to take its Escape.
    t.keys({"Down", "Down", "End", "Home", "BTab", "Tab", "NPage", "PPage", "C-NPage", "C-PPage"});
    EXPECT_NE(t.screen().find("A - Add a single file to the crc file."), std::string::npos);
    leave(t);
}

TEST(EndToEnd, AddCheckAndComputeAFile) {
    fixture_tree tree;
    tree.write("abc.txt", "abc");
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"a"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    // Typed in lower case, reported in upper case: the mask still has to find the host's abc.txt.
    t.type("c:\\abc.txt");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ADDED: C:\\ABC.TXT")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"f"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    t.type("C:\\ABC.TXT");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("C:\\ABC.TXT PASSED CRC check.")) << t.screen();
    t.keys({"Space"});
    // The menu drops keys typed ahead as it comes back; it is back once the
    // message is gone.
    for (int i = 0; i < 6000 && t.screen().find("PASSED CRC check.") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above gives up after 6000 sleeps of 20 ms, about two minutes. The key is sent even
    // then, and the wait for the prompt decides whether the test goes on.
    t.keys({"c"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    t.type("C:\\ABC.TXT");
    t.keys({"Enter"});
    // The value belongs to the three bytes "abc", so a change to the calculation or to the way it
    // is printed shows up here.
    ASSERT_TRUE(t.wait_for("File: C:\\ABC.TXT  CRC is: fed9:404a")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
    // Adding the one file leaves 117 bytes of records. Checking it and computing its CRC come
    // after that and must add nothing.
    EXPECT_EQ(data_file_records(tree, "CRC.DAT").size(), 117u);
}

// The mask names only C:\SRC, yet util.c one directory down must be found too, so this covers the
// walk into subdirectories as well as the list.
TEST(EndToEnd, AddManyThenViewTheList) {
    fixture_tree tree;
    tree.mkdir("src");
    tree.mkdir("src/lib");
    tree.write("src/main.c", "int main;");
    tree.write("src/lib/util.c", "int util;");
    tree.write("src/lib/notes.txt", "no");
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"m"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    t.type("C:\\SRC\\*.C");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ADDING:   C:\\SRC\\LIB\\UTIL.C")) << t.screen();
    // No wait is needed here: SRC's own files are handled before those in LIB, so MAIN.C is
    // already up when UTIL.C appears.
    EXPECT_NE(t.screen().find("ADDING:   C:\\SRC\\MAIN.C"), std::string::npos);
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"v"});
    ASSERT_TRUE(t.wait_for("C:\\SRC\\LIB\\UTIL.C")) << t.screen();
    const std::string list = t.screen();
    // A missing MAIN.C fails this too: find then gives npos, the largest value, which is less than
    // nothing.
    EXPECT_LT(list.find("C:\\SRC\\MAIN.C"), list.find("C:\\SRC\\LIB\\UTIL.C"));
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
}

TEST(EndToEnd, TestAllFindsTheOneChangedFile) {
    fixture_tree tree;
    tree.mkdir("t");
    tree.write("t/one.txt", "one");
    tree.write("t/two.txt", "two");
    // The argument names a data file of its own, in place of the default CRC.DAT.
    tmux_session t(program + " C:\\DATA.CRC", tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"n"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    t.type("C:\\T\\*.TXT");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ADDED:   C:\\T\\TWO.TXT")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    // This must come after the add and before T. The text grows from three bytes to four, so the
    // file fails on its size as well as on its contents.
    tree.write("t/two.txt", "TWO!");
    t.keys({"t"});
    ASSERT_TRUE(t.wait_for("FAILED:          C:\\T\\TWO.TXT")) << t.screen();
    const std::string lines = t.screen();
    EXPECT_NE(lines.find("PASSED:          C:\\T\\ONE.TXT"), std::string::npos);
    // The path follows the colon directly because this label fills the whole column: it is 17
    // characters long, as is "PASSED:" with its ten spaces.
    EXPECT_NE(lines.find("FILE SIZE CHANGE:C:\\T\\TWO.TXT"), std::string::npos);
    t.keys({"Space"});
    // The results come as a chain of screens, each waiting for a key: the pause, this verdict, the
    // counts, then the strong counts. A screen added to or dropped from the chain shifts every
    // Space after it.
    ASSERT_TRUE(t.wait_for("1 file failed CRC check.")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Files NOT Passed :     1")) << t.screen();
    EXPECT_NE(t.screen().find("Files Checked    :     2"), std::string::npos);
    t.keys({"Space"});
    // The strong counts that are not zero, in a box of their own.
    ASSERT_TRUE(t.wait_for("Digest Errors    :     1")) << t.screen();
    EXPECT_EQ(t.screen().find("Files Checked"), std::string::npos);
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
}

TEST(EndToEnd, HelpToItsEndAndBack) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"h"});
    ASSERT_TRUE(t.wait_for("WHAT IS Sumwatch?")) << t.screen();
    // Eight pages have to be enough to reach the end; help text that outgrows them needs more keys
    // here.
    t.keys({"NPage", "NPage", "NPage", "NPage", "NPage", "NPage", "NPage", "NPage"});
    ASSERT_TRUE(t.wait_for("END OF HELP")) << t.screen();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
    // The prompt comes up while the last page of help is still showing.
    EXPECT_NE(t.screen().find("END OF HELP"), std::string::npos);
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
}

// Runs copies of the program with single bytes changed, then two that must pass. The warning holds
// up the start until a key is pressed, so it is answered before reach_menu takes over.
TEST(EndToEnd, AnAlteredOrUnstampedProgramIsReportedAndStillRuns) {
    fixture_tree tree;
    std::ifstream in(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as an empty string, which stops the test here.
    ASSERT_GT(bytes.size(), 1000u);
    struct copy_case {
        const char* name;
        std::string contents;
        const char* warning;
    };
    // One letter of the help text changed: the program still runs as before.
    std::string altered = bytes;
    // The heading must stay word for word in the help text, or the search fails. Replacing one
    // letter keeps the length, so nothing else in the executable moves.
    const std::size_t text = altered.find("OTHER USES FOR Sumwatch");
    ASSERT_NE(text, std::string::npos);
    altered[text] = 'o';
    // The stamp cleared, as in a program built without it.
    std::string unstamped = bytes;
    const std::size_t stamp = unstamped.find("SUMWATCH-STAMP-1");
    ASSERT_NE(stamp, std::string::npos);
    // The marker is 16 characters long, so offset 20 lies past it: the marker can still be found
    // and only the data behind it changes.
    unstamped[stamp + 20] = 0;
    const copy_case cases[] = {
        {"altered", altered, "has been altered"},
        {"unstamped", unstamped, "could not be verified"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write(c.name, c.contents);
        chmod(tree.host(c.name).c_str(), 0755);
        tmux_session t(tree.host(c.name), tree.root(), environment_for(tree));
        ASSERT_TRUE(t.wait_for(c.warning)) << t.screen();
        t.keys({"Space"});
        reach_menu(t);
        leave(t);
    }
    // As built, and stripped as every package strips it: no warning.
    tree.write("stripped", bytes);
    // strip rewrites the copy in place, so its bytes differ from the built program's, and the
    // check must accept it all the same.
    const std::string strip = "strip --strip-unneeded " + tree.host("stripped");
    ASSERT_EQ(std::system(strip.c_str()), 0);
    chmod(tree.host("stripped").c_str(), 0755);
    for (const std::string& binary : {program, tree.host("stripped")}) {
        SCOPED_TRACE(binary);
        tmux_session sound(binary, tree.root(), environment_for(tree));
        // No key is sent before this wait, so a warning holding up the start would fail it.
        ASSERT_TRUE(sound.wait_for("Sumwatch " SUMWATCH_VERSION)) << sound.screen();
        EXPECT_EQ(sound.screen().find("Warning"), std::string::npos);
    }
}

TEST(EndToEnd, EveryCommonTerminalTypeAndNoColour) {
    fixture_tree tree;
    // Each entry gets a session of its own. The first three replace the terminal type; the last
    // leaves it alone and sets NO_COLOR.
    for (const char* term :
         {"TERM=tmux-256color", "TERM=screen", "TERM=xterm-256color", "NO_COLOR=1"}) {
        SCOPED_TRACE(term);
        tmux_session t(program, tree.root(), environment_for(tree, {term}));
        reach_menu(t);
        // Each key once the screen that takes it is up: help drops keys typed
        // ahead as it opens, and an Escape followed closely by a Space could
        // be read as one key.
        t.keys({"h"});
        ASSERT_TRUE(t.wait_for("WHAT IS Sumwatch?")) << t.screen();
        t.keys({"C-NPage"});
        ASSERT_TRUE(t.wait_for("HOW TO RUN THE PRODUCT.")) << t.screen();  // a page on
        t.keys({"Escape"});
        ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
        t.keys({"Space"});
        ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
        leave(t);
    }
}

TEST(EndToEnd, ASmallTerminalShowsTheNoticeUntilItGrows) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    // The whole screen is kept, since after growing back it must match character for character,
    // not just show the menu's title.
    const std::string before = t.screen();
    // Both width and height fall short of 80 x 25 here.
    t.resize(60, 20);
    ASSERT_TRUE(t.wait_for("at least 80 x 25")) << t.screen();
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    EXPECT_EQ(t.screen(), before);
    leave(t);
}

// The dumb type has no cursor addressing, so the program must end by itself, with no key sent, and
// leave its reason on the screen.
TEST(EndToEnd, ATerminalThatCannotPlaceTheCursorIsRefused) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree, {"TERM=dumb"}));
    EXPECT_EQ(t.wait_for_exit(), 1);
    EXPECT_NE(t.screen().find("cannot position the cursor"), std::string::npos) << t.screen();
}

TEST(EndToEnd, SigtermEndsTheRunWithTheTerminalPutBack) {
    fixture_tree tree;
    // kill's SIGINT and SIGQUIT end the run like SIGTERM; every other signal
    // that ends a process still puts the terminal back first.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM}) {
        SCOPED_TRACE(sig);
        tmux_session t(program, tree.root(), environment_for(tree));
        // The signal has to wait for the menu: before that the program might not have changed the
        // terminal yet, and there would be nothing to put back.
        reach_menu(t);
        t.signal(sig);
        // Uses the shell's convention for a signal: SIGTERM is 15, so 143 is expected, and SIGHUP
        // is 1, giving 129.
        EXPECT_EQ(t.wait_for_exit(), 128 + sig);
        EXPECT_EQ(t.work_file("stty-before"), t.work_file("stty-after"));
        EXPECT_EQ(t.screen().find("Sumwatch Menu"), std::string::npos) << t.screen();
    }
}

TEST(EndToEnd, WithoutATerminalItSaysSoAndEnds) {
    const std::string command = program + " < /dev/null > /dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output is sent to /dev/null, so grep reads the error text alone. The other way
    // round, both would be thrown away.
    const std::string message =
        program + " < /dev/null 2>&1 >/dev/null | grep -q 'must be a terminal'";
    // A pipeline's status is that of its last command, so 0 means that grep found the message.
    EXPECT_EQ(std::system(message.c_str()), 0);
    // There is no terminal here either, yet 2 is expected and not 1: an argument of 81 characters
    // must be refused before the terminal is looked at.
    const std::string long_name =
        program + " " + std::string(81, 'x') + " < /dev/null >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(long_name.c_str())), 2);
}

TEST(EndToEnd, SigtermDuringAPauseOfTestAllEndsTheRunWithNothingLost) {
    fixture_tree tree;
    tree.write("a.txt", "a");
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"a"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    t.type("C:\\A.TXT");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ADDED: C:\\A.TXT")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    // Taken once the menu is back, when the add is finished. The comparison at the end covers
    // every byte of the records, so not even the changed file's entry may be rewritten.
    const std::string recorded = data_file_records(tree, "CRC.DAT");
    tree.write("a.txt", "changed");
    t.keys({"t"});
    ASSERT_TRUE(t.wait_for("FAILED:          C:\\A.TXT")) << t.screen();
    t.signal(SIGTERM);
    EXPECT_EQ(t.wait_for_exit(), 128 + SIGTERM);
    EXPECT_EQ(t.work_file("stty-before"), t.work_file("stty-after"));
    EXPECT_EQ(data_file_records(tree, "CRC.DAT"), recorded);
}

// SIGSEGV is sent from outside at a quiet moment, which tests the way out without a real memory
// fault. It is signal 11, so the status is 139.
TEST(EndToEnd, ACrashSignalPutsTheTerminalBack) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.signal(SIGSEGV);
    EXPECT_EQ(t.wait_for_exit(), 128 + SIGSEGV);
    EXPECT_EQ(t.work_file("stty-before"), t.work_file("stty-after"));
    EXPECT_EQ(t.screen().find("Sumwatch Menu"), std::string::npos) << t.screen();
}

namespace {

// A program stopped by strace when it opens `held` (its host path), with
// the log that tells when it is stopped and its process number.
std::string stopped_when_opening(const std::string& held, const std::string& log) {
    // With -f, strace starts each log line with a thread number, which wait_until_stopped reads.
    // The trailing space lets the caller append the program directly.
    return "strace -f -qq -o " + log + " -P " + held +
           " -e trace=openat -e inject=openat:signal=SIGSTOP:when=1 ";
}

// The process a thread belongs to.
pid_t process_of(pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    std::string line;
    // A line such as "Tgid: 4242" gives 4242: the label is five characters, and atol skips the
    // blank after it. If the thread is already gone the file does not open, the loop never runs
    // and the result is 0.
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
    return 0;
}

// The program's process number once strace has stopped it; 0 when it never is.
pid_t wait_until_stopped(const std::string& log, double seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // The log is opened afresh on each pass, so it may appear late; until then it reads as
        // empty. The number at the start of the matching line is a thread's, while the signals are
        // meant for the process, hence process_of.
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
                return process_of(static_cast<pid_t>(std::atol(line.c_str())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace

TEST(EndToEnd, EscapeAndSigtermEndALongWalkOverARealTreeAtOnce) {
    // M over a tree whose first 202 entries are passed over, not recorded.
    // The program is stopped as the walk enters B, with 200 of them still
    // ahead and a matching file after them; the key or the signal is waiting
    // when it goes on, and the walk must end there: no later entry is shown
    // and the file is never recorded.
    ASSERT_EQ(std::system("command -v strace >/dev/null"), 0)
        << "strace is missing: bash scripts/setup --test installs it";
    fixture_tree tree;
    // The sum is 7 characters for C:\W\B\, 57 for the name and 1 for the closing backslash, 65 in
    // all. The long name beside B comes to 67 in the same way.
    const std::string tail(53, 'X');  // C:\W\B\D000XXX...\ is too long to record
    tree.mkdir("W");
    tree.mkdir("W/A" + std::string(60, 'A'));
    tree.mkdir("W/B");
    // These 200 directories, with the long one and B itself, make up the 202 entries.
    for (int i = 0; i < 200; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%03d", i);
        tree.mkdir("W/B/" + std::string(name) + tail);
    }
    tree.mkdir("W/C");
    tree.write("W/C/X.ZZZ", "x");
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "Escape");
        // Each run needs its own log: in a shared one, the second run could find the first run's
        // stop line and signal a process that has ended.
        const std::string log = tree.host(by_signal ? "strace-term.log" : "strace-escape.log");
        // The environment is written out here because leak detection has to be off: LeakSanitizer
        // cannot work in a process traced by strace. Drives C and D are the same directory, so the
        // data file is still CRC.DAT in the tree's root.
        tmux_session t(stopped_when_opening(tree.host("W/B"), log) + program + " 'D:\\CRC.DAT'",
                       tree.root(),
                       {"SUMWATCH_DRIVE_C=" + tree.root(), "SUMWATCH_DRIVE_D=" + tree.root(),
                        "ASAN_OPTIONS=detect_leaks=0", "ESCDELAY=0"});
        reach_menu(t);
        t.keys({"m"});
        ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
        t.type("C:\\W\\*.ZZZ");
        t.keys({"Enter"});
        const pid_t pid = wait_until_stopped(log);
        // Going on with 0 would be harmful: kill would then signal the test's own process group.
        ASSERT_GT(pid, 0) << t.screen();
        if (by_signal) {
            // The process is stopped, so the signal stays pending until SIGCONT lets it run.
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        } else {
            t.keys({"Escape"});
            // The key is in the terminal, unread, before the program goes on.
            for (int i = 0; i < 6000 && t.unread_input() <= 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The loop also ends after 6000 sleeps of 10 ms, a minute, so this tells a key that
            // arrived from a wait that ran out.
            ASSERT_GT(t.unread_input(), 0);
        }
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        if (by_signal) {
            EXPECT_EQ(t.wait_for_exit(120), 128 + SIGTERM) << t.screen();
        } else {
            EXPECT_TRUE(t.wait_for("Press Any Key to Continue...", 120)) << t.screen();
            const std::string screen = t.screen();
            // D001 on the screen would mean that the walk had gone on past D000.
            EXPECT_EQ(screen.find("D001"), std::string::npos) << screen;
            t.keys({"Space"});
            ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
            leave(t);
        }
        EXPECT_EQ(data_file_records(tree, "CRC.DAT").find("X.ZZZ"), std::string::npos);
    }
}

TEST(EndToEnd, EachBellReachesTheTerminalAfterTheCellsItBelongsTo) {
    fixture_tree tree;
    tree.mkdir("t");
    tree.write("t/one.txt", "one");
    tree.write("t/two.txt", "two");
    // The shell blocks on opening this FIFO until the test opens the other end, which holds the
    // program back without any sleep.
    ASSERT_EQ(mkfifo(tree.host("go").c_str(), 0600), 0);
    // The program starts only once the recording of what it writes runs.
    const std::string command = program + " --add 'C:\\T\\*.TXT' 'C:\\DATA.CRC' >/dev/null;" +
                                " echo changed > t/two.txt; read _ < go; exec " + program +
                                " 'C:\\DATA.CRC'";
    // The command sits inside double quotes, so it may contain single quotes but no double quotes
    // or dollar signs. Its backslashes survive because sh drops them there only before a few
    // special characters, and T, D and the star are not among them. The relative names go and
    // t/two.txt depend on starting in the tree's root.
    tmux_session t("sh -c \"" + command + "\"", tree.root(), environment_for(tree));
    const std::string recording = tree.host("output");
    t.record_output(recording);
    {
        // Closing the stream at the end of this block flushes the newline that the shell's read is
        // waiting for.
        std::ofstream go(tree.host("go"));
        go << "\n";
    }
    ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Using")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"t"});
    ASSERT_TRUE(t.wait_for("FAILED:          C:\\T\\TWO.TXT")) << t.screen();
    t.stop_recording();
    std::ifstream in(recording, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first bell belongs to the title and the second to the FAILED line. A new bell anywhere
    // between them would make the checks below measure the wrong one.
    const std::size_t title_bell = bytes.find('\a');
    ASSERT_NE(title_bell, std::string::npos);
    const std::size_t failed_bell = bytes.find('\a', title_bell + 1);
    ASSERT_NE(failed_bell, std::string::npos);
    EXPECT_LT(bytes.find("Sumwatch " SUMWATCH_VERSION), title_bell);
    // Searching from the title's bell skips anything written earlier. If a text is missing, its
    // position is npos and the comparison that uses it fails.
    const std::size_t failed_line = bytes.find("FAILED:", title_bell);
    EXPECT_LT(failed_line, failed_bell);
    EXPECT_GT(failed_line, bytes.find("PASSED:", title_bell));
    // The pause, the verdict, the eleven counts and the strong ones not zero.
    t.keys({"Space", "Space", "Space", "Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
}

TEST(EndToEnd, OneEscapeAtTheLockWaitNoticeGivesUpTheWait) {
    // The notice's poll is no key wait: the Escape must be seen there, while
    // this test holds the data file's lock for as long as it likes.
    fixture_tree tree;
    tree.write("a.txt", "a");
    tree.write("CRC.DAT", "");
    // Close-on-exec matters: a flock lock belongs to the open file, so a child that inherited the
    // descriptor would keep the lock after the close below.
    const int held = open(tree.host("CRC.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"t"});
    // The notice must name the holder of the lock, which is this test process itself.
    ASSERT_TRUE(t.wait_for("is locked by process " + std::to_string(getpid()) +
                           "; waiting. Escape gives up."))
        << t.screen();
    t.keys({"Escape"});
    EXPECT_TRUE(t.wait_for("Error opening CRC data file.")) << t.screen();
    EXPECT_EQ(t.screen().find("waiting. Escape gives up."), std::string::npos) << t.screen();
    // The lock is released only after the error has been seen, so the wait can have ended only
    // through the Escape.
    close(held);
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    leave(t);
    // The file began empty and must still be empty: giving up the wait writes no records.
    EXPECT_EQ(data_file_records(tree, "CRC.DAT"), "");
}
