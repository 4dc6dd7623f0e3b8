// --watch: the real program as a child on a real tree, told of changes by
// the real kernel. Each test waits for the line that says a step is done
// (the watch started, a change reported), never for time to pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/watched_program.h"

using test_support::fixture_tree;
using test_support::watched_program;

namespace {

const std::string program = SUMWATCH_BINARY;

struct watch_test : ::testing::Test {
    fixture_tree tree;
    std::string config;
    watch_test() {
        tree.mkdir("bin");
        tree.mkdir("other");
        for (const char* f : {"bin/cp", "bin/ls", "bin/sh", "bin/mv", "other/x"}) {
            tree.write(f, f);
            tree.set_time(f, 2024, 5, 6, 7, 8, 10);
        }
        config = tree.root() + "/sumwatch.conf";
        write_config("record = " + tree.root() + "/bin/*\n");
    }
    void write_config(const std::string& records) {
        tree.write("sumwatch.conf", "data file = " + tree.root() + "/base.dat\n" + records);
    }
    int run_to_end(const std::vector<std::string>& arguments) {
        watched_program run(tree, program, arguments);
        return run.wait_for_exit();
    }
    std::vector<std::string> watching(const char* backend) {
        return {"--config", config, "--watch", "--watch-with", backend};
    }
};

// How many lines of the report are `line`.
long times_told(const watched_program& watch, const std::string& line) {
    const auto& out = watch.lines(watched_program::out);
    return std::count(out.begin(), out.end(), line);
}

bool fanotify_available() {
    if (geteuid() != 0) return false;
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME, O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// Each change, made once the report of the one before is out, and what
// the report says of it.
void each_change_is_told_once(watch_test& t, const char* backend) {
    ASSERT_EQ(t.run_to_end({"--config", t.config, "--init"}), 0);
    watched_program watch(t.tree, program, t.watching(backend));
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching "));
    const std::string root = t.tree.root();
    const struct {
        const char* what;
        void (*change)(const std::string& root);
        std::vector<std::string> told;
    } changes[] = {
        {"echo x >> ls",
         [](const std::string& r) { append(r + "/bin/ls", "x\n"); },
         {"FILE SIZE CHANGE:C:\\BIN\\LS", "FAILED:          C:\\BIN\\LS"}},
        {"chmod u+s cp",
         [](const std::string& r) { chmod((r + "/bin/cp").c_str(), 04644); },
         {"MODE CHANGE:     C:\\BIN\\CP", "FAILED:          C:\\BIN\\CP"}},
        {"mv over mv",
         [](const std::string& r) {
             append(r + "/planted", "planted\n");
             std::rename((r + "/planted").c_str(), (r + "/bin/mv").c_str());
         },
         {"FAILED:          C:\\BIN\\MV"}},
        {"rm sh",
         [](const std::string& r) { unlink((r + "/bin/sh").c_str()); },
         {"DOS OPEN ERROR:  C:\\BIN\\SH", "FAILED:          C:\\BIN\\SH"}},
        // Outside the masks first: the next change's report shows it was not told.
        {"outside, then new",
         [](const std::string& r) {
             append(r + "/other/x", "x\n");
             append(r + "/other/y", "y\n");
             append(r + "/bin/nc", "new\n");
         },
         {"NEW:      C:\\BIN\\NC"}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change(root);
        for (const std::string& line : c.told)
            EXPECT_TRUE(watch.wait_for(watched_program::out, line)) << line;
    }
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
    for (const auto& c : changes)
        for (const std::string& line : c.told) EXPECT_EQ(times_told(watch, line), 1) << line;
    for (const std::string& line : watch.lines(watched_program::out))
        EXPECT_EQ(line.find("OTHER"), std::string::npos) << line;
}

TEST_F(watch_test, EachChangeIsToldOnceThroughInotify) {
    each_change_is_told_once(*this, "inotify");
}

TEST_F(watch_test, EachChangeIsToldOnceThroughFanotify) {
    if (!fanotify_available()) GTEST_SKIP() << "fanotify needs root and a kernel that has it";
    each_change_is_told_once(*this, "fanotify");
}

// With the watch stopped, more events than the kernel queues: it drops
// the rest, and the change made after them is found by a full check.
TEST_F(watch_test, DroppedEventsAreToldAndAFullCheckFindsTheChange) {
    tree.write("bin/a", "a");
    tree.write("bin/b", "b");
    ASSERT_EQ(run_to_end({"--config", config, "--init"}), 0);
    watched_program watch(tree, program, watching("inotify"));
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching "));
    ASSERT_TRUE(watch.stop());
    long queued = 16384;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%ld", &queued) != 1) queued = 16384;
        std::fclose(f);
    }
    // Two names in turn: the kernel folds an event into the same one before it.
    for (long i = 0; i <= queued; ++i) {
        chmod(tree.host("bin/a").c_str(), i % 2 == 0 ? 0640 : 0644);
        chmod(tree.host("bin/b").c_str(), i % 2 == 0 ? 0640 : 0644);
    }
    append(tree.host("bin/ls"), "x\n");
    watch.signal(SIGCONT);
    EXPECT_TRUE(watch.wait_for(watched_program::err,
                               "sumwatch: the kernel dropped change events; checking everything"));
    EXPECT_TRUE(watch.wait_for(watched_program::out, "FAILED:          C:\\BIN\\LS"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
    EXPECT_EQ(times_told(watch, "FAILED:          C:\\BIN\\LS"), 1);
}

// SIGHUP: the configuration read again, its new mask checked and watched.
TEST_F(watch_test, HangUpReadsTheConfigurationAgain) {
    tree.mkdir("etc");
    tree.write("etc/passwd", "root");
    ASSERT_EQ(run_to_end({"--config", config, "--init"}), 0);
    watched_program watch(tree, program, watching("inotify"));
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching 1 directory (inotify)"));
    write_config("record = " + tree.root() + "/bin/*\nrecord = " + tree.root() + "/etc/*\n");
    watch.signal(SIGHUP);
    EXPECT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching 2 directories (inotify)"));
    EXPECT_TRUE(watch.wait_for(watched_program::out, "NEW:      C:\\ETC\\PASSWD"));
    append(tree.host("etc/shadow"), "x");
    EXPECT_TRUE(watch.wait_for(watched_program::out, "NEW:      C:\\ETC\\SHADOW"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
    EXPECT_EQ(times_told(watch, "NEW:      C:\\ETC\\PASSWD"), 1);
}

// A new directory under a mask is watched too; one replaced is watched again.
void new_and_replaced_directories_are_watched(watch_test& t, const char* backend) {
    fixture_tree& tree = t.tree;
    tree.mkdir("bin/sub");
    tree.write("bin/sub/old", "old");
    ASSERT_EQ(t.run_to_end({"--config", t.config, "--init"}), 0);
    watched_program watch(tree, program, t.watching(backend));
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching "));
    ASSERT_EQ(mkdir(tree.host("bin/new").c_str(), 0755), 0);
    append(tree.host("bin/new/tool"), "x");
    EXPECT_TRUE(watch.wait_for(watched_program::out, "NEW:      C:\\BIN\\NEW\\TOOL"));
    ASSERT_EQ(std::rename(tree.host("bin/sub").c_str(), tree.host("moved").c_str()), 0);
    EXPECT_TRUE(watch.wait_for(watched_program::out, "FAILED:          C:\\BIN\\SUB\\OLD"));
    ASSERT_EQ(mkdir(tree.host("bin/sub").c_str(), 0755), 0);
    append(tree.host("bin/sub/later"), "x");
    EXPECT_TRUE(watch.wait_for(watched_program::out, "NEW:      C:\\BIN\\SUB\\LATER"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
}

TEST_F(watch_test, NewAndReplacedDirectoriesAreWatchedThroughInotify) {
    new_and_replaced_directories_are_watched(*this, "inotify");
}

TEST_F(watch_test, NewAndReplacedDirectoriesAreWatchedThroughFanotify) {
    if (!fanotify_available()) GTEST_SKIP() << "fanotify needs root and a kernel that has it";
    new_and_replaced_directories_are_watched(*this, "fanotify");
}

// A write through a hard link in a directory no mask covers gives the
// masks' directories no event: the full check every --full-every seconds
// finds it all the same.
TEST_F(watch_test, TheFullCheckEverySoOftenFindsWhatNoEventTold) {
    ASSERT_EQ(link(tree.host("bin/ls").c_str(), tree.host("other/ls").c_str()), 0);
    ASSERT_EQ(run_to_end({"--config", config, "--init"}), 0);
    std::vector<std::string> arguments = watching("inotify");
    arguments.insert(arguments.end(), {"--full-every", "1"});
    watched_program watch(tree, program, arguments);
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching 1 directory (inotify)"));
    append(tree.host("other/ls"), "x\n");
    EXPECT_TRUE(watch.wait_for(watched_program::out, "FAILED:          C:\\BIN\\LS"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
    EXPECT_EQ(times_told(watch, "FAILED:          C:\\BIN\\LS"), 1);
}

// In a user namespace of its own, the watch limit is one the test may
// lower: a watch the kernel refuses ends the run with status 3 and says
// which limit to raise.
TEST_F(watch_test, AWatchLimitTooLowIsToldAndEndsTheRun) {
    tree.mkdir("bin/a");
    tree.mkdir("bin/b");
    ASSERT_EQ(run_to_end({"--config", config, "--init"}), 0);
    std::vector<std::string> arguments = {
        "--user",
        "--map-root-user",
        "sh",
        "-c",
        "echo 1 > /proc/sys/user/max_inotify_watches || exit 77; exec \"$0\" \"$@\"",
        program};
    const std::vector<std::string> watch_arguments = watching("inotify");
    arguments.insert(arguments.end(), watch_arguments.begin(), watch_arguments.end());
    watched_program watch(tree, "/usr/bin/unshare", arguments);
    const int status = watch.wait_for_exit();
    const auto& err = watch.lines(watched_program::err);
    if (status == 77 || (!err.empty() && err[0].rfind("unshare:", 0) == 0))
        GTEST_SKIP() << "no user namespace with a watch limit of its own";
    EXPECT_EQ(status, 3);
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err[0].find(": cannot be watched: No space left on device "
                          "(fs.inotify.max_user_watches is too low)"),
              std::string::npos)
        << err[0];
    EXPECT_TRUE(watch.lines(watched_program::out).empty());
}

// JSON Lines as --changes writes them, each change once; between checks
// the data file is not held, so a run that records takes it at once.
TEST_F(watch_test, JsonReportsAndTheDataFileFreeBetweenChecks) {
    ASSERT_EQ(run_to_end({"--config", config, "--init"}), 0);
    std::vector<std::string> arguments = watching("inotify");
    arguments.push_back("--json");
    watched_program watch(tree, program, arguments);
    ASSERT_TRUE(watch.wait_for(watched_program::err, "sumwatch: watching "));
    EXPECT_EQ(run_to_end({"--config", config, "--wait", "0", "--add-file", tree.host("bin/cp")}),
              0);
    append(tree.host("bin/ls"), "x\n");
    // (every check ends with its summary object, the clean first one too)
    EXPECT_TRUE(watch.wait_for(watched_program::out, R"(BIN\\LS")"));
    EXPECT_TRUE(watch.wait_for(watched_program::out, R"("summary":)"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait_for_exit(), 128 + SIGTERM);
    long told = 0;
    for (const std::string& line : watch.lines(watched_program::out)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object.contains("name") && object["name"] == "C:\\BIN\\LS") {
            ++told;
            EXPECT_EQ(object["outcome"], "failed");
        }
    }
    EXPECT_EQ(told, 1);
}

TEST_F(watch_test, WrongWatchOptionsAreUsageErrors) {
    const std::vector<std::string> cases[] = {
        {"--watch", "--watch-with", "dnotify"},
        {"--watch", "--watch-with"},
        {"--watch", "--full-every", "0"},
        {"--watch", "--full-every", "soon"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : ""));
        watched_program run(tree, program, arguments);
        EXPECT_EQ(run.wait_for_exit(), 2);
    }
}

}  // namespace
