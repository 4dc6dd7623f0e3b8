// Real faults: a full disk, read-only media, a user without write
// permission, another process holding the data file's lock, a data file
// name that is a link to nothing.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "crcfile/data_file.h"
#include "crcfile/record_file.h"
#include "driver/single_file.h"
#include "platform/dos_files.h"
#include "platform/text_screen.h"
#include "screen/keys.h"
#include "support/other_user.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"
#include "support/tmux.h"

using test_support::live_names;
using test_support::strings;

namespace {

// A file system of its own under the fixture tree, mounted for the test.
class mounted {
  public:
    mounted(const std::string& where, const char* type, const char* options) : where_(where) {
        ok_ = mounted_ = ::mount(type, where.c_str(), type, 0, options) == 0;
    }
    // A read-only view of `source` at `where`.
    mounted(const std::string& source, const std::string& where) : where_(where) {
        mounted_ = ::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ok_ = mounted_ && ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                  nullptr) == 0;
    }
    ~mounted() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    std::string where_;
    bool mounted_ = false, ok_ = false;
};

struct fault_test : test_support::program_test {
    fault_test() { answer_waits(); }
    std::vector<std::string> command(void (*run)(), const std::string& name) {
        const std::size_t before = s.messages().size();
        s.type(name, {screen::key_enter});
        run();
        const std::vector<std::string> all = s.messages();
        return std::vector<std::string>(all.begin() + before, all.end());
    }
    // Fills the file system at `dir` until not one more page fits.
    void fill(const std::string& dir) {
        std::ofstream filler(dir + "/filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), page.size())) filler.flush();
    }
};

}  // namespace

TEST_F(fault_test, AFullDiskLeavesTheDataFileAsItWasAndLaterRecordsAreFound) {
    tree.mkdir("disk");
    const mounted disk(tree.host("disk"), "tmpfs", "size=64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    setenv("SUMWATCH_DRIVE_D", tree.host("disk").c_str(), 1);
    platform::reload_drive_map();
    test_support::use_data_file("D:\\CRC.DAT");
    tree.write("B.TXT", "b");
    // 35 records fill 4095 bytes: the next one needs a page the disk lacks,
    // so its write is cut short after one byte.
    std::string stored;
    for (int i = 0; i < 35; ++i) stored += test_support::sound_record("C:\\R" + std::to_string(i));
    tree.write("disk/CRC.DAT", stored);
    const std::string one = tree.read("disk/CRC.DAT");
    fill(tree.host("disk"));
    EXPECT_EQ(command(driver::add_single_file, "C:\\B.TXT"),
              strings({"An error occurred writing a CRC record.",
                       "C:\\B.TXT An error occurred while writing a CRC record.",
                       "ERROR ADDING: C:\\B.TXT"}));
    EXPECT_EQ(tree.read("disk/CRC.DAT"), one);  // no stray byte, no stub
    unlink(tree.host("disk/filler").c_str());
    EXPECT_EQ(command(driver::add_single_file, "C:\\B.TXT"), strings({"ADDED: C:\\B.TXT"}));
    EXPECT_EQ(command(driver::search_file_record, "C:\\B.TXT"), strings({"FOUND: C:\\B.TXT"}));
    EXPECT_EQ(live_names(tree.read("disk/CRC.DAT")).back(), "C:\\B.TXT");
    EXPECT_EQ(tree.read("disk/CRC.DAT").size(), 36u * 117);
    unsetenv("SUMWATCH_DRIVE_D");
}

TEST_F(fault_test, ABaselineOnReadOnlyMediaIsCheckedAndNeverWritten) {
    tree.mkdir("base");
    tree.mkdir("media");
    tree.write("A.TXT", "a");
    setenv("SUMWATCH_DRIVE_D", tree.host("base").c_str(), 1);
    platform::reload_drive_map();
    test_support::use_data_file("D:\\CRC.DAT");
    ASSERT_EQ(crcfile::record_file("C:\\A.TXT"), 0);
    const mounted media(tree.host("base"), tree.host("media"));
    if (!media.ok()) GTEST_SKIP() << "cannot bind-mount here";
    setenv("SUMWATCH_DRIVE_D", tree.host("media").c_str(), 1);
    platform::reload_drive_map();
    const std::string stored = tree.read("media/CRC.DAT");
    EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"), strings({"FOUND: C:\\A.TXT"}));
    EXPECT_EQ(command(driver::check_single_file, "C:\\A.TXT"),
              strings({"C:\\A.TXT PASSED CRC check."}));
    batch::test_all_files();
    EXPECT_EQ(s.messages().back(), "All files passed CRC check.");
    batch::view_file_list();
    EXPECT_EQ(test_support::work_lines(s.waits().back().cells), strings({"C:\\A.TXT"}));
    EXPECT_EQ(command(driver::add_single_file, "C:\\A.TXT"),
              strings({"An error occurred opening the CRC file.",
                       "C:\\A.TXT An error occurred while writing a CRC record.",
                       "CRC OPEN ERROR:C:\\A.TXT"}));
    EXPECT_EQ(
        command(driver::delete_file_record, "C:\\A.TXT"),
        strings({"Error opening CRC data file.", "C:\\A.TXT Error: CRC entry HAS NOT been deleted.",
                 "ERROR DELETING: C:\\A.TXT"}));
    EXPECT_EQ(tree.read("media/CRC.DAT"), stored);
    unsetenv("SUMWATCH_DRIVE_D");
}

TEST_F(fault_test, AUserWhoMayNotWriteTheDataFileCanStillCheckIt) {
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file("C:\\A.TXT"), 0);
    chmod(tree.host("CRC.DAT").c_str(), 0444);
    chmod(tree.root().c_str(), 0755);
    const std::string seen = test_support::run_as(user, [this] {
        std::string out;
        for (const std::string& m : command(driver::search_file_record, "C:\\A.TXT"))
            out += m + "|";
        batch::test_all_files();
        out += s.messages().back() + "|";
        for (const std::string& m : command(driver::add_single_file, "C:\\A.TXT")) out += m + "|";
        return out;
    });
    EXPECT_EQ(seen,
              "FOUND: C:\\A.TXT|All files passed CRC check.|An error occurred opening the CRC "
              "file.|C:\\A.TXT An error occurred while writing a CRC record.|CRC OPEN "
              "ERROR:C:\\A.TXT|");
}

