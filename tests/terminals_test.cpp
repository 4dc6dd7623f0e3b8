// The real program in tmux under the terminal types and locales users have:
// keys the terminal description does not know, the terminal's own replies,
// bursts of keys, a window too small, and a locale that is not UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sumwatch_version.h"
#include "support/fixture.h"
#include "support/tmux.h"

using test_support::fixture_tree;
using test_support::tmux_session;

namespace {

const std::string program = SUMWATCH_BINARY;

using test_support::reach_menu;

std::vector<std::string> environment_for(const fixture_tree& tree,
                                         std::vector<std::string> extra = {}) {
    return test_support::fixture_environment(tree, std::move(extra));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keys that once ended the program at the menu or emptied the dialog: each
// was read as Escape followed by characters.
const std::vector<std::pair<const char*, std::string>> troublesome_keys = {
    {"Ctrl+Left", "\x1b[1;5D"},
    {"Ctrl+Right", "\x1b[1;5C"},
    {"Shift+Up", "\x1b[1;2A"},
    {"Alt+z", "\x1bz"},
    {"Alt+b",
     "\x1b"
     "b"},
    {"F1 as PuTTY sends it", "\x1b[11~"},
    {"F5", "\x1b[15~"},
    {"F12", "\x1b[24~"},
    {"F1 of the Linux console", "\x1b[[A"},
    {"a device attributes reply", "\x1b[?64;1;2;6;9;15;18;21;22c"},
    {"Alt+Escape", "\x1b\x1b"},
    {"Alt+Up as rxvt-unicode sends it", "\x1b\x1b[A"},
};

class every_terminal : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(every_terminal, KeysItDoesNotKnowNeverQuitTheMenuNorEmptyTheDialog) {
    fixture_tree tree;
    tmux_session t(program, tree.root(),
                   environment_for(tree, {std::string("TERM=") + GetParam()}));
    reach_menu(t);
    for (const auto& [what, bytes] : troublesome_keys) {
        SCOPED_TRACE(what);
        t.bytes(bytes);
    }
    // Keys are taken in turn: once the dialog of the A after them is up,
    // none of them has ended the program.
    t.keys({"a"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    EXPECT_EQ(t.work_file("status"), "");  // still running
    t.type("C:\\AB");
    for (const auto& [what, bytes] : troublesome_keys) {
        if (std::string(what).find("Ctrl+") == 0) continue;  // these move the cursor
        SCOPED_TRACE(what);
        t.bytes(bytes);
    }
    // The Z typed after them shows that they have all been taken.
    t.type("Z");
    EXPECT_TRUE(t.wait_for("C:\\ABZ")) << t.screen();
    EXPECT_NE(t.screen().find("Enter A File Mask"), std::string::npos) << t.screen();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, every_terminal,
                         ::testing::Values("screen", "screen-256color", "xterm", "xterm-256color",
                                           "linux", "vt100", "rxvt-unicode"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(Terminals, ABurstOfTwoHundredKeysDuringABoxIsDiscardedWhole) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    ASSERT_TRUE(t.wait_for("Sumwatch " SUMWATCH_VERSION)) << t.screen();
    // The first two dismiss the title and the data file message; the menu
    // throws the rest away, the x that would end the program among them.
    t.type(std::string(200, 'x'));
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    // The A typed after the burst opens its dialog: no x of it was taken.
    t.keys({"a"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    EXPECT_EQ(t.work_file("status"), "");
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0);
}

TEST(Terminals, KeysTypedWhileTheWindowIsTooSmallDoNothing) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree), 79, 24);
    ASSERT_TRUE(t.wait_for("at least 80 x 25")) << t.screen();
    // Only Escape, Ctrl+C and Ctrl+Q end the program here; no other key acts.
    t.type("x q ");
    t.keys({"C-d", "F10", "Enter"});
    t.resize(20, 10);
    ASSERT_TRUE(t.wait_for("Ctrl+Q ends\nSumwatch.")) << t.screen();  // wrapped, not cut
    EXPECT_NE(t.screen().find("\nresize -s 25 80\n"), std::string::npos) << t.screen();
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("Sumwatch " SUMWATCH_VERSION)) << t.screen();  // the title still waits
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(t.screen().find("Press Any Key to Continue..."), std::string::npos) << t.screen();
    EXPECT_EQ(t.work_file("status"), "");
    reach_menu(t);
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0);
}

TEST(Terminals, EscapeCtrlCAndCtrlQAtTheTooSmallNoticeEndTheProgramWithTheTerminalPutBack) {
    fixture_tree tree;
    // A plain xterm's 80 x 24, where the program once took no key at all.
    for (const char* key : {"Escape", "C-c", "C-q"}) {
        SCOPED_TRACE(key);
        tmux_session t(program, tree.root(), environment_for(tree), 80, 24);
        ASSERT_TRUE(t.wait_for("Escape, Ctrl+C or Ctrl+Q ends Sumwatch.")) << t.screen();
        EXPECT_NE(t.screen().find("at least 80 x 25"), std::string::npos) << t.screen();
        EXPECT_NE(t.screen().find("resize -s 25 80"), std::string::npos) << t.screen();
        const std::string recording = tree.host("output");
        t.record_output(recording);
        t.keys({key});
        // Ended as an interrupt ends it: the screen and the terminal put back.
        EXPECT_EQ(t.wait_for_exit(), 128 + SIGINT) << t.screen();
        t.stop_recording();
        EXPECT_EQ(t.work_file("stty-before"), t.work_file("stty-after"));
        EXPECT_EQ(t.screen().find("ends Sumwatch"), std::string::npos) << t.screen();
        EXPECT_NE(read_file(recording).find("\033[?2004l"), std::string::npos);  // paste mode off
    }
}

namespace {

// A locale of an 8-bit character set, compiled for the test; "" when the
// machine has no locale sources.
std::string latin1_locale_dir() {
    // Made once per test process and removed when it ends.
    struct made_locale {
        std::string dir, made;
        made_locale() {
            char pattern[] = "/tmp/sumwatch-locale-XXXXXX";
            if (mkdtemp(pattern) == nullptr) return;
            made = pattern;
            const std::string command =
                "localedef -i en_US -f ISO-8859-1 " + made + "/en_US.ISO-8859-1 >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) dir = made;
        }
        ~made_locale() {
            if (!made.empty()) std::filesystem::remove_all(made);
        }
    };
    static const made_locale locale;
    return locale.dir;
}

bool holds_utf8_sequence(const std::string& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        if (lead >= 0xC2 && lead <= 0xF4 && (next & 0xC0) == 0x80) return true;
    }
    return false;
}

}  // namespace

