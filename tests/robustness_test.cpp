// The system against hostile input: names that hold control bytes, trees of
// FIFOs, links and vanishing files, copies killed mid-run, two copies at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "crcfile/data_file.h"
#include "crcfile/record.h"
#include "dosfs/read_ahead.h"
#include "screen/keys.h"
#include "support/fixture.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"

extern char** environ;

using test_support::cells;
using test_support::fixture_tree;
using test_support::live_names;
using test_support::records_of;
using test_support::row_text;
using test_support::session;
using test_support::work_lines;

namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Every record whole on the grid, every live one sound.
void expect_sound_grid(const std::string& bytes) {
    EXPECT_EQ(bytes.size() % crcfile::record_length, 0u);
    for (const std::string& r : records_of(bytes)) {
        if (r[0] != 'Y') continue;
        EXPECT_TRUE(crcfile::record_is_sound(r.c_str())) << r;
    }
}

struct command_session : test_support::program_test {
    command_session() { answer_waits(); }
    void run_with_mask(void (*command)(batch::program_state&), const std::string& mask) {
        s.type(mask, {screen::key_enter});
        command(test_support::program());
    }
};

pid_t spawn_runner(const fixture_tree& tree, const std::string& data, const char* command,
                   const std::string& mask) {
    std::vector<std::string> env_strings = {"SUMWATCH_DRIVE_C=" + tree.root(),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> env;
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings = {SUMWATCH_HEADLESS_RUN, data, command, mask};
    std::vector<char*> args;
    for (std::string& a : arg_strings) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, tree.root().c_str());
    pid_t pid = -1;
    posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST_F(command_session, HostileNamesAreRecordedCheckedAndListedAsGlyphs) {
    tree.mkdir("h");
    const std::vector<std::string> names = {"esc\x1b[2Jx.txt", "bell\x07.txt", "ctl\x01\x02.txt",
                                            "bad\xff\xfe.txt", "100%s%n.txt",  "two words.txt"};
    for (const std::string& n : names) tree.write("h/" + n, n);
    run_with_mask(batch::add_files_in_directory, "C:\\H\\*.*");
    std::vector<std::string> expected;
    for (const std::string& n : names) expected.push_back("C:\\H\\" + upper_ascii(n));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> recorded = live_names(data_file_records(tree, "CRC.DAT"));
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, expected);
    expect_sound_grid(data_file_records(tree, "CRC.DAT"));
    // Shown as code page glyphs: ESC is ←, BEL is •, FFh is a space-like glyph.
    const std::vector<std::string> lines = work_lines(s.waits().back().cells);
    auto shows = [&lines](const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(shows("ADDED:   C:\\H\\ESC←[2JX.TXT"));
    EXPECT_TRUE(shows("ADDED:   C:\\H\\BELL•.TXT"));
    EXPECT_TRUE(shows("ADDED:   C:\\H\\CTL☺☻.TXT"));
    EXPECT_TRUE(shows("ADDED:   C:\\H\\100%S%N.TXT"));
    EXPECT_TRUE(shows("ADDED:   C:\\H\\TWO WORDS.TXT"));
    session t;
    t.prepare_program_screen();
    t.console.on_idle_wait([] { return ' '; });
    batch::test_all_files(test_support::program());
    EXPECT_EQ(t.messages(), std::vector<std::string>{"All files passed CRC check."});
    session v;
    v.prepare_program_screen();
    v.console.on_idle_wait([] { return ' '; });
    batch::view_file_list(test_support::program());
    EXPECT_EQ(work_lines(v.waits().back().cells).size(), names.size());
}

TEST_F(command_session, HostileTreesNeitherHangNorLoop) {
    tree.mkdir("t");
    tree.mkdir("t/dir");
    tree.write("t/a.txt", "a");
    tree.write("t/b.txt", "b");
    tree.write("t/c.txt", "c");
    tree.write("t/dir/d.txt", "d");
    mkfifo(tree.host("t/fifo").c_str(), 0644);
    symlink("nowhere", tree.host("t/dangling").c_str());
    symlink("loop2", tree.host("t/loop1").c_str());
    symlink("loop1", tree.host("t/loop2").c_str());
    symlink("..", tree.host("t/dir/up").c_str());
    symlink("dir", tree.host("t/dirlink").c_str());
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, tree.host("t/socket").c_str(), sizeof address.sun_path - 1);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const bool device = mknod(tree.host("t/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // b.txt vanishes once a.txt is recorded (the first poll is the dialog's).
    s.console.on_poll([this](long poll) {
        if (poll >= 2) unlink(tree.host("t/b.txt").c_str());
    });
    run_with_mask(batch::add_files_recursive, "C:\\T\\*.*");
    close(sock);
    const std::vector<std::string> lines = work_lines(s.waits().back().cells);
    // FIFOs, sockets, devices and links that lead to no file are recorded
    // as what they are, never opened or followed.
    std::vector<std::string> recorded = {"C:\\T\\A.TXT",      "C:\\T\\C.TXT",  "C:\\T\\DANGLING",
                                         "C:\\T\\DIRLINK",    "C:\\T\\FIFO",   "C:\\T\\LOOP1",
                                         "C:\\T\\LOOP2",      "C:\\T\\NULL",   "C:\\T\\SOCKET",
                                         "C:\\T\\DIR\\D.TXT", "C:\\T\\DIR\\UP"};
    if (!device) recorded.erase(std::find(recorded.begin(), recorded.end(), "C:\\T\\NULL"));
    std::vector<std::string> expected_lines;
    for (const std::string& name : recorded) expected_lines.push_back("ADDING:   " + name);
    expected_lines.insert(expected_lines.begin() + 1, "ERROR:    C:\\T\\B.TXT");
    EXPECT_EQ(lines, expected_lines) << "device made: " << device;
    EXPECT_EQ(live_names(data_file_records(tree, "CRC.DAT")), recorded);
    // A file that changes while T is on the one before it, measured in turn.
    session t;
    platform::set_read_ahead_workers(1);
    t.prepare_program_screen();
    t.console.on_idle_wait([] { return ' '; });
    t.console.on_poll([this](long poll) {
        if (poll == 1) tree.write("t/c.txt", "changed");
    });
    batch::test_all_files(test_support::program());
    EXPECT_EQ(t.messages(), std::vector<std::string>{"1 file failed CRC check."});
}

TEST(Robustness, AKilledRunLeavesOnlyWholeSoundRecordsAndEveryFileItsRecord) {
    // 2,000 files recorded, then M killed at a random moment in each round,
    // with 60 new files each time (so the batch in flight holds appends as
    // well as updates in place) and T between: every file recorded before
    // a round keeps a record, every slot is whole and sound, only the file
    // in hand may have two, and the next M completes the baseline.
    fixture_tree tree;
    tree.mkdir("k");
    constexpr int files = 2000;
    for (int i = 0; i < files; ++i)
        tree.write("k/f" + std::to_string(1000 + i) + ".dat", std::string(64 + i % 300, 'k'));
    // Free slots ahead of the records, so updates also take the road that
    // writes the new line first and marks the old one after.
    std::string freed;
    for (int i = 0; i < 40; ++i) {
        std::string line = test_support::sound_record("C:\\GONE" + std::to_string(i));
        line[0] = 'N';
        freed += line;
    }
    tree.write("CRC.DAT", freed);
    ASSERT_EQ(WEXITSTATUS(wait_for(spawn_runner(tree, "C:\\CRC.DAT", "M", "C:\\K\\*.DAT"))), 0);
    ASSERT_EQ(live_names(data_file_records(tree, "CRC.DAT")).size(),
              static_cast<std::size_t>(files));
    // The kills land anywhere in the first three quarters of a run as long
    // as one like the rounds' took here (60 new files among the recorded
    // ones), so that most cut a run even when a round is the faster.
    for (int i = 0; i < 60; ++i) tree.write("k/c" + std::to_string(i) + ".dat", "c");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(WEXITSTATUS(wait_for(spawn_runner(tree, "C:\\CRC.DAT", "M", "C:\\K\\*.DAT"))), 0);
    const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    std::mt19937 rng(5);
    int doubled_before = 0, killed = 0, added_rounds = 0;
    // Ten rounds, and more while fewer than four were cut: on a loaded
    // machine a run can end before its kill, which proves nothing either way.
    for (int round = 0; round < 10 || (killed < 4 && round < 40); ++round) {
        SCOPED_TRACE(round);
        const bool adding = round % 3 != 2;
        if (adding) ++added_rounds;
        if (adding)
            for (int i = 0; i < 60; ++i)
                tree.write("k/n" + std::to_string(round) + "_" + std::to_string(i) + ".dat",
                           "new " + std::to_string(i));
        const std::string before = data_file_records(tree, "CRC.DAT");
        std::map<std::string, int> recorded;
        for (const std::string& n : live_names(before)) ++recorded[n];
        const pid_t pid = spawn_runner(tree, "C:\\CRC.DAT", adding ? "M" : "T", "C:\\K\\*.DAT");
        std::this_thread::sleep_for(std::chrono::milliseconds(
            rng() % static_cast<unsigned>(std::max<long>(run_ms * 3 / 4, 10))));
        kill(pid, SIGKILL);
        const int status = wait_for(pid);
        if (WIFSIGNALED(status)) ++killed;
        const std::string bytes = data_file_records(tree, "CRC.DAT");
        expect_sound_grid(bytes);
        std::map<std::string, int> live;
        for (const std::string& n : live_names(bytes)) ++live[n];
        int doubled = 0;
        for (const auto& [name, count] : recorded) {
            // No moment of an update leaves a file without a live record.
            EXPECT_GE(live[name], 1) << name;
        }
        for (const auto& [name, count] : live) {
            EXPECT_LE(count, 2) << name;
            if (count == 2) ++doubled;
        }
        // Only the file whose update was cut short can have two: its old line
        // and its new one.
        EXPECT_LE(doubled, doubled_before + 1);
        doubled_before = doubled;
        if (!adding) {
            EXPECT_EQ(bytes, before);  // a test never writes
        }
    }
    EXPECT_GE(killed, 4);  // most rounds end in the middle of their run
    ASSERT_EQ(WEXITSTATUS(wait_for(spawn_runner(tree, "C:\\CRC.DAT", "M", "C:\\K\\*.DAT"))), 0);
    std::map<std::string, int> live;
    for (const std::string& n : live_names(data_file_records(tree, "CRC.DAT"))) ++live[n];
    // (the first 60 new files, c*.dat, and each adding round's)
    EXPECT_EQ(live.size(), static_cast<std::size_t>(files + (added_rounds + 1) * 60));
    for (const auto& [name, count] : live) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(WEXITSTATUS(wait_for(spawn_runner(tree, "C:\\CRC.DAT", "T", "C:\\K\\*.DAT"))), 0);
}

TEST(Robustness, TwoCopiesAtOnceNeverRecordAFileTwice) {
    fixture_tree tree;
    tree.mkdir("p");
    tree.mkdir("p/sub");
    for (int i = 0; i < 60; ++i) {
        tree.write("p/a" + std::to_string(i) + ".dat", "a" + std::to_string(i));
        tree.write("p/sub/b" + std::to_string(i) + ".dat", "b" + std::to_string(i));
    }
    for (int round = 0; round < 3; ++round) {
        const pid_t first = spawn_runner(tree, "C:\\CRC.DAT", "M", "C:\\P\\*.DAT");
        const pid_t second = spawn_runner(tree, "C:\\CRC.DAT", "M", "C:\\P\\SUB\\*.DAT");
        EXPECT_EQ(WEXITSTATUS(wait_for(first)), 0);
        EXPECT_EQ(WEXITSTATUS(wait_for(second)), 0);
    }
    const std::string bytes = data_file_records(tree, "CRC.DAT");
    expect_sound_grid(bytes);
    std::map<std::string, int> live;
    for (const std::string& n : live_names(bytes)) ++live[n];
    EXPECT_EQ(live.size(), 120u);
    for (const auto& [name, count] : live) EXPECT_EQ(count, 1) << name;
}

TEST(Robustness, NoByteOfANameReachesTheTerminalRaw) {
    fixture_tree tree;
    const std::string name = "x\x1b]0;PWNED\x07.txt";
    tree.write(name, "x");
    const std::string record = test_support::sound_record("C:\\" + upper_ascii(name));
    tree.write("CRC.DAT", record);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct winsize size {
            25, 80, 0, 0
        };
        ioctl(0, TIOCSWINSZ, &size);
        setenv("SUMWATCH_DRIVE_C", tree.root().c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (chdir(tree.root().c_str()) != 0) _exit(3);
        execl(SUMWATCH_BINARY, SUMWATCH_BINARY, "C:\\CRC.DAT", nullptr);
        _exit(4);
    }
    // What the program writes, read until `text` has come: each key is sent
    // once the screen that waits for it is there, never after a guessed time.
    std::string output;
    auto read_until = [&](const char* text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return output.find(text) != std::string::npos;
    };
    EXPECT_TRUE(read_until("Continue"));  // the title
    ASSERT_EQ(write(master, " ", 1), 1);
    EXPECT_TRUE(read_until("Using"));  // the data file in use
    ASSERT_EQ(write(master, " ", 1), 1);
    EXPECT_TRUE(read_until("Exit"));  // the menu
    ASSERT_EQ(write(master, "v", 1), 1);
    EXPECT_TRUE(read_until("PWNED"));
    EXPECT_TRUE(read_until(".TXT"));
    kill(pid, SIGTERM);
    read_until("the end of the program's output");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_NE(output.find("X←]0;PWNED•.TXT"), std::string::npos);
    EXPECT_EQ(output.find("\x1b]0;PWNED"), std::string::npos);
    EXPECT_EQ(output.find("PWNED\x07"), std::string::npos);
}

TEST(Robustness, ALookUpThatCannotOpenTheDataFileNeverLeadsToASecondRecord) {
    // With seven descriptors the workers' opens take the last ones at
    // random: a look-up of the data file then fails while the write after it
    // would have found one free.
    fixture_tree tree;
    tree.mkdir("u");
    constexpr int files = 200;
    for (int i = 0; i < files; ++i) tree.write("u/f" + std::to_string(i) + ".txt", "u");
    const std::string program = "cd " + tree.root() + " && SUMWATCH_DRIVE_C=" + tree.root() +
                                " ASAN_OPTIONS=detect_leaks=0 " + SUMWATCH_BINARY +
                                " --add 'C:\\U\\*.*' >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(program.c_str())), 0);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const pid_t run = fork();
        if (run == 0) {
            // No shell: it keeps its own descriptors at 10 and up.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (chdir(tree.root().c_str()) != 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
                _exit(100);
            close(quiet);
            setenv("SUMWATCH_DRIVE_C", tree.root().c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 7;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(100);
            execl(SUMWATCH_BINARY, SUMWATCH_BINARY, "--add", "C:\\U\\*.*", nullptr);
            _exit(101);
        }
        int status = 0;
        waitpid(run, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const std::string bytes = data_file_records(tree, "CRC.DAT");
        expect_sound_grid(bytes);
        std::map<std::string, int> live;
        for (const std::string& n : live_names(bytes)) ++live[n];
        EXPECT_EQ(live.size(), static_cast<std::size_t>(files));
        for (const auto& [name, count] : live) EXPECT_EQ(count, 1) << name;
    }
}