namespace {

// Another process holding the data file's lock until it is ended.
class lock_holder {
  public:
    lock_holder(const std::string& host_path, int operation) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT, 0644);
            flock(fd, operation);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char c;
        if (read(ready[0], &c, 1) != 1) pid_ = -1;
        close(ready[0]);
        close(ready[1]);
    }
    ~lock_holder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace

TEST_F(fault_test, ACopyThatMustWaitForTheLockSaysSoAndEscapeGivesUp) {
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file("C:\\A.TXT"), 0);
    platform::set_lock_wait_notice(crcfile::show_lock_wait);
    std::string notice;
    s.console.on_poll([&notice](long) {
        const platform::cell* cells = platform::video_memory(platform::colour_segment);
        test_support::cells copy;
        std::copy(cells, cells + platform::screen_cells, copy.begin());
        if (notice.empty()) notice = test_support::message_in(copy);
    });
    {
        // Another copy checks (a shared lock): this one checks too, at once.
        const lock_holder reader(tree.host("CRC.DAT"), LOCK_SH);
        EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"), strings({"FOUND: C:\\A.TXT"}));
        EXPECT_EQ(notice, "");
        // A change waits, says so, and gives up on Escape.
        s.console.press_at_poll(s.console.polls() + 1 + 3, screen::key_escape);
        EXPECT_EQ(command(driver::delete_file_record, "C:\\A.TXT"),
                  strings({"Error opening CRC data file.",
                           "C:\\A.TXT Error: CRC entry HAS NOT been deleted.",
                           "ERROR DELETING: C:\\A.TXT"}));
        EXPECT_EQ(notice,
                  "C:\\CRC.DAT is in use by another copy of Sumwatch; waiting. Escape gives up.");
    }
    {
        // Another copy changes it (an exclusive lock): even a look-up waits.
        const lock_holder writer(tree.host("CRC.DAT"), LOCK_EX);
        notice.clear();
        s.console.press_at_poll(s.console.polls() + 1 + 3, screen::key_escape);
        EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"),
                  strings({"Error opening CRC data file.", "DID NOT FIND: C:\\A.TXT"}));
        EXPECT_NE(notice, "");
    }
    // Once the other copy is gone, everything works as before.
    EXPECT_EQ(command(driver::delete_file_record, "C:\\A.TXT"), strings({"DELETED: C:\\A.TXT"}));
    platform::set_lock_wait_notice(nullptr);
}

