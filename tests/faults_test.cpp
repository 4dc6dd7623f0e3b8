// Real faults: a full disk, read-only media, a user without write
// permission, another process holding the data file's lock, a data file
// name that is a link to nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "checksum/sha256.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/record_file.h"
#include "crcfile/record_index.h"
#include "dosfs/data_file_lock.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_paths.h"
#include "dosfs/fault_injection.h"
#include "dosfs/read_ahead.h"
#include "dosfs/write_batch.h"
#include "driver/single_file.h"
#include "screen/keys.h"
#include "sumwatch_version.h"
#include "support/command_child.h"
#include "support/orphaned_lock.h"
#include "support/other_user.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"
#include "support/tmux.h"
#include "terminal/text_screen.h"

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

// A small tmpfs at the fixture's disk/, mapped as drive D: for the test and
// unmapped after it: the disk a full-disk test fills.
class small_disk {
  public:
    small_disk(test_support::fixture_tree& tree, const char* size)
        : where_((tree.mkdir("disk"), tree.host("disk"))),
          disk_(where_, "tmpfs", (std::string("size=") + size).c_str()) {
        if (!disk_.ok()) return;
        setenv("SUMWATCH_DRIVE_D", where_.c_str(), 1);
        platform::reload_drive_map();
    }
    ~small_disk() {
        unsetenv("SUMWATCH_DRIVE_D");
        platform::reload_drive_map();
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool ok() const { return disk_.ok(); }
    // Room for more, as a disk freed or grown gives it.
    bool grow(const char* size) const {
        return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT,
                       (std::string("size=") + size).c_str()) == 0;
    }

  private:
    std::string where_;
    mounted disk_;
};