TEST(Terminals, ALocaleThatIsNotUtf8GetsNoUtf8AndItsFramesAsLineDrawing) {
    fixture_tree tree;
    struct locale_case {
        const char* what;
        std::vector<std::string> environment;
        bool seven_bit;
    };
    std::vector<locale_case> cases = {{"LANG=C", {"LANG=C", "LC_ALL=C"}, true}};
    if (const std::string dir = latin1_locale_dir(); !dir.empty()) {
        cases.push_back({"ISO-8859-1",
                         {"LOCPATH=" + dir, "LANG=en_US.ISO-8859-1", "LC_ALL=en_US.ISO-8859-1"},
                         false});
    }
    for (const locale_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* term : {"TERM=screen", "TERM=xterm"}) {
            SCOPED_TRACE(term);
            std::vector<std::string> env = environment_for(tree, c.environment);
            env.push_back(term);
            tmux_session t(program, tree.root(), env);
            ASSERT_TRUE(t.wait_for("Press Any Key")) << t.screen();
            const std::string recording = tree.root() + "/output.bin";
            t.record_output(recording);
            t.keys({"Space"});
            ASSERT_TRUE(t.wait_for("Using")) << t.screen();
            t.keys({"Space"});
            ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
            t.stop_recording();
            const std::string bytes = read_file(recording);
            ASSERT_FALSE(bytes.empty());
            EXPECT_FALSE(holds_utf8_sequence(bytes));
            if (c.seven_bit) {
                for (unsigned char b : bytes) ASSERT_LT(b, 0x80);
            }
            // The frames go through the alternate character set.
            const bool line_drawing = bytes.find("\x1b(0") != std::string::npos ||
                                      bytes.find('\x0e') != std::string::npos;
            EXPECT_TRUE(line_drawing);
            t.keys({"Escape"});
            EXPECT_EQ(t.wait_for_exit(), 0);
        }
    }
}

TEST(Terminals, APasteInPiecesIsDiscardedWholeByTheMenu) {
    // The first piece comes while a box waits: its first character is the
    // key, and the menu that follows throws the rest away, the pieces that
    // come after the menu is up included. Their x would end the program.
    struct paste_case {
        const char* what;
        std::string first, second;
    };
    const paste_case cases[] = {
        {"two reads", "\x1b[200~one", " x\x1b[201~"},
        {"5 kB in a 4 kB and a 1 kB piece", "\x1b[200~" + std::string(4096 - 6, 'o'),
         " x" + std::string(1000, 'o') + "\x1b[201~"},
    };
    fixture_tree tree;
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.what);
        tmux_session t(program, tree.root(), environment_for(tree));
        ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
        t.keys({"Space"});
        ASSERT_TRUE(t.wait_for("Using default CRC file")) << t.screen();
        t.bytes(c.first);
        ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
        t.bytes(c.second);
        // The paste is over at its end marker: the next key is a key.
        t.keys({"h"});
        ASSERT_TRUE(t.wait_for("WHAT IS Sumwatch?")) << t.screen();
        t.keys({"Escape", "Space"});
        ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
        t.keys({"Escape"});
        EXPECT_EQ(t.wait_for_exit(), 0);
    }
}

TEST(Terminals, AltEscapeIsNoEscapeInHelp) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"h"});
    ASSERT_TRUE(t.wait_for("WHAT IS Sumwatch?")) << t.screen();
    t.bytes("\x1b\x1b");
    t.bytes("\x1b\x1b[A");
    // Keys are taken in turn: the page the Ctrl+PgDn after them turns to is
    // still help's.
    t.keys({"C-NPage"});
    ASSERT_TRUE(t.wait_for("HOW TO RUN THE PRODUCT.")) << t.screen();
    EXPECT_EQ(t.screen().find("Press Any Key to Continue..."), std::string::npos) << t.screen();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0);
}

TEST(Terminals, APasteMarkerCutAfterItsCsiIsNeverTypedIn) {
    fixture_tree tree;
    tmux_session t(program, tree.root(), environment_for(tree));
    reach_menu(t);
    t.keys({"a"});
    ASSERT_TRUE(t.wait_for("Enter A File Mask")) << t.screen();
    // The marker comes in two reads, the second well after the Escape delay:
    // the program has taken the first before the second is sent.
    t.bytes("\x1b[20");
    for (int i = 0; i < 3000 && t.unread_input() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(t.unread_input(), 0);
    t.bytes("0~c:\\abc.txt\x1b[201~");
    // The Z typed after the paste shows that all of it has been taken.
    t.type("Z");
    ASSERT_TRUE(t.wait_for("c:\\abc.txtZ")) << t.screen();
    EXPECT_EQ(t.screen().find("0~"), std::string::npos) << t.screen();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
    t.keys({"Escape"});
    EXPECT_EQ(t.wait_for_exit(), 0);
}