TEST_F(fault_test, AMissingDataFileIsNeverCreatedThroughALink) {
    tree.mkdir("elsewhere");
    ASSERT_EQ(symlink("elsewhere/target.dat", tree.host("CRC.DAT").c_str()), 0);
    tree.write("A.TXT", "a");
    EXPECT_EQ(crcfile::record_file("C:\\A.TXT"), crcfile::crc_open_failed);
    EXPECT_FALSE(tree.exists("elsewhere/target.dat"));
}

TEST_F(fault_test, AFileMadeUnreadableKeepsItsRecord) {
    // Making a file unreadable must not make it vanish from the baseline.
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    ASSERT_EQ(crcfile::record_file("C:\\A.TXT"), 0);
    ASSERT_EQ(crcfile::record_file("C:\\B.TXT"), 0);
    const std::string recorded = data();
    chmod(tree.host("A.TXT").c_str(), 0000);
    chmod(tree.host("CRC.DAT").c_str(), 0666);
    chmod(tree.root().c_str(), 0777);
    const std::string seen = test_support::run_as(user, [this] {
        s.type("C:\\*.TXT", {screen::key_enter});
        batch::add_files_in_directory();
        std::string out;
        for (const std::string& line : test_support::work_lines(s.waits().back().cells))
            out += line + "|";
        return out;
    });
    EXPECT_EQ(seen, "ERROR:   C:\\A.TXT|UPDATED: C:\\B.TXT|");
    EXPECT_EQ(live_names(data()), strings({"C:\\A.TXT", "C:\\B.TXT"}));
    EXPECT_EQ(data().substr(0, 117), recorded.substr(0, 117));  // A's record as it was
}

TEST(SecondCopy, ACheckRunsBesideAPausedTestAndAChangeWaitsUntilItEnds) {
    // The first copy pauses on a failure in T, holding its shared lock; a
    // second copy from the command line checks at once, and waits to change.
    test_support::fixture_tree tree;
    tree.write("a.txt", "a");
    ASSERT_EQ(WEXITSTATUS(std::system(("cd " + tree.root() + " && SUMWATCH_DRIVE_C=" + tree.root() +
                                       " ASAN_OPTIONS=detect_leaks=0 " + SUMWATCH_BINARY +
                                       " --add-file 'C:\\A.TXT' >/dev/null")
                                          .c_str())),
              0);
    tree.write("a.txt", "changed");
    test_support::tmux_session first(
        SUMWATCH_BINARY, tree.root(),
        {"SUMWATCH_DRIVE_C=" + tree.root(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(first.wait_for("Sumwatch 1.02")) << first.screen();
    first.keys({"Space"});
    ASSERT_TRUE(first.wait_for("Using")) << first.screen();
    first.keys({"Space", "t"});
    ASSERT_TRUE(first.wait_for("FAILED:          C:\\A.TXT")) << first.screen();
    const std::string second = "cd " + tree.root() + " && SUMWATCH_DRIVE_C=" + tree.root() +
                               " ASAN_OPTIONS=detect_leaks=0 " + SUMWATCH_BINARY + " ";
    EXPECT_EQ(WEXITSTATUS(std::system((second + "--search 'C:\\A.TXT' >/dev/null").c_str())), 0);
    // A change waits for the lock and says so; SIGTERM ends the wait.
    const std::string waiting = tree.root() + ".wait";
    const std::string script = tree.root() + ".sh";
    {
        std::ofstream out(script);
        out << second << "--add-file 'C:\\A.TXT' >/dev/null 2>" << waiting << " &\n"
            << "pid=$!\nsleep 1\nkill -TERM $pid\nwait $pid\necho $? > " << waiting << ".status\n";
    }
    std::system(("bash " + script).c_str());
    std::ifstream said(waiting);
    const std::string told((std::istreambuf_iterator<char>(said)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(told.find("sumwatch: \\CRC.DAT is in use by another copy of Sumwatch; waiting."),
              std::string::npos)
        << told;
    std::ifstream status(waiting + ".status");
    int code = 0;
    status >> code;
    EXPECT_EQ(code, 128 + SIGTERM);
    first.keys({"Space"});
    for (const std::string& f : {waiting, waiting + ".status", script}) std::remove(f.c_str());
}