struct fault_test : test_support::program_test {
    fault_test() { answer_waits(); }
    std::vector<std::string> command(void (*run)(batch::program_state&), const std::string& name) {
        const std::size_t before = s.messages().size();
        s.type(name, {screen::key_enter});
        run(test_support::program());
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
    const small_disk disk(tree, "64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    test_support::use_data_file("D:\\CRC.DAT");
    tree.write("B.TXT", "b");
    // 35 records fill 4095 bytes: the next one needs a page the disk lacks,
    // so its write is cut short after one byte.
    std::string stored;
    for (int i = 0; i < 35; ++i) stored += test_support::sound_record("C:\\R" + std::to_string(i));
    tree.write("disk/CRC.DAT", stored);
    const std::string one = data_file_records(tree, "disk/CRC.DAT");
    fill(tree.host("disk"));
    EXPECT_EQ(command(driver::add_single_file, "C:\\B.TXT"),
              strings({"An error occurred writing a CRC record.",
                       "C:\\B.TXT An error occurred while writing a CRC record.",
                       "ERROR ADDING: C:\\B.TXT"}));
    EXPECT_EQ(data_file_records(tree, "disk/CRC.DAT"), one);  // no stray byte, no stub
    unlink(tree.host("disk/filler").c_str());
    EXPECT_EQ(command(driver::add_single_file, "C:\\B.TXT"), strings({"ADDED: C:\\B.TXT"}));
    EXPECT_EQ(command(driver::search_file_record, "C:\\B.TXT"), strings({"FOUND: C:\\B.TXT"}));
    EXPECT_EQ(live_names(data_file_records(tree, "disk/CRC.DAT")).back(), "C:\\B.TXT");
    EXPECT_EQ(data_file_records(tree, "disk/CRC.DAT").size(), 36u * 117);
}

TEST_F(fault_test, ABaselineOnReadOnlyMediaIsCheckedAndNeverWritten) {
    tree.mkdir("base");
    tree.mkdir("media");
    tree.write("A.TXT", "a");
    setenv("SUMWATCH_DRIVE_D", tree.host("base").c_str(), 1);
    platform::reload_drive_map();
    test_support::use_data_file("D:\\CRC.DAT");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    const mounted media(tree.host("base"), tree.host("media"));
    if (!media.ok()) GTEST_SKIP() << "cannot bind-mount here";
    setenv("SUMWATCH_DRIVE_D", tree.host("media").c_str(), 1);
    platform::reload_drive_map();
    const std::string stored = data_file_records(tree, "media/CRC.DAT");
    EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"), strings({"FOUND: C:\\A.TXT"}));
    EXPECT_EQ(command(driver::check_single_file, "C:\\A.TXT"),
              strings({"C:\\A.TXT PASSED CRC check."}));
    batch::test_all_files(test_support::program());
    EXPECT_EQ(s.messages().back(), "All files passed CRC check.");
    batch::view_file_list(test_support::program());
    EXPECT_EQ(test_support::work_lines(s.waits().back().cells), strings({"C:\\A.TXT"}));
    // A recording cannot open the data file for its write, so it looks nothing up either.
    EXPECT_EQ(command(driver::add_single_file, "C:\\A.TXT"),
              strings({"Error opening CRC data file.", "An error occurred opening the CRC file.",
                       "C:\\A.TXT An error occurred while writing a CRC record.",
                       "CRC OPEN ERROR:C:\\A.TXT"}));
    EXPECT_EQ(
        command(driver::delete_file_record, "C:\\A.TXT"),
        strings({"Error opening CRC data file.", "C:\\A.TXT Error: CRC entry HAS NOT been deleted.",
                 "ERROR DELETING: C:\\A.TXT"}));
    EXPECT_EQ(data_file_records(tree, "media/CRC.DAT"), stored);
    unsetenv("SUMWATCH_DRIVE_D");
}

TEST_F(fault_test, AUserWhoMayNotWriteTheDataFileCanStillCheckIt) {
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    chmod(tree.host("CRC.DAT").c_str(), 0444);
    chmod(tree.host("CRC.SUM").c_str(), 0444);
    chmod(tree.host("CRC.SXT").c_str(), 0444);
    chmod(tree.root().c_str(), 0755);
    const std::string seen = test_support::run_as(user, [this] {
        std::string out;
        for (const std::string& m : command(driver::search_file_record, "C:\\A.TXT"))
            out += m + "|";
        batch::test_all_files(test_support::program());
        out += s.messages().back() + "|";
        for (const std::string& m : command(driver::add_single_file, "C:\\A.TXT")) out += m + "|";
        return out;
    });
    EXPECT_EQ(seen,
              "FOUND: C:\\A.TXT|All files passed CRC check.|Error opening CRC data file.|An "
              "error occurred opening the CRC file.|C:\\A.TXT An error occurred while writing a "
              "CRC record.|CRC OPEN ERROR:C:\\A.TXT|");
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
    ~lock_holder() { end(); }
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A.TXT recorded in a data file made before it was its owner's alone, in a
// directory anyone may enter: any user may lock it.
void record_where_anyone_may_lock(test_support::fixture_tree& tree) {
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    chmod(tree.host("CRC.DAT").c_str(), 0644);
    chmod(tree.root().c_str(), 0755);
}

// Keeps in `notice` the first message box the screen shows while the
// program waits for a key (the lock wait's notice).
void keep_first_message(test_support::session& s, std::string& notice) {
    s.console.on_poll([&notice](long) {
        const platform::cell* cells = platform::video_memory(platform::colour_segment);
        test_support::cells copy;
        std::copy(cells, cells + platform::screen_cells, copy.begin());
        if (notice.empty()) notice = test_support::message_in(copy);
    });
}

}  // namespace

TEST_F(fault_test, ACopyThatMustWaitForTheLockSaysSoAndEscapeGivesUp) {
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    platform::set_lock_wait_notice(crcfile::show_lock_wait);
    std::string notice;
    keep_first_message(s, notice);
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
        EXPECT_EQ(notice, "C:\\CRC.DAT is locked by process " + std::to_string(reader.pid()) +
                              "; waiting. Escape gives up.");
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

namespace {

platform::headless_console* escaping_console = nullptr;
int waits_given_up = 0;

// The screen's lock-wait notice, with one Escape pressed as each wait begins.
bool escape_at_notice(const char* dos_path, platform::lock_wait_phase phase) {
    if (phase == platform::lock_wait_phase::started && escaping_console != nullptr) {
        ++waits_given_up;
        escaping_console->press_at_poll(escaping_console->polls() + 1, screen::key_escape);
    }
    return crcfile::show_lock_wait(dos_path, phase);
}

}  // namespace

TEST_F(fault_test, EscapeAtTheLockWaitOfARecordingGivesUpAtOnceAndNothingIsWritten) {
    struct escape_case {
        const char* what;
        void (*run)(batch::program_state&);
        const char* typed;
        std::vector<std::string> messages;
    };
    const escape_case cases[] = {
        {"A",
         driver::add_single_file,
         "C:\\A.TXT",
         {"Error opening CRC data file.", "An error occurred opening the CRC file.",
          "C:\\A.TXT An error occurred while writing a CRC record.", "CRC OPEN ERROR:C:\\A.TXT"}},
        {"M",
         batch::add_files_recursive,
         "C:\\*.TXT",
         {"Error opening CRC data file.", "An error occurred opening the CRC file.",
          "C:\\A.TXT An error occurred while writing a CRC record."}},
    };
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\B.TXT"), 0);
    tree.write("A.TXT", "tampered");
    const std::string recorded = data();
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.what);
        lock_holder writer(tree.host("CRC.DAT"), LOCK_EX);
        // One Escape for each wait, pressed as its notice comes up.
        waits_given_up = 0;
        escaping_console = &s.console;
        platform::set_lock_wait_notice(escape_at_notice);
        // The other process lets go while the first box is up.
        s.console.on_idle_wait([&writer] {
            writer.end();
            return ' ';
        });
        EXPECT_EQ(command(c.run, c.typed), c.messages);
        EXPECT_EQ(waits_given_up, 1);
        EXPECT_EQ(data(), recorded);
    }
    escaping_console = nullptr;
    answer_waits();
    platform::set_lock_wait_notice(nullptr);
}

namespace {

struct program_run {
    int status;
    std::string out, err;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program from the command line in the tree, after `prefix` (a
// strace that kills it at a chosen call), its data file C:\CRC.DAT.
program_run run_program(const test_support::fixture_tree& tree, const std::string& arguments,
                        const std::string& prefix = "") {
    const std::string out = tree.root() + ".out", err = tree.root() + ".err";
    const std::string command =
        "cd " + quoted(tree.root()) + " && SUMWATCH_DRIVE_C=" + quoted(tree.root()) +
        " ASAN_OPTIONS=detect_leaks=0 " + prefix + " " + SUMWATCH_BINARY + " " + arguments + " > " +
        quoted(out) + " 2> " + quoted(err) + " < /dev/null";
    const int raw = std::system(("bash -c " + quoted(command) + " 2>/dev/null").c_str());
    program_run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_text(out), file_text(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// A live record whose CRC4 no longer fits its bytes.
std::string damaged_record(const std::string& name) {
    std::string line = test_support::sound_record(name);
    line[40] = 'Z';
    return line;
}

}  // namespace

TEST_F(fault_test, NoBoxOfARecordingWaitsWithTheDataFileLocked) {
    // At every box of A, M and N, a second copy's T runs to its end: no box
    // waits for its key while this copy holds the data file's lock.
    struct box_case {
        const char* what;
        void (*prepare)(test_support::fixture_tree& tree);
        void (*run)(batch::program_state&);
        const char* typed;
        std::vector<std::string> messages;
    };
    const box_case cases[] = {
        {"A of a directory",
         [](test_support::fixture_tree& tree) { tree.mkdir("D.DIR"); },
         driver::add_single_file,
         "C:\\D.DIR",
         {"C:\\D.DIR File error occurred during read.", "ERROR ADDING: C:\\D.DIR"}},
        {"A behind a damaged record",
         [](test_support::fixture_tree& tree) {
             tree.write("CRC.DAT", damaged_record("C:\\BAD.TXT"));
         },
         driver::add_single_file,
         "C:\\A.TXT",
         {"C:\\A.TXT Warning:  Existing CRC table entry fails CRC check.", "ADDED: C:\\A.TXT"}},
        {"A whose measuring fails",
         [](test_support::fixture_tree&) {
             platform::inject_fault(platform::fault_op::read, 5,
                                    platform::fault_target::measured_file);
         },
         driver::add_single_file,
         "C:\\A.TXT",
         {"C:\\A.TXT An error occurred during CRC computation.", "ERROR ADDING: C:\\A.TXT"}},
        {"A whose old record stays live",
         [](test_support::fixture_tree& tree) {
             std::string freed = test_support::sound_record("C:\\GONE.TXT");
             freed[0] = 'N';
             tree.write("CRC.DAT", freed + test_support::sound_record("C:\\A.TXT"));
             platform::inject_fault(platform::fault_op::write, 5, platform::fault_target::data_file,
                                    1);
         },
         driver::add_single_file,
         "C:\\A.TXT",
         {"An error occurred writing a CRC record.",
          "C:\\A.TXT Error: CRC entry HAS NOT been deleted.", "UPDATED: C:\\A.TXT"}},
        {"M behind a damaged record",
         [](test_support::fixture_tree& tree) {
             tree.write("CRC.DAT", damaged_record("C:\\BAD.TXT"));
         },
         batch::add_files_recursive,
         "C:\\*.TXT",
         {"C:\\A.TXT Warning:  Existing CRC table entry fails CRC check.",
          "C:\\B.TXT Warning:  Existing CRC table entry fails CRC check."}},
        {"N behind a damaged record",
         [](test_support::fixture_tree& tree) {
             tree.write("CRC.DAT", damaged_record("C:\\BAD.TXT"));
         },
         batch::add_files_in_directory,
         "C:\\*.TXT",
         {"C:\\A.TXT Warning:  Existing CRC table entry fails CRC check.",
          "C:\\B.TXT Warning:  Existing CRC table entry fails CRC check."}},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("A.TXT", "a");
        tree.write("B.TXT", "b");
        c.prepare(tree);
        std::vector<int> second_copy;
        s.console.on_idle_wait([this, &second_copy] {
            // The safety net only: a second copy left waiting for the lock is killed.
            second_copy.push_back(run_program(tree, "--test", "timeout -s KILL 20").status);
            return ' ';
        });
        EXPECT_EQ(command(c.run, c.typed), c.messages);
        platform::clear_faults();
        unlink(tree.host("CRC.DAT").c_str());
        rmdir(tree.host("D.DIR").c_str());
        EXPECT_FALSE(second_copy.empty());
        for (const int status : second_copy) EXPECT_TRUE(status == 0 || status == 1) << status;
    }
    answer_waits();
}

TEST_F(fault_test, TheDataFileIsItsOwnersAloneWhateverTheUmask) {
    tree.write("A.TXT", "a");
    for (const mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        unlink(tree.host("CRC.DAT").c_str());
        const mode_t old = umask(mask);
        EXPECT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
        umask(old);
        struct stat info;
        ASSERT_EQ(stat(tree.host("CRC.DAT").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

TEST_F(fault_test, ACommandLineRunWaitsAtMostItsWaitAndNamesWhoHoldsTheLock) {
    // A data file made before it was its owner's alone: any user may lock it.
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    record_where_anyone_may_lock(tree);
    const std::string path = tree.host("CRC.DAT");
    const pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0))
            _exit(3);
        execlp("flock", "flock", "-x", path.c_str(), "sleep", "infinity", nullptr);
        _exit(4);
    }
    ASSERT_GT(holder, 0);
    setpgid(holder, holder);
    // Until the other user's flock holds the lock.
    const int probe = ::open(path.c_str(), O_RDONLY);
    while (flock(probe, LOCK_SH | LOCK_NB) == 0) {
        flock(probe, LOCK_UN);
        int status = 0;
        if (waitpid(holder, &status, WNOHANG) == holder) FAIL() << "flock ended: " << status;
        usleep(1000);
    }
    close(probe);
    const program_run run = run_program(tree, "--test --wait 1", "timeout -s KILL 30");
    const program_run writing = run_program(tree, "--wait 0 --add-file 'C:\\A.TXT'");
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const std::string by = "locked by process " + std::to_string(holder);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("sumwatch: \\CRC.DAT is still " + by + " after 1 s; giving up."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("sumwatch: Error opening CRC data file."), std::string::npos) << run.err;
    EXPECT_EQ(writing.status, 3);
    EXPECT_NE(writing.err.find(by), std::string::npos) << writing.err;
    EXPECT_EQ(run_program(tree, "--wait x --test").status, 2);
}

namespace {

// Whether /proc/locks records a flock lock on the file at `host_path` as
// taken by process `pid`.
bool locks_record(const std::string& host_path, pid_t pid) {
    struct stat info;
    if (stat(host_path.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string file = ":" + std::to_string(info.st_ino) + " ";
    const std::string taken = " FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(taken) != std::string::npos && line.find(file) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST_F(fault_test, TheLockNoticeNamesAProcessThatHoldsTheLockNotTheGoneOneThatTookIt) {
    tree.write("A.TXT", "a");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    // As `flock CRC.DAT sleep` leaves it when flock is killed.
    const test_support::orphaned_lock lock(tree.host("CRC.DAT"), LOCK_EX);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(locks_record(tree.host("CRC.DAT"), lock.locker()));
    const std::string by = "locked by process " + std::to_string(lock.holder());
    platform::set_lock_wait_notice(crcfile::show_lock_wait);
    std::string notice;
    keep_first_message(s, notice);
    s.console.press_at_poll(s.console.polls() + 1 + 3, screen::key_escape);
    EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"),
              strings({"Error opening CRC data file.", "DID NOT FIND: C:\\A.TXT"}));
    EXPECT_EQ(notice, "C:\\CRC.DAT is " + by + "; waiting. Escape gives up.");
    platform::set_lock_wait_notice(nullptr);
    const program_run run = run_program(tree, "--wait 0 --test");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "sumwatch: \\CRC.DAT is " + by + "; waiting at most 0 s.\n" +
                           "sumwatch: \\CRC.DAT is still " + by + " after 0 s; giving up.\n" +
                           "sumwatch: Error opening CRC data file.\n");
}

TEST_F(fault_test, ALockWhoseHoldersThisUserMayNotLookAtIsHeldByAnotherProcess) {
    // Another user's descriptors are closed to this one: the process that
    // /proc/locks records may hold the lock still, or be gone, or be some
    // other process by now, and nothing tells which.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a holder that another user cannot look at";
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    record_where_anyone_may_lock(tree);
    const lock_holder holder(tree.host("CRC.DAT"), LOCK_EX);
    ASSERT_GT(holder.pid(), 0);
    const std::string seen = test_support::run_as(user, [this] {
        platform::set_lock_wait_notice(crcfile::show_lock_wait);
        std::string notice;
        keep_first_message(s, notice);
        s.console.press_at_poll(s.console.polls() + 1 + 3, screen::key_escape);
        command(driver::search_file_record, "C:\\A.TXT");
        return notice;
    });
    EXPECT_EQ(seen, "C:\\CRC.DAT is locked by another process; waiting. Escape gives up.");
}

TEST_F(fault_test, ALockMessageNamesTheDataFileAsItWasGiven) {
    tree.write("A.TXT", "a");
    ASSERT_EQ(run_program(tree, "--add-file 'C:\\A.TXT'").status, 0);  // with its companion
    ASSERT_TRUE(tree.exists("CRC.SUM"));
    const std::string odd = "E\x1b[2J.DAT";
    tree.write(odd, data());
    chmod(tree.host(odd).c_str(), 0600);  // as a data file is made: nothing to tell of it
    struct given_case {
        std::string arguments;
        std::string locked;  // below the tree
        std::string named;
    };
    const std::string host = tree.host("CRC.DAT");
    const given_case cases[] = {
        {"", "CRC.DAT", "\\CRC.DAT"},  // the default
        {"'C:\\CRC.DAT'", "CRC.DAT", "C:\\CRC.DAT"},
        {"'c:\\crc.dat'", "CRC.DAT", "c:\\crc.dat"},
        {"CRC.DAT", "CRC.DAT", "CRC.DAT"},
        {quoted(host), "CRC.DAT", host},
        {quoted(tree.root() + "/./CRC.DAT"), "CRC.DAT", tree.root() + "/./CRC.DAT"},
        {quoted(host), "CRC.SUM", tree.host("CRC.SUM")},  // its companion
        {"'C:\\CRC.DAT'", "CRC.SUM", "C:\\CRC.SUM"},
        // A name's bytes go out as their glyphs, never as a terminal's commands.
        {quoted(tree.host(odd)), odd, tree.host("E\u2190[2J.DAT")},
    };
    for (const given_case& c : cases) {
        SCOPED_TRACE(c.arguments + " with " + c.locked + " locked");
        const lock_holder holder(tree.host(c.locked), LOCK_EX);
        ASSERT_GT(holder.pid(), 0);
        const program_run run =
            run_program(tree, "--wait 0 --test " + c.arguments, "LC_ALL=C.UTF-8");
        const std::string by = "locked by process " + std::to_string(holder.pid());
        EXPECT_EQ(run.err.rfind("sumwatch: " + c.named + " is " + by + "; waiting at most 0 s.\n" +
                                    "sumwatch: " + c.named + " is still " + by +
                                    " after 0 s; giving up.\n",
                                0),
                  0u)
            << run.err;
    }
}

TEST_F(fault_test, ADataFileThatIsALinkIsRefusedAndWhatItNamesIsLeftAsItWas) {
    tree.write("victim", "nothing of the program's");
    ASSERT_EQ(symlink("victim", tree.host("CRC.DAT").c_str()), 0);
    tree.write("A.TXT", "a");
    const char* refused =
        "C:\\CRC.DAT is a symbolic link; give the real path of the CRC data file.";
    EXPECT_EQ(
        command(driver::add_single_file, "C:\\A.TXT"),
        strings({refused, "Error opening CRC data file.", "An error occurred opening the CRC file.",
                 "C:\\A.TXT An error occurred while writing a CRC record.",
                 "CRC OPEN ERROR:C:\\A.TXT"}));
    EXPECT_EQ(command(driver::search_file_record, "C:\\A.TXT"),
              strings({refused, "Error opening CRC data file.", "DID NOT FIND: C:\\A.TXT"}));
    const program_run add = run_program(tree, "--add-file 'C:\\A.TXT'");
    EXPECT_EQ(add.status, 3);
    EXPECT_NE(add.err.find("sumwatch: \\CRC.DAT is a symbolic link; give the real path"),
              std::string::npos)
        << add.err;
    EXPECT_EQ(run_program(tree, "--test").status, 3);
    EXPECT_EQ(tree.read("victim"), "nothing of the program's");
}

TEST_F(fault_test, AFlushThatFailsIsAWriteErrorAndLeavesTheFileAsItWas) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    tree.write("A.TXT", "a");
    ASSERT_EQ(run_program(tree, "--add-file 'C:\\A.TXT'").status, 0);
    const std::string recorded = data();
    tree.write("A.TXT", "changed");
    const program_run run =
        run_program(tree, "--add-file 'C:\\A.TXT'",
                    "strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:error=EIO");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err,
              "sumwatch: An error occurred writing a CRC record.\n"
              "sumwatch: C:\\A.TXT An error occurred while writing a CRC record.\n");
    EXPECT_EQ(data(), recorded);
}

TEST_F(fault_test, AMissingDataFileIsNeverCreatedThroughALink) {
    tree.mkdir("elsewhere");
    ASSERT_EQ(symlink("elsewhere/target.dat", tree.host("CRC.DAT").c_str()), 0);
    tree.write("A.TXT", "a");
    EXPECT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"),
              crcfile::crc_open_failed);
    EXPECT_FALSE(tree.exists("elsewhere/target.dat"));
}

TEST_F(fault_test, AFileMadeUnreadableKeepsItsRecord) {
    // Making a file unreadable must not make it vanish from the baseline.
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\B.TXT"), 0);
    const std::string recorded = data();
    chmod(tree.host("A.TXT").c_str(), 0000);
    // That user's own, with its companion: a data file others may write is
    // never used, and a companion the run cannot write takes its records with it.
    ASSERT_EQ(chown(tree.host("CRC.DAT").c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chown(tree.host("CRC.SUM").c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chown(tree.host("CRC.SXT").c_str(), user.uid, user.gid), 0);
    chmod(tree.root().c_str(), 0777);
    const std::string seen = test_support::run_as(user, [this] {
        s.type("C:\\*.TXT", {screen::key_enter});
        batch::add_files_in_directory(test_support::program());
        std::string out;
        for (const std::string& line : test_support::work_lines(s.waits().back().cells))
            out += line + "|";
        return out;
    });
    EXPECT_EQ(seen, "ERROR:   C:\\A.TXT|UPDATED: C:\\B.TXT|");
    EXPECT_EQ(live_names(data()), strings({"C:\\A.TXT", "C:\\B.TXT"}));
    EXPECT_EQ(data().substr(0, 117), recorded.substr(0, 117));  // A's record as it was
}

TEST(SecondCopy, AChangeGoesThroughWhileATestIsPausedAndTheTestGoesOnAfterIt) {
    // The first copy pauses on a failure in T, its lock let go: a second
    // copy from the command line checks and records at once. A copy that
    // meets a lock still held says so, and SIGTERM ends its wait.
    test_support::fixture_tree tree;
    tree.write("a.txt", "a");
    tree.write("b.txt", "b");
    const std::string second = "cd " + tree.root() + " && SUMWATCH_DRIVE_C=" + tree.root() +
                               " ASAN_OPTIONS=detect_leaks=0 " + SUMWATCH_BINARY + " ";
    for (const char* name : {"A", "B"})
        ASSERT_EQ(WEXITSTATUS(std::system(
                      (second + "--add-file 'C:\\" + name + ".TXT' >/dev/null").c_str())),
                  0);
    tree.write("a.txt", "changed");
    test_support::tmux_session first(
        SUMWATCH_BINARY, tree.root(),
        {"SUMWATCH_DRIVE_C=" + tree.root(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(first.wait_for("Sumwatch " SUMWATCH_VERSION)) << first.screen();
    first.keys({"Space"});
    ASSERT_TRUE(first.wait_for("Using")) << first.screen();
    first.keys({"Space"});
    ASSERT_TRUE(first.wait_for("Sumwatch Menu")) << first.screen();  // it drops keys typed ahead
    first.keys({"t"});
    ASSERT_TRUE(first.wait_for("FAILED:          C:\\A.TXT")) << first.screen();
    // The pause's prompt comes once the lock is let go.
    ASSERT_TRUE(first.wait_for("Press Any Key to Continue...")) << first.screen();
    {
        // /proc/locks holds no lock of the data file while the pause waits.
        const int fd = ::open(tree.host("CRC.DAT").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    EXPECT_EQ(WEXITSTATUS(std::system((second + "--search 'C:\\A.TXT' >/dev/null").c_str())), 0);
    tree.write("b.txt", "b changed");
    EXPECT_EQ(WEXITSTATUS(std::system(
                  (second + "--wait 2 --add-file 'C:\\B.TXT' >/dev/null 2>&1").c_str())),
              0);
    // B, recorded again during the pause, is checked against its new record.
    first.keys({"Space"});
    ASSERT_TRUE(first.wait_for("1 file failed CRC check.")) << first.screen();
    // Its line is under the verdict's box, which hides its end.
    EXPECT_NE(first.screen().find("PASSED:          C:\\B.TX"), std::string::npos)
        << first.screen();
    first.keys({"Space"});
    ASSERT_TRUE(first.wait_for("Files NOT Passed :     1")) << first.screen();

    // A lock held (here by this test) is waited for, and said so.
    const int held = ::open(tree.host("CRC.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH | LOCK_NB), 0);
    const std::string waiting = tree.root() + ".wait";
    const std::string script = tree.root() + ".sh";
    {
        std::ofstream out(script);
        out << second << "--add-file 'C:\\A.TXT' >/dev/null 2>" << waiting << " &\n"
            << "pid=$!\n"
            // SIGTERM once it says that it waits, however long that takes.
            << "for ((i = 0; i < 6000; ++i)); do grep -q waiting " << waiting
            << " && break; sleep 0.02; done\n"
            << "kill -TERM $pid\nwait $pid\necho $? > " << waiting << ".status\n";
    }
    std::system(("bash " + script).c_str());
    ::close(held);
    std::ifstream said(waiting);
    const std::string told((std::istreambuf_iterator<char>(said)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(told.find("sumwatch: \\CRC.DAT is locked by process "), std::string::npos) << told;
    std::ifstream status(waiting + ".status");
    int code = 0;
    status >> code;
    EXPECT_EQ(code, 128 + SIGTERM);
    first.keys({"Space"});
    for (const std::string& f : {waiting, waiting + ".status", script}) std::remove(f.c_str());
}

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every whole slot a record, every live one sound, no short tail.
bool every_slot_sound(const std::string& bytes) {
    if (bytes.size() % 117 != 0) return false;
    for (const std::string& r : test_support::records_of(bytes)) {
        if (crcfile::content_of_slot(r.data()) == crcfile::slot_content::damage) return false;
        if (r[0] == 'Y' && !crcfile::record_is_sound(r.data())) return false;
    }
    return true;
}

bool strace_can_inject() {
    return std::system(
               "strace -f -o /dev/null -e trace=fdatasync "
               "-e inject=fdatasync:error=EIO true >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(DataFileContent, AFileInWhichNoSlotIsARecordIsRefusedByEveryCommand) {
    // 1,000 records after a CR LF to LF conversion (an FTP text-mode copy).
    test_support::fixture_tree tree;
    std::string records;
    for (int i = 0; i < 1000; ++i)
        records += test_support::sound_record("C:\\F" + std::to_string(i));
    std::string converted;
    for (char c : records)
        if (c != '\r') converted += c;
    tree.write("A.TXT", "a");
    tree.write("CRC.DAT", converted);
    const char* commands[] = {"--test",
                              "--quick",
                              "--list",
                              "--add-file 'C:\\A.TXT'",
                              "--add 'C:\\*.TXT'",
                              "--add-dir 'C:\\*.TXT'",
                              "--new 'C:\\*.TXT'",
                              "--delete 'C:\\F1.'",
                              "--search 'C:\\F1.'",
                              "--check 'C:\\F1.'"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const program_run r = run_program(tree, command);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("sumwatch: \\CRC.DAT is not a CRC data file."), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("passed"), std::string::npos) << r.out;
        EXPECT_EQ(data_file_records(tree, "CRC.DAT"), converted);  // never written into
    }
    // An empty data file, and one of deleted records only, are data files.
    std::string deleted = test_support::sound_record("C:\\GONE");
    deleted[0] = 'N';
    for (const std::string& valid : {std::string(), deleted}) {
        tree.write("CRC.DAT", valid);
        const program_run r = run_program(tree, "--test");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Files Checked    :     0"), std::string::npos) << r.out;
    }
}

TEST(DataFileContent, ASlotThatIsNoRecordIsReportedByItsOffset) {
    test_support::fixture_tree tree;
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    ASSERT_EQ(run_program(tree, "--add 'C:\\*.TXT'").status, 0);
    const std::string good = data_file_records(tree, "CRC.DAT");
    std::string spoilt = good.substr(0, 117) + std::string(116, 'x') + "\n" + good.substr(117);
    tree.write("CRC.DAT", spoilt);
    const program_run test = run_program(tree, "--test");
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.out.find("CRC ENTRY ERROR: (not a record at offset 117)\nPASSED:          "
                            "C:\\B.TXT\n"),
              std::string::npos)
        << test.out;
    EXPECT_NE(test.out.find("Files Checked    :     3"), std::string::npos);
    const program_run list = run_program(tree, "--list");
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "C:\\A.TXT\n(not a record at offset 117)\nC:\\B.TXT\n");
    // A record written later never goes over the damage.
    tree.write("C.TXT", "c");
    EXPECT_EQ(run_program(tree, "--add-file 'C:\\C.TXT'").status, 0);
    EXPECT_EQ(data_file_records(tree, "CRC.DAT").substr(0, 3 * 117), spoilt);
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "CRC.DAT")),
              strings({"C:\\A.TXT", "C:\\B.TXT", "C:\\C.TXT"}));
}

TEST(DataFileContent, AShortTailIsReportedOnceAndTheNextAppendPadsIt) {
    test_support::fixture_tree tree;
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    tree.write("C.TXT", "c");
    ASSERT_EQ(run_program(tree, "--add-file 'C:\\A.TXT'").status, 0);
    ASSERT_EQ(run_program(tree, "--add-file 'C:\\B.TXT'").status, 0);
    const std::string two = data_file_records(tree, "CRC.DAT");
    tree.write("CRC.DAT", two + "Y");
    const program_run test = run_program(tree, "--test");
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(count_of(test.out, "C:\\B.TXT"), 1) << test.out;  // never tested twice
    EXPECT_NE(test.out.find("CRC ENTRY ERROR: (a short tail of 1 bytes at offset 234)\n"),
              std::string::npos)
        << test.out;
    EXPECT_NE(test.out.find("Files Checked    :     3"), std::string::npos);
    EXPECT_EQ(run_program(tree, "--add-file 'C:\\C.TXT'").status, 0);
    const std::string after = data_file_records(tree, "CRC.DAT");
    ASSERT_EQ(after.size(), 4u * 117);
    EXPECT_EQ(after.substr(234, 117), "N" + std::string(114, ' ') + "\r\n");
    EXPECT_TRUE(every_slot_sound(after));
    EXPECT_EQ(run_program(tree, "--test").status, 0);
    EXPECT_EQ(run_program(tree, "--search 'C:\\C.TXT'").status, 0);
}

// A (and M) killed at each write and at each flush of an update whose new
// line goes into a free slot before the old record: whatever is left, the
// next operation on the name leaves it one live record, T gives the name
// one verdict, and no live slot is damaged.
TEST(DataFileContent, KillNineAtEveryWriteAndFlushOfAnUpdateLeavesOneRecordThatCounts) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    struct kill_case {
        const char* call;
        const char* command;
        int kills;  // at least
    };
    // M makes its writes durable together: one flush at its end, its
    // appends written there too.
    const kill_case cases[] = {{"fdatasync", "--add-file 'C:\\D\\B.TXT'", 2},
                               {"write,pwrite64", "--add-file 'C:\\D\\B.TXT'", 2},
                               {"fdatasync", "--add 'C:\\D\\*.TXT'", 1},
                               {"write,pwrite64", "--add 'C:\\D\\*.TXT'", 2}};
    for (const kill_case& c : cases) {
        int kills = 0;
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(c.command) + " killed at " + c.call + " " +
                         std::to_string(when));
            test_support::fixture_tree tree;
            tree.mkdir("D");
            for (const char* name : {"A", "B", "C", "E", "F"})
                tree.write(std::string("D/") + name + ".TXT", name);
            ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
            ASSERT_EQ(run_program(tree, "--delete 'C:\\D\\A.TXT'").status, 0);  // slot 0 free
            for (const char* name : {"B", "C", "E", "F"})
                tree.write(std::string("D/") + name + ".TXT", std::string(name) + " changed");
            const std::string strace = std::string("strace -f -o /dev/null -e trace=") + c.call +
                                       " -e inject=" + c.call +
                                       ":signal=KILL:when=" + std::to_string(when);
            const program_run killed = run_program(tree, c.command, strace);
            const std::string left = data_file_records(tree, "CRC.DAT");
            EXPECT_TRUE(every_slot_sound(left));
            // T checks each name once: one verdict, a stale copy told once.
            const program_run test = run_program(tree, "--test");
            for (const char* name : {"B", "C", "E", "F"}) {
                const std::string file = std::string("C:\\D\\") + name + ".TXT\n";
                EXPECT_EQ(count_of(test.out, "PASSED:          " + file) +
                              count_of(test.out, "FAILED:          " + file) +
                              count_of(test.out, "CRC ENTRY ERROR: " + file),
                          1)
                    << test.out;
            }
            // The next write of each name heals it.
            ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
            EXPECT_EQ(test_support::live_names(data_file_records(tree, "CRC.DAT")).size(), 5u);
            EXPECT_TRUE(every_slot_sound(data_file_records(tree, "CRC.DAT")));
            const program_run healed = run_program(tree, "--test");
            EXPECT_EQ(healed.status, 0) << healed.out;
            if (killed.status != 128 + SIGKILL) break;  // the run ended before this call
            ++kills;
        }
        EXPECT_GE(kills, c.kills) << c.command << " at " << c.call;
    }
}

namespace {

// Every live record of the tree's data file either has no entry, or has the
// entry written for it: its digest is that of the content the record
// describes (`contents` by name, the old and the new, told apart by size).
// The records without an entry are counted in `none`.
// An entry that holds a host path (read as version 2) holds its file's,
// exactly; `no_host_path`, when given, counts the entries that hold none.
void expect_entries_are_their_records(
    const test_support::fixture_tree& tree,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& contents, int& none,
    int* no_host_path = nullptr) {
    none = 0;
    if (no_host_path != nullptr) *no_host_path = 0;
    test_support::use_data_file("C:\\CRC.DAT");
    const std::string bytes = tree.read("CRC.DAT");
    const int companion = crcfile::open_companion_for_reading(test_support::test_data_file());
    for (std::size_t at = 0; at + crcfile::record_length <= bytes.size();
         at += crcfile::record_length) {
        const std::string line = bytes.substr(at, crcfile::record_length);
        if (line[0] != crcfile::live_flag || !crcfile::record_is_sound(line.c_str())) continue;
        crcfile::companion_entry entry;
        if (!crcfile::read_entry(companion, static_cast<std::int64_t>(at), line.c_str(), entry)) {
            ++none;
            continue;
        }
        crcfile::record_name name;
        crcfile::name_of_record(line.c_str(), name);
        std::array<char, crcfile::entry_host_path_room> host{};
        if (crcfile::entry_host_path(entry, host)) {
            EXPECT_EQ(std::string(host.data()),
                      tree.host("D/" + std::string(name.data()).substr(5)))
                << name.data();
        } else if (no_host_path != nullptr) {
            ++*no_host_path;
        }
        const long size = std::stol(line.substr(86, 9));
        bool found = false;
        for (const auto& [file, versions] : contents) {
            if (file != name.data()) continue;
            for (const std::string& content : versions)
                if (static_cast<long>(content.size()) == size) {
                    EXPECT_EQ(entry.content, checksum::sha256_of(content.data(), content.size()))
                        << name.data();
                    found = true;
                }
        }
        EXPECT_TRUE(found) << name.data();
    }
    crcfile::close_companion(companion);
}

}  // namespace

TEST(DataFileContent, KillNineAtEveryWriteAndFlushLeavesEachRecordItsOwnEntryOrNone) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    const struct {
        const char* call;
        const char* command;
    } cases[] = {{"write,pwrite64", "--add 'C:\\D\\*.TXT'"},
                 {"fdatasync", "--add 'C:\\D\\*.TXT'"},
                 {"write,pwrite64", "--add-file 'C:\\D\\G.TXT'"},
                 {"fdatasync", "--add-file 'C:\\D\\G.TXT'"}};
    for (const auto& c : cases) {
        int kills = 0;
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(c.command) + " killed at " + c.call + " " +
                         std::to_string(when));
            test_support::fixture_tree tree;
            tree.mkdir("D");
            std::vector<std::pair<std::string, std::vector<std::string>>> contents;
            for (const char* name : {"A", "B", "C", "E", "F"}) {
                tree.write(std::string("D/") + name + ".TXT", name);
                contents.push_back({std::string("C:\\D\\") + name + ".TXT", {name}});
            }
            ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
            // Freed slots, whose old entries are another file's, are taken again.
            ASSERT_EQ(run_program(tree, "--delete 'C:\\D\\A.TXT'").status, 0);
            ASSERT_EQ(run_program(tree, "--delete 'C:\\D\\C.TXT'").status, 0);
            for (auto& [file, versions] : contents) {
                const std::string changed = versions[0] + " changed";
                tree.write("D/" + file.substr(5), changed);
                versions.push_back(changed);
            }
            tree.write("D/G.TXT", "a new file");
            contents.push_back({"C:\\D\\G.TXT", {"a new file"}});
            const std::string strace = std::string("strace -f -o /dev/null -e trace=") + c.call +
                                       " -e inject=" + c.call +
                                       ":signal=KILL:when=" + std::to_string(when);
            const program_run killed = run_program(tree, c.command, strace);
            int none = 0;
            expect_entries_are_their_records(tree, contents, none);
            // T says how many records have no strong check, and never takes
            // another record's entry for theirs.
            const program_run test = run_program(tree, "--test");
            const std::string count = std::to_string(none);
            EXPECT_NE(test.out.find("No Strong Check  : " + std::string(5 - count.size(), ' ') +
                                    count + "\n"),
                      std::string::npos)
                << test.out;
            // No kill leaves the companion saying it has an extension file
            // that is not whole.
            EXPECT_EQ(test.out.find("COMPANION ERROR"), std::string::npos) << test.out;
            // The next recording gives every record its entry, its host path with it.
            ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
            int no_host_path = 0;
            expect_entries_are_their_records(tree, contents, none, &no_host_path);
            EXPECT_EQ(none, 0);
            EXPECT_EQ(no_host_path, 0);
            if (killed.status != 128 + SIGKILL) break;  // the run ended before this call
            ++kills;
        }
        EXPECT_GE(kills, 2) << c.command << " at " << c.call;
    }
}

TEST(DataFileContent, AFailedFlushAtAnyPointLeavesEachRecordItsOwnEntryOrNone) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    // fdatasync fails with EIO at its first, second ... call of M: the
    // record's own flush or its entry's.
    int failed_runs = 0;
    for (int when = 1; when <= 8; ++when) {
        SCOPED_TRACE(when);
        test_support::fixture_tree tree;
        tree.mkdir("D");
        std::vector<std::pair<std::string, std::vector<std::string>>> contents;
        for (const char* name : {"A", "B", "C"}) {
            tree.write(std::string("D/") + name + ".TXT", name);
            contents.push_back({std::string("C:\\D\\") + name + ".TXT", {name}});
        }
        ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
        for (auto& [file, versions] : contents) {
            versions.push_back(versions[0] + " changed");
            tree.write("D/" + file.substr(5), versions.back());
        }
        const std::string strace =
            "strace -f -o /dev/null -e trace=fdatasync -e "
            "inject=fdatasync:error=EIO:when=" +
            std::to_string(when);
        if (run_program(tree, "--add 'C:\\D\\*.TXT'", strace).status != 0) ++failed_runs;
        int none = 0;
        expect_entries_are_their_records(tree, contents, none);
        ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.TXT'").status, 0);
        expect_entries_are_their_records(tree, contents, none);
        EXPECT_EQ(none, 0);
    }
    EXPECT_GE(failed_runs, 1);  // the flushes of records the failure hit
}

TEST_F(fault_test, AFullDiskAtAnyPointLeavesEachRecordItsOwnEntryOrNone) {
    const small_disk disk(tree, "256k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::vector<std::pair<std::string, std::vector<std::string>>> contents;
    tree.mkdir("F");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        tree.write("F/" + name, "content " + std::to_string(i));
        contents.push_back({"C:\\F\\" + name, {"content " + std::to_string(i)}});
    }
    // Each round leaves a little more room, so the disk fills at another
    // write: a record's, its entry's, the companion's header.
    int rounds_with_room_short = 0;
    for (int room_pages = 0; room_pages < 12; ++room_pages) {
        SCOPED_TRACE(room_pages);
        unlink(tree.host("disk/CRC.DAT").c_str());
        unlink(tree.host("disk/CRC.SUM").c_str());
        unlink(tree.host("disk/filler").c_str());
        fill(tree.host("disk"));
        {
            // Give back `room_pages` pages.
            const std::string filler = tree.read("disk/filler");
            const std::size_t keep =
                filler.size() > room_pages * 4096u ? filler.size() - room_pages * 4096u : 0;
            tree.write("disk/filler", filler.substr(0, keep));
        }
        test_support::use_data_file("D:\\CRC.DAT");
        s.type("C:\\F\\*.*", {screen::key_enter});
        batch::add_files_in_directory(test_support::program());
        // Move the data file and its companion where the checks look for them.
        tree.write("CRC.DAT", data_file_records(tree, "disk/CRC.DAT"));
        tree.write("CRC.SUM", tree.exists("disk/CRC.SUM") ? tree.read("disk/CRC.SUM") : "");
        int none = 0;
        const std::size_t records = live_names(data_file_records(tree, "CRC.DAT")).size();
        if (records < 40) ++rounds_with_room_short;
        expect_entries_are_their_records(tree, contents, none);
        EXPECT_LE(static_cast<std::size_t>(none), records);
    }
    EXPECT_GE(rounds_with_room_short, 1);
}

// A long name's record is written before the companion entry that holds its
// whole name. Killed, or the disk full, at that entry's write: a new record
// is left a key without its name, told as such and never taken for another
// file; an updated one keeps the name its slot's old entry gave the key and
// is checked without a strong check.
TEST(DataFileContent, ALongNameWhoseEntryWriteIsKilledOrFullIsNeverAnotherFilesRecord) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    struct entry_case {
        const char* what;
        const char* inject;
        bool update;
    };
    const entry_case cases[] = {
        {"kill -9, a new record", "signal=KILL", false},
        {"kill -9, an update", "signal=KILL", true},
        {"a full disk, a new record", "error=ENOSPC", false},
        {"a full disk, an update", "error=ENOSPC", true},
    };
    const std::string dir = std::string(70, 'L') + "/" + std::string(70, 'M');
    const std::string dos =
        "'C:\\" + std::string(70, 'L') + "\\" + std::string(70, 'M') + "\\FILE.TXT'";
    const std::string shown = dos.substr(1, dos.size() - 2);
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::fixture_tree tree;
        tree.mkdir(dir.substr(0, 70));
        tree.mkdir(dir);
        tree.write(dir + "/FILE.TXT", "first");
        tree.write("A.TXT", "a");
        // The companion is there, so the next write to it is the entry's.
        ASSERT_EQ(run_program(tree, "--add-file 'C:\\A.TXT'").status, 0);
        if (c.update) {
            ASSERT_EQ(run_program(tree, "--add-file " + dos).status, 0);
            tree.write(dir + "/FILE.TXT", "second");
        }
        const std::string strace = "strace -f -o /dev/null -P " + tree.host("CRC.SUM") +
                                   " -e trace=write,pwrite64 -e inject=write,pwrite64:" + c.inject +
                                   ":when=1";
        const program_run cut = run_program(tree, "--add-file " + dos, strace);
        if (std::string(c.inject) != "signal=KILL") {
            // A full disk is seen: the record goes back with its entry, and A says so.
            EXPECT_EQ(cut.status, 3) << cut.out << cut.err;
            EXPECT_EQ(count_of(cut.out, "ADDED:"), 0) << cut.out;
            EXPECT_NE(cut.err.find("An error occurred writing a CRC record."), std::string::npos)
                << cut.err;
            const std::string left = data_file_records(tree, "CRC.DAT");
            ASSERT_EQ(left.size(), (c.update ? 2u : 1u) * 117);
            const program_run test = run_program(tree, "--test");
            EXPECT_EQ(count_of(test.out, "NAME ENTRY ERROR:"), 0) << test.out;
            EXPECT_EQ(test.status, c.update ? 1 : 0) << test.out;  // the update is not taken
            EXPECT_EQ(run_program(tree, "--search " + dos).status, c.update ? 0 : 1);
            continue;
        }
        EXPECT_EQ(cut.status, 128 + SIGKILL);
        const std::string records = data_file_records(tree, "CRC.DAT");
        ASSERT_EQ(records.size(), 2u * 117) << "the record was written first";
        EXPECT_TRUE(every_slot_sound(records));
        const std::string key = records.substr(117 + 1, 64);
        const program_run test = run_program(tree, "--test");
        if (c.update) {
            // The name comes from the slot's older entry; its strong check is gone.
            EXPECT_EQ(test.status, 0) << test.out;
            EXPECT_EQ(count_of(test.out, "PASSED:          " + shown + "\n"), 1) << test.out;
            EXPECT_EQ(count_of(test.out, "NO STRONG CHECK: 1 of the records checked\n"), 1);
            EXPECT_EQ(run_program(tree, "--search " + dos).status, 0);
        } else {
            EXPECT_EQ(test.status, 1);
            EXPECT_EQ(count_of(test.out, "NAME ENTRY ERROR:" + key + "\n"), 1) << test.out;
            EXPECT_EQ(count_of(test.out, shown), 0) << test.out;
            EXPECT_EQ(count_of(test.out, "Files Not Found  :     0\n"), 1) << test.out;
            EXPECT_EQ(run_program(tree, "--search " + dos).status, 1);
        }
        // Recorded again, the file has a record that counts, with its entry.
        ASSERT_EQ(run_program(tree, "--add-file " + dos).status, 0);
        const program_run healed = run_program(tree, "--test");
        EXPECT_EQ(count_of(healed.out, "PASSED:          " + shown + "\n"), 1) << healed.out;
        EXPECT_EQ(count_of(healed.out, "NO STRONG CHECK:"), 0) << healed.out;
        // A nameless record under its key is taken away by the write.
        EXPECT_EQ(count_of(healed.out, "NAME ENTRY ERROR:"), 0) << healed.out;
        EXPECT_EQ(test_support::live_names(data_file_records(tree, "CRC.DAT")).size(), 2u);
    }
}

// A killed at the flush of an update whose new line went into a free slot
// before the old record: the name is left two live records. T checks its
// file once, against the first (the newest), and gives the name one
// verdict, the entry error, counted as a file that did not pass.
TEST(DataFileContent, ANameLeftTwoLiveRecordsIsToldOnceAsAnEntryErrorThatFails) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    test_support::fixture_tree tree;
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    tree.write("C.TXT", "c");
    for (const char* name : {"A", "B", "C"})
        ASSERT_EQ(run_program(tree, std::string("--add-file 'C:\\") + name + ".TXT'").status, 0);
    ASSERT_EQ(run_program(tree, "--delete 'C:\\A.TXT'").status, 0);  // slot 0 free
    tree.write("B.TXT", "b changed");
    const program_run killed = run_program(
        tree, "--add-file 'C:\\B.TXT'",
        "strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:signal=KILL:when=1");
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(live_names(tree.read("CRC.DAT")), strings({"C:\\B.TXT", "C:\\B.TXT", "C:\\C.TXT"}));
    const std::string trace = tree.root() + ".trace";
    for (const char* command : {"--test", "--quick"}) {
        SCOPED_TRACE(command);
        const program_run test =
            run_program(tree, command, "strace -f -o " + quoted(trace) + " -e trace=openat");
        EXPECT_EQ(test.status, 1);
        EXPECT_EQ(count_of(test.out, "C:\\B.TXT"), 1) << test.out;
        EXPECT_EQ(count_of(test.out, "CRC ENTRY ERROR: C:\\B.TXT\n"), 1) << test.out;
        EXPECT_EQ(count_of(test.out, "PASSED:          C:\\C.TXT\n"), 1) << test.out;
        EXPECT_EQ(count_of(test.out, "1 file failed CRC check.\n"), 1) << test.out;
        EXPECT_EQ(count_of(test.out, "Files Checked    :     2\n"), 1) << test.out;
        EXPECT_EQ(count_of(test.out, "Files NOT Passed :     1\n"), 1) << test.out;
        EXPECT_EQ(count_of(file_text(trace), "B.TXT\""), 1) << "its file is opened once";
        std::remove(trace.c_str());
    }
    // A change of the file is still told, on the name's one verdict.
    tree.write("B.TXT", "b changed again");
    const program_run changed = run_program(tree, "--test");
    EXPECT_EQ(count_of(changed.out, "FILE SIZE CHANGE:C:\\B.TXT\n"), 1) << changed.out;
    EXPECT_EQ(count_of(changed.out, "CRC ENTRY ERROR: C:\\B.TXT\n"), 1) << changed.out;
    EXPECT_EQ(count_of(changed.out, "FAILED:          C:\\B.TXT\n"), 0) << changed.out;
    // The next write of the name heals it.
    ASSERT_EQ(run_program(tree, "--add-file 'C:\\B.TXT'").status, 0);
    const program_run healed = run_program(tree, "--test");
    EXPECT_EQ(healed.status, 0) << healed.out;
    EXPECT_EQ(count_of(healed.out, "PASSED:          C:\\B.TXT\n"), 1) << healed.out;
}

TEST(DataFileContent, AFailedLookAtTheOpenDataFileIsAnOpenErrorNeverAWaitForItsOwnLock) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    // Each look at the data file's identity fails in turn; one of them tells
    // whether this process already holds the file's lock.
    for (int when = 1; when <= 8; ++when) {
        SCOPED_TRACE("look " + std::to_string(when) + " fails");
        test_support::fixture_tree tree;
        tree.write("A.TXT", "a");
        ASSERT_EQ(run_program(tree, "--add-file 'C:\\A.TXT'").status, 0);
        const std::string recorded = data_file_records(tree, "CRC.DAT");
        tree.write("A.TXT", "changed");
        const std::string strace =
            "strace -f -o /dev/null -P " + tree.host("CRC.DAT") +
            " -e trace=fstat,newfstatat -e inject=fstat,newfstatat:error=EIO:when=" +
            std::to_string(when);
        const program_run run = run_program(tree, "--wait 1 --add-file 'C:\\A.TXT'", strace);
        EXPECT_EQ(run.err.find("locked by another process"), std::string::npos) << run.err;
        if (run.status == 0) continue;  // a look whose failure the run survives
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(data_file_records(tree, "CRC.DAT"), recorded);
    }
}

TEST(DataFileContent, DeleteRemovesEveryLiveRecordOfANameAndSearchFindsTheFirst) {
    test_support::fixture_tree tree;
    tree.write("B.TXT", "b now");
    // As a crash between the two writes of an update leaves it: the newer line first.
    const std::string newer = test_support::sound_record("C:\\B.TXT");
    const std::string older =
        test_support::record_line("C:\\B.TXT", 1, 2, 2000, 3, 4, 6, 1, 1, 2, 3);
    tree.write("CRC.DAT", newer + test_support::sound_record("C:\\X") + older);
    EXPECT_EQ(run_program(tree, "--search 'C:\\B.TXT'").status, 0);
    EXPECT_EQ(run_program(tree, "--delete 'C:\\B.TXT'").status, 0);
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "CRC.DAT")), strings({"C:\\X"}));
    EXPECT_EQ(run_program(tree, "--search 'C:\\B.TXT'").status, 1);
}

namespace {

// A tree of `files` files under D, the first `recorded` of them recorded and
// then changed, with every `freed`-th of those records deleted again (their
// slots free before later records, so an update goes into an earlier slot).
void batch_tree(test_support::fixture_tree& tree, int files, int recorded, int freed) {
    tree.mkdir("D");
    for (int i = 0; i < files; ++i)
        tree.write("D/F" + std::to_string(1000 + i) + ".TXT", "file " + std::to_string(i));
    std::string bytes;
    for (int i = 0; i < recorded; ++i) {
        std::string line =
            test_support::sound_record("C:\\D\\F" + std::to_string(1000 + i) + ".TXT");
        if (freed > 0 && i % freed == 0) line[0] = 'N';
        bytes += line;
    }
    tree.write("CRC.DAT", bytes);
}

std::vector<std::string> live_set(const std::string& bytes) {
    std::vector<std::string> names = test_support::live_names(bytes);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

TEST_F(fault_test, MAndNFlushTheirBatchTogetherWhileTheSingleFileCommandsFlushEachWrite) {
    // 40 files, 20 of them recorded before and changed: with no interval due,
    // M and N flush once, at their end; with an interval of nothing, once a
    // file; A once for its one write. Each flush is three: the data file's,
    // its companion's and the extension file's.
    struct flush_case {
        const char* what;
        int interval;
        void (*run)(batch::program_state&);
        const char* typed;
        unsigned long flushes;
    };
    const flush_case cases[] = {
        {"M, one batch", -1, batch::add_files_recursive, "C:\\D\\*.*", 3},
        {"N, one batch", -1, batch::add_files_in_directory, "C:\\D\\*.*", 3},
        {"M, a durable point a file", 0, batch::add_files_recursive, "C:\\D\\*.*", 120},
        {"A", -1, driver::add_single_file, "C:\\D\\F1000.TXT", 3},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::fixture_tree t;
        batch_tree(t, 40, 20, 0);
        // The companion's identity and the data file's mark come first, each
        // made durable once, before the counted run.
        crcfile::establish_companion(test_support::test_data_file());
        platform::set_durable_interval(c.interval);
        const unsigned long before = platform::dos_data_flushes();
        command(c.run, c.typed);
        EXPECT_EQ(platform::dos_data_flushes() - before, c.flushes);
        EXPECT_EQ(live_set(t.read("CRC.DAT")).size(), c.run == driver::add_single_file ? 20u : 40u);
        EXPECT_TRUE(every_slot_sound(t.read("CRC.DAT")));
    }
    platform::set_durable_interval(100);
}

TEST_F(fault_test, NothingWrittenIsHeldBackNorTheLockHeldAtAKeyWaitOfABatch) {
    // A file that cannot be opened makes M pause on its error line, in the
    // middle of its batch: at that wait, and at the last one, every write is
    // durable and another process could take the data file's lock.
    batch_tree(tree, 30, 10, 3);
    platform::set_durable_interval(-1);
    platform::inject_fault(platform::fault_op::open, platform::dos_eacces,
                           platform::fault_target::measured_file, 0, "F1012.TXT");
    int waits = 0;
    const std::string data_path = tree.host("CRC.DAT");
    s.console.on_idle_wait([&] {
        ++waits;
        EXPECT_EQ(platform::dos_settled_writes(), platform::dos_journaled_writes());
        const int fd = ::open(data_path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is held at a key wait";
        ::close(fd);
        return ' ';
    });
    command(batch::add_files_recursive, "C:\\D\\*.*");
    EXPECT_GE(waits, 3);  // the error's box, its pause, the end
    EXPECT_EQ(live_set(data()).size(), 29u);
    platform::set_durable_interval(100);
}

namespace {

// What the child that a power cut ends tells: each record written, by its
// write's number, and the writes settled when the power went.
int cut_log = -1;
unsigned long cut_at = 0;
int cut_kept = 0;

void log_write_and_cut(unsigned long number, const char* bytes, unsigned long count) {
    std::array<char, 128> line;
    if (count == crcfile::record_length && bytes[0] == 'Y') {
        crcfile::record_name name;
        crcfile::name_of_record(bytes, name);
        const int n = std::snprintf(line.data(), line.size(), "%lu %s\n", number, name.data());
        if (write(cut_log, line.data(), static_cast<std::size_t>(n)) != n) _exit(3);
    }
    if (number != cut_at) return;
    const int n =
        std::snprintf(line.data(), line.size(), "settled %lu\n", platform::dos_settled_writes());
    if (write(cut_log, line.data(), static_cast<std::size_t>(n)) != n) _exit(3);
    platform::dos_drop_unflushed_writes(cut_kept);
    _exit(0);
}

}  // namespace

TEST_F(fault_test, APowerCutLosesOnlyTheRecordsWrittenSinceTheLastDurablePoint) {
    // M over 60 files (30 recorded before, changed, some of their slots
    // freed), a durable point every 15 writes by a clock that counts them,
    // and the power cut at a chosen write, with some of the writes since the
    // last durable point on disk and the rest lost, in many rounds: every
    // slot is a sound record, every file recorded before keeps a record,
    // every record written before the last durable point is there, and the
    // next M completes the baseline.
    batch_tree(tree, 60, 30, 4);
    const std::string before = data();
    const std::vector<std::string> recorded_before = live_set(before);
    std::mt19937 rng(28);
    int cuts = 0;
    for (unsigned long at = 2; at < 200; at += 3 + rng() % 9) {
        SCOPED_TRACE("cut at write " + std::to_string(at));
        tree.write("CRC.DAT", before);
        crcfile::forget_index();
        const std::string log = tree.root() + ".cut";
        cut_log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(cut_log, 0);
        cut_at = at;
        cut_kept = static_cast<int>(rng() % 16);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::set_read_ahead_workers(1);
            platform::set_durable_interval(100);
            platform::set_durable_clock(
                [] { return static_cast<std::int64_t>(platform::dos_journaled_writes()) * 7; });
            platform::set_data_write_hook(log_write_and_cut);
            s.type("C:\\D\\*.*", {screen::key_enter});
            batch::add_files_recursive(test_support::program());
            _exit(1);  // the run ended before that write
        }
        int status = 0;
        waitpid(child, &status, 0);
        ::close(cut_log);
        std::ifstream in(log);
        std::remove(log.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1) break;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ++cuts;
        std::vector<std::pair<unsigned long, std::string>> written;
        unsigned long settled = 0;
        for (std::string word; in >> word;) {
            std::string rest;
            in >> rest;
            if (word == "settled") {
                settled = std::stoul(rest);
            } else {
                written.emplace_back(std::stoul(word), rest);
            }
        }
        const std::string left = data();
        EXPECT_TRUE(every_slot_sound(left));
        const std::vector<std::string> live = live_set(left);
        for (const std::string& name : recorded_before)
            EXPECT_TRUE(std::binary_search(live.begin(), live.end(), name)) << name << " lost";
        for (const auto& [number, name] : written) {
            if (number < settled) {
                EXPECT_TRUE(std::binary_search(live.begin(), live.end(), name))
                    << name << ", durable at write " << number << ", lost";
            }
        }
        crcfile::forget_index();
        s.type("C:\\D\\*.*", {screen::key_enter});
        batch::add_files_recursive(test_support::program());
        EXPECT_EQ(test_support::live_names(data()).size(), 60u);
        EXPECT_TRUE(every_slot_sound(data()));
    }
    EXPECT_GE(cuts, 8);
}

TEST_F(fault_test, AFullDiskMidBatchPutsTheDataFileBackAndNamesEveryRecordLost) {
    const small_disk disk(tree, "64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    test_support::use_data_file("D:\\CRC.DAT");
    // 27 records: 8 more fit in the data file's page, the 9th needs a page
    // the disk lacks (and so does the companion's first entry).
    std::string stored;
    for (int i = 0; i < 27; ++i) stored += test_support::sound_record("C:\\R" + std::to_string(i));
    tree.write("disk/CRC.DAT", stored);
    tree.mkdir("D");
    for (int i = 0; i < 30; ++i) tree.write("D/F" + std::to_string(100 + i) + ".TXT", "f");
    fill(tree.host("disk"));
    // A durable point every 15 writes (a record and its entry are two): the
    // first comes before the page is full, the second finds the disk full.
    platform::set_durable_interval(100);
    platform::set_durable_clock(
        [] { return static_cast<std::int64_t>(platform::dos_journaled_writes()) * 7; });
    const std::vector<std::string> shown = command(batch::add_files_recursive, "C:\\D\\*.*");
    platform::set_durable_clock(nullptr);
    // As at the last durable point: the companion's entries had no room, so
    // the records of the first durable point went with them; the data file
    // holds what was there.
    const std::string left = data_file_records(tree, "disk/CRC.DAT");
    ASSERT_EQ(left.substr(0, stored.size()), stored);
    ASSERT_EQ(left.size() % 117, 0u);
    const std::size_t durable = left.size() / 117 - 27;
    EXPECT_EQ(durable, 0u);
    EXPECT_TRUE(every_slot_sound(left));
    const std::vector<std::string> lines = test_support::work_lines(s.waits().back().cells);
    int lost = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string path = "C:\\D\\F" + std::to_string(100 + i) + ".TXT";
        const bool added =
            std::find(lines.begin(), lines.end(), "ADDING:   " + path) != lines.end();
        const bool failed =
            std::find(lines.begin(), lines.end(), "ERROR:    " + path) != lines.end();
        if (static_cast<std::size_t>(i) < durable) {
            EXPECT_TRUE(added && !failed) << path;
        } else if (added) {
            // Every record written after that point is named lost.
            EXPECT_TRUE(failed) << path;
            ++lost;
        }
    }
    EXPECT_GE(lost, 1);
    EXPECT_LT(durable + static_cast<std::size_t>(lost), 30u) << "the run ends at the loss";
    EXPECT_NE(
        std::find(shown.begin(), shown.end(),
                  std::to_string(lost) +
                      " CRC records written since the last flush were lost; the CRC data file "
                      "is as it was before them. The run stopped early, before the files after "
                      "them: --new lists every file without a record, and the next M or N over "
                      "the mask records them."),
        shown.end());
    // Room for both files: 58 entries of a KiB do not fit the 64 KiB disk.
    unlink(tree.host("disk/filler").c_str());
    ASSERT_TRUE(disk.grow("1m"));
    const std::vector<std::string> again = command(batch::add_files_recursive, "C:\\D\\*.*");
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "disk/CRC.DAT")).size(), 57u)
        << testing::PrintToString(again);
    EXPECT_TRUE(every_slot_sound(data_file_records(tree, "disk/CRC.DAT")));
}

namespace {

// A durable point every 15 journaled writes, whatever the machine's speed.
void durable_points_by_writes() {
    platform::set_durable_interval(100);
    platform::set_durable_clock(
        [] { return static_cast<std::int64_t>(platform::dos_journaled_writes()) * 7; });
}

}  // namespace

// A disk that fills in the middle of M ends the run there: the records lost
// are named, and the files after them, which no line names, are left to
// --new and the next M, which the message names.
TEST_F(fault_test, AFullDiskMidWalkSaysTheRunStoppedEarlyAndNewListsEveryFileLeft) {
    const small_disk disk(tree, "256k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    tree.mkdir("D");
    constexpr int files = 400;
    for (int i = 0; i < files; ++i) tree.write("D/F" + std::to_string(1000 + i) + ".TXT", "f");
    // Room for a few dozen records and their entries, not for 400.
    fill(tree.host("disk"));
    const std::string filler = tree.read("disk/filler");
    tree.write("disk/filler", filler.substr(0, filler.size() - 24 * 4096));
    const test_support::child_run run = test_support::run_command_line_in_child(
        tree, {"--add", "C:\\D\\*.*", "D:\\CRC.DAT"}, durable_points_by_writes);
    EXPECT_EQ(run.status, 3);
    std::set<std::string> reached, lost;
    for (const std::string& line : run.out) {
        if (line.rfind("ADDING:   ", 0) == 0) reached.insert(line.substr(10));
        if (line.rfind("ERROR:    ", 0) == 0) lost.insert(line.substr(10));
    }
    const std::vector<std::string> durable = live_names(tree.read("disk/CRC.DAT"));
    EXPECT_GE(durable.size(), 1u);
    EXPECT_GE(lost.size(), 1u);
    EXPECT_EQ(durable.size() + lost.size(), reached.size());
    EXPECT_LT(reached.size(), static_cast<std::size_t>(files)) << "the run ends at the loss";
    const std::string message =
        "sumwatch: " + std::to_string(lost.size()) +
        " CRC records written since the last flush were lost; the CRC data file is as it was "
        "before them. The run stopped early, before the files after them: --new lists every "
        "file without a record, and the next M or N over the mask records them.";
    EXPECT_NE(std::find(run.err.begin(), run.err.end(), message), run.err.end())
        << (run.err.empty() ? "" : run.err.back());
    // With room again, --new names every file without a record: those lost
    // and those never reached.
    unlink(tree.host("disk/filler").c_str());
    const std::string drive_d = "SUMWATCH_DRIVE_D=" + quoted(tree.host("disk"));
    const program_run listed = run_program(tree, "--new 'C:\\D\\*.*' 'D:\\CRC.DAT'", drive_d);
    EXPECT_EQ(listed.status, 1);
    std::set<std::string> listed_names;
    std::istringstream listed_lines(listed.out);
    for (std::string line; std::getline(listed_lines, line);)
        if (line.rfind("NEW:      ", 0) == 0) listed_names.insert(line.substr(10));
    EXPECT_EQ(listed_names.size(), files - durable.size());
    for (int i = 0; i < files; ++i) {
        const std::string name = "C:\\D\\F" + std::to_string(1000 + i) + ".TXT";
        const bool recorded = std::find(durable.begin(), durable.end(), name) != durable.end();
        EXPECT_EQ(listed_names.count(name), recorded ? 0u : 1u) << name;
    }
    // Room for the three files: 400 entries of 8 KiB (a KiB in the companion,
    // 7 in the extension file) do not fit the 256 KiB disk.
    ASSERT_TRUE(disk.grow("6m"));
    EXPECT_EQ(run_program(tree, "--add 'C:\\D\\*.*' 'D:\\CRC.DAT'", drive_d).status, 0);
    EXPECT_EQ(live_names(tree.read("disk/CRC.DAT")).size(), static_cast<std::size_t>(files));
}

TEST_F(fault_test, ACompanionThatCannotBeMadeDurableTakesItsRecordsWithIt) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    tree.mkdir("D");
    for (int i = 0; i < 30; ++i) tree.write("D/F" + std::to_string(100 + i) + ".TXT", "f");
    ASSERT_EQ(run_program(tree, "--add 'C:\\D\\F10*.*'").status, 0);
    const std::string data_before = tree.read("CRC.DAT"), sum_before = tree.read("CRC.SUM");
    // The companion's first flush of the run fails, after the data file's.
    const program_run run =
        run_program(tree, "--add 'C:\\D\\*.*'",
                    "strace -f -o /dev/null -P " + tree.host("CRC.SUM") +
                        " -e trace=fdatasync -e inject=fdatasync:error=EIO:when=1");
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    // However many the first durable point held (the clock makes it), each
    // is named, and the message counts them.
    int named = 0;
    for (int i = 0; i < 30; ++i)
        named += count_of(run.out, "ERROR:    C:\\D\\F" + std::to_string(100 + i) + ".TXT\n");
    EXPECT_GE(named, 1) << run.out;
    EXPECT_NE(
        run.err.find(std::to_string(named) + " CRC records written since the last flush were lost"),
        std::string::npos)
        << run.err;
    // Neither file keeps anything of the run: no record is left without its entry.
    EXPECT_EQ(tree.read("CRC.DAT"), data_before);
    EXPECT_EQ(tree.read("CRC.SUM"), sum_before);
    const program_run test = run_program(tree, "--test");
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_EQ(count_of(test.out, "NO STRONG CHECK:"), 0) << test.out;
}

TEST_F(fault_test, AFailedFlushAtTheEndOfABatchLeavesTheDataFileAsBeforeTheRun) {
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    batch_tree(tree, 40, 20, 3);
    const std::string before = data();
    // The first three flushes give the extension file its header, the
    // companion its identity and the data file its mark; the fourth is the
    // batch's first.
    const program_run run = run_program(
        tree, "--add 'C:\\D\\*.*'",
        "strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:error=EIO:when=4");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("CRC records written since the last flush were lost; the CRC data file "
                           "is as it was before them."),
              std::string::npos)
        << run.err;
    // The first flush failed, so nothing of the run was kept.
    EXPECT_EQ(data(), before);
    EXPECT_EQ(run_program(tree, "--add 'C:\\D\\*.*'").status, 0);
    EXPECT_EQ(live_set(data()).size(), 40u);
}

TEST(DataFileContent, KillNineDuringALargeBatchLeavesEveryEarlierRecordAndTheNextMCompletesIt) {
    // M over 600 files, 300 of them recorded before and changed and some of
    // their slots freed, killed at data file writes chosen across the run:
    // every slot is sound, every file recorded before keeps a record, and the
    // next M leaves each file one record that passes.
    if (!strace_can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    // How many writes of the data file such a run makes (updates in place,
    // one at a time; appends together at each durable point), counted on a
    // run of its own: the kills are spread over them.
    int writes = 0;
    {
        test_support::fixture_tree tree;
        batch_tree(tree, 600, 300, 7);
        const std::string log = tree.root() + ".writes";
        ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.*'",
                              "strace -f -o " + log + " -P " + tree.host("CRC.DAT") +
                                  " -e trace=write,pwrite64")
                      .status,
                  0);
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("write") != std::string::npos) ++writes;
        std::remove(log.c_str());
    }
    ASSERT_GE(writes, 8);
    int kills = 0;
    for (int k = 0; k < 8; ++k) {
        const int when = 1 + k * (writes - 1) / 8;
        SCOPED_TRACE("killed at data file write " + std::to_string(when) + " of " +
                     std::to_string(writes));
        test_support::fixture_tree tree;
        batch_tree(tree, 600, 300, 7);
        const std::vector<std::string> recorded_before =
            live_set(data_file_records(tree, "CRC.DAT"));
        const std::string strace =
            "strace -f -o /dev/null -P " + tree.host("CRC.DAT") +
            " -e trace=write,pwrite64 -e inject=write,pwrite64:signal=KILL:when=" +
            std::to_string(when);
        const program_run killed = run_program(tree, "--add 'C:\\D\\*.*'", strace);
        if (killed.status != 128 + SIGKILL) break;  // the run ended before that write
        ++kills;
        const std::string left = data_file_records(tree, "CRC.DAT");
        EXPECT_TRUE(every_slot_sound(left));
        const std::vector<std::string> live = live_set(left);
        for (const std::string& name : recorded_before)
            EXPECT_TRUE(std::binary_search(live.begin(), live.end(), name)) << name << " lost";
        ASSERT_EQ(run_program(tree, "--add 'C:\\D\\*.*'").status, 0);
        EXPECT_EQ(test_support::live_names(data_file_records(tree, "CRC.DAT")).size(), 600u);
        EXPECT_TRUE(every_slot_sound(data_file_records(tree, "CRC.DAT")));
        EXPECT_EQ(run_program(tree, "--test").status, 0);
    }
    EXPECT_GE(kills, 6);
}

// The attributes are listed, then read one by one: a name gone or a value
// grown between the calls, or a list grown past its buffer, is a list that
// changed, read again whole, never taken for a change of the file; one that
// never holds still, or a value this process may not read, is told.
TEST(ExtendedAttributes, AListThatChangesBetweenTheCallsIsReadAgain) {
    test_support::fixture_tree tree;
    tree.write("A.TXT", "a");
    ASSERT_EQ(setxattr(tree.host("A.TXT").c_str(), "user.x", "1", 1, 0), 0);
    ASSERT_EQ(run_program(tree, "--add 'C:\\A.TXT'").status, 0);
    // The file's calls in order: security.capability, the access ACL, the
    // list, then user.x: the third fgetxattr is the first read after the list.
    const struct {
        const char* what;
        const char* inject;
        int status;
    } cases[] = {
        {"nothing injected", "fgetxattr:error=ENODATA:when=99", 0},
        {"the name gone after the list", "fgetxattr:error=ENODATA:when=3", 0},
        {"the value grown after the list", "fgetxattr:error=ERANGE:when=3", 0},
        {"the list grown past its buffer", "flistxattr:error=ERANGE:when=1", 0},
        {"a list that never holds still", "fgetxattr:error=ENODATA:when=3+", 1},
        {"a value that may not be read", "fgetxattr:error=EACCES:when=3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
        const program_run r =
            run_program(tree, "--check 'C:\\A.TXT'",
                        "strace -f -o /dev/null -e trace=" + call + " -e inject=" + c.inject);
        EXPECT_EQ(r.status, c.status) << r.out;
        const bool told =
            r.out.find("Warning: The Extended Attributes Have Changed.") != std::string::npos;
        EXPECT_EQ(told, c.status == 1) << r.out;
    }
}
