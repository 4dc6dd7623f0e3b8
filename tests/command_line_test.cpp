// The program run from the command line, with no terminal at all: as a
// script or cron runs it. Each test runs the real binary and reads its
// standard output, its standard error, its exit status and the data file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "checksum/sha256.h"
#include "driver/configuration.h"
#include "sumwatch_version.h"
#include "support/fixture.h"
#include "support/other_user.h"
#include "support/private_etc.h"
#include "support/program_test.h"
#include "support/prometheus_text.h"
#include "support/records.h"
#include "support/session.h"
#include "support/spawn_lines.h"
#include "support/syscall_counts.h"
#include "terminal/cp437.h"

using test_support::fixture_tree;
using test_support::strings;

namespace {

// Path of the binary under test, from a macro that the build must define. run() uses it unless
// told otherwise; the tests that run as another user or alter a copy of the program hand run() a
// different path, and start() is tied to this one.
const std::string program = SUMWATCH_BINARY;

// What one run left behind. Lines are held without their newlines, so an empty vector means that
// nothing was written to that stream. When a caller sends standard output to a file of its own,
// out stays empty and the caller reads that file itself.
struct run_result {
    // The exit status from 0 to 255, or -1 when std::system reports something other than a normal
    // exit. No expected status in these tests is -1, so such an end shows as a mismatch.
    int status;
    std::vector<std::string> out, err;
};

// Where T's summary begins in its report: its first line.
std::size_t summary_at(const std::vector<std::string>& out) {
    // The match is on the start of the line, label and colon together, so the number behind it may
    // be anything. The first match wins, which is why the verdict is found at the index before it
    // and the other counts at fixed distances after it.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].rfind("Files Checked    :", 0) == 0) return i;
    // With no summary the result is one past the last line. As the end of a range that takes the
    // whole report, but as an index it is out of bounds, so a caller that indexes with it has to
    // know first that the report holds a summary.
    return out.size();
}

// Makes one word for the shell out of any text. Within single quotes every byte stands for itself,
// so only the quote needs care: it ends the quoted part, adds an escaped quote and begins a new
// part. The name it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Splits at line feeds alone: a carriage return stays at the end of its line, and a last line
// without a newline still counts. A file that cannot be opened gives no lines and no error, which
// the loops that wait for a process to write something depend on.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the program with `arguments` in the tree, standard input closed, no
// terminal and no TERM, as cron does; `environment` adds to a bare one.
run_result run(const fixture_tree& tree, const std::vector<std::string>& arguments,
               const std::string& environment = "", const std::string& stdout_to = "",
               const std::string& binary = program) {
    // env reads assignments from left to right and runs the first word that is not one. So a later
    // SUMWATCH_DRIVE_C in `environment` replaces the one given here, and `environment` may end
    // with a command such as strace and its options, which then runs setsid and the program. The
    // text is put in unquoted for that, so callers quote their own values.
    std::string command = "cd " + shell_quoted(tree.root()) +
                          " && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 " +
                          "SUMWATCH_DRIVE_C=" + shell_quoted(tree.root()) + " " + environment +
                          " setsid " + shell_quoted(binary);
    // Each argument is quoted on its own, so that masks such as C:\*.TXT, backslashes and blanks
    // reach the program as written and the shell expands none of them.
    for (const std::string& a : arguments) command += " " + shell_quoted(a);
    // Beside the tree, not in it: each fixture has a root of its own.
    const std::string out = tree.root() + ".out", err = tree.root() + ".err";
    // Standard input is closed, not redirected from /dev/null, so descriptor 0 is free when the
    // program starts. The redirections belong to the last command of the line, and they are set up
    // before env runs.
    command += " > " + shell_quoted(stdout_to.empty() ? out : stdout_to) + " 2> " +
               shell_quoted(err) + " <&-";
    // The finished command is quoted once more to be bash's single argument, because std::system
    // hands its text to a shell of its own first. A quote in a file name therefore passes through
    // two shells and needs both rounds of quoting.
    const int raw = std::system(("bash -c " + shell_quoted(command)).c_str());
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, lines_of(out), lines_of(err)};
    // Removed once their lines are in the result. A later run of the same tree that writes its
    // output elsewhere still reads this path, and must find nothing there instead of this run's
    // lines.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// Starts the program as run() does, with the descriptors in `closed` closed
// and standard output (when open) to `out`; returns its process id at once.
pid_t start(const fixture_tree& tree, const std::vector<std::string>& arguments,
            const std::vector<int>& closed, const std::string& out) {
    // Builds the argument and environment arrays that posix_spawn takes. Unlike run(), no shell
    // stands in between: the process id returned is the program's own, which the tests need to
    // look into its /proc entries and to wait for it.
    test_support::spawn_lines lines(tree, program, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they are added. Both streams are opened
    // first and those listed in `closed` are closed afterwards, so a closed 1 or 2 is really free
    // in the program, and the next file it opens would get that number.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    // Comes after the opens, so a relative `out` would be taken from the test's own directory and
    // not from the tree. The callers pass a path built on the tree's root.
    posix_spawn_file_actions_addchdir_np(&actions, tree.root().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The same as setsid in run(): a session of its own has no controlling terminal, so the
    // program cannot reach the one the tests were started from through /dev/tty.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, lines.argv()[0], &actions, &attributes, lines.argv(), lines.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno. The -1 matters to callers: they must
    // check for a positive id before they wait, because waitpid takes -1 to mean any child at all.
    return error == 0 ? pid : -1;
}

// Waits for the process to end and reaps it, so it can be asked once for each process. It gives -1
// when there is no such child left to wait for, and also when a signal ended it.
int exit_status_of(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The descriptors of a process that name `host_path`.
std::vector<int> descriptors_on(pid_t pid, const std::string& host_path) {
    // Reads the links /proc/PID/fd/0 to 63. A descriptor that is not open, or a process that has
    // ended, makes readlink fail and is passed over, so an empty result can mean "not yet" as well
    // as "gone". The kernel gives resolved paths, so `host_path` has to be free of symbolic links
    // to match.
    std::vector<int> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        // readlink writes no terminating zero, so the text is built from the length it returns. A
        // path longer than the buffer would be cut and then not match.
        std::array<char, 4096> target{};
        const ssize_t n =
            readlink((dir + std::to_string(fd)).c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == host_path)
            found.push_back(fd);
    }
    return found;
}

// The fixture of most tests here: a tree of its own for each test, with four .TXT files, one of
// them a directory down. The expected counts and lines below are built on these four, so another
// .TXT file here would change many of them.
struct command_line_test : ::testing::Test {
    fixture_tree tree;
    command_line_test() {
        tree.write("same.txt", "unchanged");
        tree.write("edit.txt", "before");
        tree.write("gone.txt", "soon gone");
        tree.mkdir("sub");
        tree.write("sub/deep.txt", "deep");
        // Fixed times, so that only what a test changes is seen as changed.
        for (const char* f : {"same.txt", "edit.txt", "gone.txt", "sub/deep.txt"})
            tree.set_time(f, 2024, 5, 6, 7, 8, 10);
    }
    // The records of the default data file, which the tests compare before and after a run. They
    // cut it into slots of 117 bytes and expect a file's record at offset 0, while the raw bytes
    // from tree.read() also hold the companion's mark, so offsets must not be carried from one to
    // the other.
    std::string data() const { return data_file_records(tree, "CRC.DAT"); }
    // Records all four files, since --add goes down into sub as well; the data file has another
    // extension and stays out. The assertion returns from this helper alone, so after a failure
    // here the test goes on with a data file that may not be what it expects.
    void record_all() { ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT"}).status, 0); }
    // Changes one file (its size and checksums, not its time) and removes another.
    void spoil() {
        // The text grows from 6 bytes to 7, so the size, the four CRCs and the digest all differ,
        // while the time set back below keeps the date and time counts at 0. Together with the
        // removed file that makes 2 failures among the 4 records.
        tree.write("edit.txt", "after!!");
        tree.set_time("edit.txt", 2024, 5, 6, 7, 8, 10);
        std::remove(tree.host("gone.txt").c_str());
    }
};

}  // namespace

// Runs each command once against the same spoiled tree and compares status, output and error
// output whole. The cases share one data file, which works because they are all commands that
// leave it as it is; a command that writes would upset the cases after it.
TEST_F(command_line_test, EveryCommandWritesItsLinesAndEndsWithItsStatus) {
    struct command_case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    record_all();
    // Of 4 records 2 pass. The checksum, size and digest counts are 1 because the changed file is
    // the only one that was measured and differs: the removed file cannot be opened, and adds to
    // Files Not Found and to Files NOT Passed alone.
    const std::vector<std::string> summary_fail = {
        "Files Checked    :     4", "Files Passed     :     2", "Files NOT Passed :     2",
        "CRC1 Errors      :     1", "CRC2 Errors      :     1", "CRC3 Errors      :     1",
        "CRC4 Errors      :     1", "Files Not Found  :     1", "Date Changed     :     0",
        "Time Changed     :     0", "File Size Changed:     1",
        // The companion's counts follow the eleven.
        "Digest Errors    :     1", "Type Changed     :     0", "Mode Changed     :     0",
        "Owner Changed    :     0", "Group Changed    :     0", "Links Changed    :     0",
        "Caps Changed     :     0", "ACL Changed      :     0", "Ctime Changed    :     1",
        "Xattrs Changed   :     0", "Seal Errors      :     0", "No Strong Check  :     0"};
    // Has to come after record_all(), so that the records hold the old contents, and before the
    // data file is read for comparison below.
    spoil();
    // For each record come the lines of its differences and then its FAILED line, or one PASSED
    // line. The verdict stands between the last record and the summary, and summary_at() and the
    // tests that look one line before it depend on that order.
    std::vector<std::string> test_out = {
        "FILE SIZE CHANGE:C:\\EDIT.TXT", "CRC1 ERROR:      C:\\EDIT.TXT",
        "CRC2 ERROR:      C:\\EDIT.TXT", "CRC3 ERROR:      C:\\EDIT.TXT",
        "CRC4 ERROR:      C:\\EDIT.TXT", "DIGEST ERROR:    C:\\EDIT.TXT",
        "CTIME CHANGE:    C:\\EDIT.TXT", "FAILED:          C:\\EDIT.TXT",
        "DOS OPEN ERROR:  C:\\GONE.TXT", "FAILED:          C:\\GONE.TXT",
        "PASSED:          C:\\SAME.TXT", "PASSED:          C:\\SUB\\DEEP.TXT",
        "2 files failed CRC check."};
    test_out.insert(test_out.end(), summary_fail.begin(), summary_fail.end());
    // The statuses form a scale that the other tests use too: 0 when all is well or found, 1 for a
    // finding such as a failed check or a name without a record, 2 for a command line that is
    // refused, 3 for work that could not be done.
    const command_case cases[] = {
        {"test", {"--test"}, 1, test_out, {}},
        {"check a changed file",
         {"--check", "c:\\edit.txt"},
         1,
         {"Warning: The File Size Has Changed.", "Warning: CRC1 is different.",
          "Warning: CRC2 is different.", "Warning: CRC3 is different.",
          "Warning: CRC4 is different.", "Warning: The SHA-256 is different.",
          "Stored:   6db7d803e74f1ffa7d8f5adc0bf95b3e15bf4c8373fffadf546227cc6c6742cb",
          "Measured: 1f3dfeb98418806b69481c2a658fea3117ae3bf936d351a5188ab7bfc9a8d21f",
          "Warning: The Change Time Has Changed.",
          "Stored:", "Measured:", "C:\\EDIT.TXT DID NOT pass CRC check."},
         {}},
        {"check an unchanged file",
         {"--check", "C:\\SAME.TXT"},
         0,
         {"C:\\SAME.TXT PASSED CRC check."},
         {}},
        {"search, found", {"--search", "C:\\SAME.TXT"}, 0, {"FOUND: C:\\SAME.TXT"}, {}},
        {"search, not found", {"--search", "C:\\NONE.TXT"}, 1, {"DID NOT FIND: C:\\NONE.TXT"}, {}},
        {"compute",
         {"--compute", "C:\\SAME.TXT"},
         0,
         {"File: C:\\SAME.TXT  CRC is: fc52:f546"},
         {}},
        {"compute a missing file",
         {"--compute", "C:\\NONE.TXT"},
         3,
         {"FILE NOT FOUND: C:\\NONE.TXT"},
         {"sumwatch: File: C:\\NONE.TXT  Could not be found."}},
        {"list",
         {"--list"},
         0,
         {"C:\\EDIT.TXT", "C:\\GONE.TXT", "C:\\SAME.TXT", "C:\\SUB\\DEEP.TXT"},
         {}},
        {"a name the dialog refuses",
         {"--check", "C:\\SAME"},
         2,
         {},
         {"sumwatch: C:\\SAME No extension was specified."}},
        {"an unknown option",
         {"--frobnicate"},
         2,
         {},
         {"sumwatch: unknown option '--frobnicate'", "Try 'sumwatch --help'."}},
        {"a command without its name",
         {"--check"},
         2,
         {},
         {"sumwatch: --check needs a name", "Try 'sumwatch --help'."}},
        {"a data file that is not there",
         {"--test", "C:\\NO\\SUCH\\DIR\\CRC.DAT"},
         3,
         {},
         {"sumwatch: " + tree.root() + "/NO/SUCH/DIR/CRC.DAT: No such file or directory"}},
    };
    // Taken after the records were made and before the first case. Comparing with it after each
    // case, and not once at the end, names the command that wrote.
    const std::string before = data();
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = run(tree, c.arguments);
        // Change times differ from run to run: only their labels are compared.
        for (std::size_t i = 1; i + 1 < r.out.size(); ++i)
            if (r.out[i - 1] == "Warning: The Change Time Has Changed.") {
                // The two lines after the warning hold the stored and the measured change time.
                // Cutting both to their labels still proves that they are there and in this order.
                // The loop's bounds leave room for the line before and the line after, so short
                // outputs are not touched.
                r.out[i] = "Stored:";
                r.out[i + 1] = "Measured:";
            }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(data(), before);  // none of them writes
    }
}

// The tree is the same as for the full test, and --quick must come to the same verdict: the
// altered file, the removed file and one that passes are looked for by their lines, without fixing
// the whole report.
TEST_F(command_line_test, TheQuickCheckSeesTheChangedAndTheMissingFile) {
    record_all();
    spoil();
    const run_result r = run(tree, {"--quick"});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), 12u);
    // The size check before this stands for eleven counts and the verdict ahead of them, 12 lines
    // at the least. The verdict is then at summary - 1 and Files NOT Passed, the third count, at
    // summary + 2.
    const std::size_t summary = summary_at(r.out);
    EXPECT_EQ(r.out[summary - 1], "2 files failed CRC check.");
    EXPECT_EQ(r.out[summary + 2], "Files NOT Passed :     2");
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "FILE SIZE CHANGE:C:\\EDIT.TXT"), r.out.end());
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "DOS OPEN ERROR:  C:\\GONE.TXT"), r.out.end());
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "PASSED:          C:\\SAME.TXT"), r.out.end());
}

// The steps build on each other: three files added without their subdirectory, the rest listed as
// new, the deep one added, one deleted, and the same one deleted again. Moving a step changes what
// the later ones must print.
TEST_F(command_line_test, AddingDeletingAndNewFilesChangeTheDataFileAsTheMenuDoes) {
    EXPECT_EQ(run(tree, {"--add-dir", "C:\\*.TXT"}).out,
              strings({"ADDED:   C:\\EDIT.TXT", "ADDED:   C:\\GONE.TXT", "ADDED:   C:\\SAME.TXT"}));
    // The mask *.* covers the data file, its companion and the extension file too. They have no
    // records of their own, so --new lists them beside the one text file that --add-dir left out,
    // and the status is 1.
    const run_result fresh = run(tree, {"--new", "C:\\*.*"});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.out, strings({"NEW:      C:\\CRC.DAT", "NEW:      C:\\CRC.SUM",
                                  "NEW:      C:\\CRC.SXT", "NEW:      C:\\SUB\\DEEP.TXT"}));
    const run_result one = run(tree, {"--add-file", "C:\\SUB\\DEEP.TXT"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, strings({"ADDED: C:\\SUB\\DEEP.TXT"}));
    EXPECT_EQ(run(tree, {"--delete", "C:\\GONE.TXT"}).out, strings({"DELETED: C:\\GONE.TXT"}));
    // The record is already gone, so this is work that could not be done: status 3 and a message
    // on standard error, unlike --search, which answers 1 for a name it does not find.
    const run_result again = run(tree, {"--delete", "C:\\GONE.TXT"});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.err, strings({"sumwatch: C:\\GONE.TXT Error: Record in the CRC file was not "
                                  "found."}));
    EXPECT_EQ(test_support::live_names(data()),
              strings({"C:\\EDIT.TXT", "C:\\SAME.TXT", "C:\\SUB\\DEEP.TXT"}));
    EXPECT_EQ(run(tree, {"--new", "C:\\SUB\\*.*"}).status, 0);  // nothing new there
}

TEST_F(command_line_test, NewOpensTheDataFileOnceForTheWholeWalk) {
    // 300 files in three directories, every other one recorded: --new tells
    // the 150 others with the data file opened once for the run (and once
    // more for the look at whether it is a CRC data file), not once a name.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    std::string bytes;
    std::vector<std::string> expected;
    // i % 3 picks the directory and i % 2 decides whether the file gets a record. File 0 is F1000
    // in D0 with a record, file 1 is F1001 in D1 and expected as new, file 3 is F1003 in D0 and
    // expected as new. A directory is made on its first use, before the file in it.
    for (int i = 0; i < 300; ++i) {
        const std::string dir = "N/D" + std::to_string(i % 3);
        if (i == 0) tree.mkdir("N");
        if (i < 3) tree.mkdir(dir);
        const std::string name = "F" + std::to_string(1000 + i);
        tree.write(dir + "/" + name, "x");
        const std::string dos = "C:\\N\\D" + std::to_string(i % 3) + "\\" + name;
        if (i % 2 == 0) {
            bytes += test_support::sound_record(dos);
        } else {
            expected.push_back("NEW:      " + dos);
        }
    }
    tree.write("CRC.DAT", bytes);
    // The loop above goes round the directories, so F1001 in D1 comes before F1003 in D0, while
    // the walk finishes one directory before the next. Sorting works because the numbers all have
    // four digits, which makes text order and number order the same.
    std::sort(expected.begin(), expected.end());
    const run_result listed = run(tree, {"--new", "C:\\N\\*.*"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, expected);
    // Counts the opens of this one path, since -P limits strace to it. The command is given as
    // text for a shell, so the mask carries its own quotes.
    const test_support::counted_run counted = test_support::count_syscalls(
        tree.root(), "", "--new 'C:\\N\\*.*'", "-e trace=open,openat -P " + tree.host("CRC.DAT"));
    EXPECT_EQ(counted.status, 1);
    // Two is the bound for the whole run, however many names it looks up. A look-up that opened
    // the file itself would add one for each of the 300 names. The lower bound after it is needed
    // because a filter that matched nothing would count 0 and pass.
    EXPECT_LE(counted.of("openat") + counted.of("open"), 2);
    EXPECT_GE(counted.of("openat") + counted.of("open"), 1);  // strace saw the data file's
    EXPECT_EQ(data(), bytes);
}

TEST_F(command_line_test, AddingOpensTheDataFileOnceForEachHoldOfItsLock) {
    // 300 files, every other one recorded: M works on the descriptor of the
    // lock it holds, where each look-up and each write opened the data file
    // again (600 opens and more), and keeps its companion open with it (one
    // open a record before). The lock is let go and taken again at each
    // durable point, at most every 100 ms, with an open of each file: on the
    // slowest machine, far fewer than 150 of those.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    // The 150 even numbers get records here, made without measuring the files, so the run below
    // has 150 records to update and 150 to add.
    std::string bytes;
    tree.mkdir("M");
    for (int i = 0; i < 300; ++i) {
        const std::string name = "F" + std::to_string(1000 + i);
        tree.write("M/" + name, "x");
        if (i % 2 == 0) bytes += test_support::sound_record("C:\\M\\" + name);
    }
    tree.write("CRC.DAT", bytes);
    // Both files are named in the filter, so the count is the sum of the opens of the data file
    // and of its companion.
    const test_support::counted_run counted = test_support::count_syscalls(
        tree.root(), "", "--add 'C:\\M\\*.*'",
        "-e trace=open,openat -P " + tree.host("CRC.DAT") + " -P " + tree.host("CRC.SUM"));
    EXPECT_EQ(counted.status, 0);
    EXPECT_GE(counted.of("openat") + counted.of("open"), 1);  // strace saw the data file's
    EXPECT_LT(counted.of("openat") + counted.of("open"), 300);
    // 150 records were there and 150 had none. A run that lost track of its own additions would
    // leave doubles and give more than 300, and one that passed over a file would give fewer.
    EXPECT_EQ(test_support::live_names(data()).size(), 300u);
    // The walk looks at each entry from its directory's descriptor (300 of
    // these); whether each file is still there is one look at it, never one
    // at its directory too (300 more before).
    const test_support::counted_run again = test_support::count_syscalls(
        tree.root(), "", "--add 'C:\\M\\*.*'", "-e trace=stat,newfstatat -P " + tree.host("M"));
    EXPECT_EQ(again.status, 0);
    // One look at each of 300 entries gives about 300 calls, a second look at the directory would
    // bring it to about 600. The bound of 450 lies halfway, which leaves room for the run's other
    // calls and still tells the two apart.
    EXPECT_LT(again.of("stat") + again.of("newfstatat"), 450);
    // Every file has its one record, as in a run that opened the file each time.
    EXPECT_EQ(run(tree, {"--test"}).status, 0);
}

TEST_F(command_line_test, AddingWritesItsNewRecordsAndEntriesTogetherAtEachDurablePoint) {
    // 300 new files: their records and companion entries are appended in
    // memory and written in one piece to each file at each durable point
    // (one fdatasync of each), at most every 100 ms; the data file is
    // stamped and looked at there too, not after each record. Before, each
    // record was 2 writes, a stamp and 2 looks. Counted against the
    // durable points the run made, however slow the machine.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    tree.mkdir("M");
    for (int i = 0; i < 300; ++i) tree.write("M/F" + std::to_string(1000 + i), "x");
    const test_support::counted_run counted = test_support::count_syscalls(
        tree.root(), "", "--add 'C:\\M\\*.*'",
        "-e trace=write,pwrite64,utimensat,fstat,newfstatat,lseek,fdatasync -P " +
            tree.host("CRC.DAT") + " -P " + tree.host("CRC.SUM"));
    EXPECT_EQ(counted.status, 0);
    // The measure for the bounds that follow. Each durable point syncs the data file and its
    // companion, so a run with 3 such points has 6 syncs and may make 6 writes and 3 stamps,
    // whether it took one second or ten.
    const long flushes = counted.of("fdatasync");  // two a durable point
    const long writes = counted.of("write") + counted.of("pwrite64");
    EXPECT_GE(flushes, 2);  // strace saw them
    EXPECT_LE(writes, flushes);
    // Half the syncs, because the data file is stamped and its companion is not: one stamp for
    // each pair of syncs.
    EXPECT_LE(counted.of("utimensat"), flushes / 2);
    EXPECT_LE(counted.of("fstat") + counted.of("newfstatat"), 10 * flushes + 40);
    // The writes name their own offsets, so the file position plays no part. A call counted here
    // would mean that some path went back to seeking and then writing.
    EXPECT_EQ(counted.of("lseek"), 0);
    // 600 would be two syncs for each of the 300 records, the state in which nothing is gathered.
    // The other bounds grow with the syncs, so without this one they would all hold for such a run
    // as well.
    EXPECT_LT(flushes, 600);  // fewer than a record's each
    EXPECT_EQ(test_support::live_names(data()).size(), 300u);
    EXPECT_EQ(run(tree, {"--test"}).status, 0);
}

TEST_F(command_line_test, OneFileHasOneRecordHoweverItsNameIsTyped) {
    // The working directory (the tree's root) is outside every mapped drive,
    // so C:'s current directory is its root, and ".." there stays there.
    tree.mkdir("c");
    tree.mkdir("c/etc");
    tree.write("c/etc/hostname", "box");
    tree.write("c/etc/hosts", "127.0.0.1");
    tree.mkdir("c/work");
    tree.write("c/work/a.txt", "a");
    tree.mkdir("d");
    // Given to run() as environment, where the assignment of C: comes after run()'s own and
    // replaces it. C: is then the subdirectory c, and D: is a place outside it for the data file.
    const std::string drives = "SUMWATCH_DRIVE_C=" + shell_quoted(tree.host("c")) +
                               " SUMWATCH_DRIVE_D=" + shell_quoted(tree.host("d"));
    struct typed_case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> out;
    };
    // The cases run in order on one data file. The first adds both names, the next three spell one
    // of them in other ways and must find the same record, the fifth deletes it, the sixth no
    // longer finds it, and the last lists it as new again.
    const typed_case cases[] = {
        {{"--add", "C:..\\ETC\\HOST*.*"},
         0,
         {"ADDING:   C:\\ETC\\HOSTNAME", "ADDING:   C:\\ETC\\HOSTS"}},
        {{"--add-file", "C:/ETC/HOSTNAME."}, 0, {"UPDATED: C:\\ETC\\HOSTNAME"}},
        {{"--add-file", "C:..\\ETC\\HOSTNAME."}, 0, {"UPDATED: C:\\ETC\\HOSTNAME"}},
        {{"--search", "C:/ETC/HOSTNAME."}, 0, {"FOUND: C:\\ETC\\HOSTNAME"}},
        {{"--delete", "c:/etc/./hostname."}, 0, {"DELETED: C:\\ETC\\HOSTNAME"}},
        {{"--search", "C:\\ETC\\HOSTNAME."}, 1, {"DID NOT FIND: C:\\ETC\\HOSTNAME"}},
        {{"--new", "C:.\\*.*"}, 1, {"NEW:      C:\\ETC\\HOSTNAME", "NEW:      C:\\WORK\\A.TXT"}},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        // The data file lies on D:, so that --new over the whole of C: does not list it among the
        // new files.
        arguments.push_back("D:\\X.DAT");
        const run_result r = run(tree, arguments, drives);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
    // All spellings led to one record, and that one was deleted. A spelling that had made a record
    // of its own would show up here as a further name.
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "d/X.DAT")),
              strings({"C:\\ETC\\HOSTS"}));
}

TEST_F(command_line_test, JsonLinesGiveEachFileItsOutcomeAndTheStoredAndMeasuredValues) {
    record_all();
    spoil();
    const run_result r = run(tree, {"--test", "--json"});
    EXPECT_EQ(r.status, 1);
    // Four records and the closing summary, one object to a line. The records come in the order of
    // their names, so index 1 is the removed file and index 4 the summary.
    ASSERT_EQ(r.out.size(), 5u);
    std::vector<nlohmann::json> objects;
    for (const std::string& line : r.out) objects.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(objects[0]["name"], "C:\\EDIT.TXT");
    EXPECT_EQ(objects[0]["outcome"], "failed");
    // Stored and measured values are text as the record holds it, so the size is padded to nine
    // digits: 6 bytes read "000000006". A reader that wants numbers has to convert them.
    EXPECT_EQ(objects[0]["differences"]["size"]["stored"], "000000006");
    EXPECT_EQ(objects[0]["differences"]["size"]["measured"], "000000007");
    EXPECT_TRUE(objects[0]["differences"].contains("crc1"));
    EXPECT_FALSE(objects[0]["differences"].contains("date"));
    EXPECT_EQ(objects[1]["name"], "C:\\GONE.TXT");
    EXPECT_EQ(objects[1]["differences"]["open_error"], true);
    EXPECT_EQ(objects[2]["outcome"], "passed");
    EXPECT_FALSE(objects[2].contains("differences"));
    EXPECT_EQ(objects[4]["summary"]["checked"], 4);
    EXPECT_EQ(objects[4]["summary"]["not_passed"], 2);
    EXPECT_EQ(objects[4]["summary"]["not_found"], 1);
    EXPECT_EQ(objects[4]["summary"]["size"], 1);
    // The same shape holds for a command about one name: its object first, then a summary. --json
    // stands before the command here and after it above, and both orders are taken.
    const run_result search = run(tree, {"--json", "--search", "C:\\SAME.TXT"});
    ASSERT_EQ(search.out.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(search.out[0])["outcome"], "found");
    EXPECT_EQ(nlohmann::json::parse(search.out[1])["summary"]["files"], 1);
}

TEST_F(command_line_test, AnEntryErrorIsToldAsSuchInTheJson) {
    record_all();
    // A second live record of one name, as a crash between the two writes
    // of a replacement leaves it.
    const std::string records = data();
    // 117 bytes is one record, so the first record now stands in the file twice, both copies live
    // and both with the same name.
    tree.write("CRC.DAT", records + records.substr(0, 117));
    const run_result r = run(tree, {"--test", "--json"});
    EXPECT_EQ(r.status, 1);
    int entry_errors = 0;
    for (const std::string& line : r.out) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (!object.contains("differences")) continue;
        EXPECT_EQ(object["outcome"], "failed");
        // The whole object is compared, so entry_error must stand alone: the file itself is
        // unchanged, and a difference in size or checksum would mean that the surplus record was
        // measured as a file.
        EXPECT_EQ(object["differences"], nlohmann::json({{"entry_error", true}}));
        ++entry_errors;
    }
    // Two records share the name and one of them is told. The other is checked as usual and
    // passes, so its object has no differences and the loop goes past it.
    EXPECT_EQ(entry_errors, 1);
}

TEST_F(command_line_test, VersionIsTheBuildsOwn) {
    const run_result r = run(tree, {"--version"});
    EXPECT_EQ(r.status, 0);
    // The macro is a string literal, and the compiler joins it to the one before it. The test is
    // built with the same header as the version it expects.
    EXPECT_EQ(r.out, strings({"sumwatch " SUMWATCH_VERSION}));
}

// These options must answer before a data file is looked for. The tree has none yet, so anything
// the program created on the way would be found by the checks after the loop.
TEST_F(command_line_test, HelpAndVersionTouchNothing) {
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        const run_result r = run(tree, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.out.empty());
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_FALSE(tree.exists("CRC.DAT"));
    // An option that was taken for a data file's name would have created a file called --help in
    // the working directory, which is the tree's root.
    EXPECT_FALSE(tree.exists("--help"));
}

// An 80-column terminal wraps a line of 80 characters before its newline.
TEST_F(command_line_test, EveryLineOfTheHelpFitsAnEightyColumnTerminal) {
    const run_result r = run(tree, {"--help"});
    ASSERT_EQ(r.status, 0);
    for (const std::string& line : r.out) {
        SCOPED_TRACE(line);
        // 79 and not 80, for the reason given above. The length is counted in bytes, which for
        // ASCII text is the number of columns.
        EXPECT_LE(line.size(), 79u);
    }
}

// Follows a file name that holds ESC and BEL through --add and --list. With a UTF-8 locale the
// bytes are shown as the glyphs code page 437 has for them, without a locale as plain ASCII, and
// in neither case as themselves.
TEST_F(command_line_test, ANameWithControlBytesReachesNoStreamRaw) {
    tree.write("x\x1b]0;PWNED\x07.txt", "x");
    EXPECT_EQ(run(tree, {"--add", "C:\\*.TXT"}).status, 0);
    const run_result r = run(tree, {"--list"}, "LANG=C.UTF-8");
    bool found = false;
    for (const std::string& line : r.out) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        EXPECT_EQ(line.find('\x07'), std::string::npos);
        if (line.find("PWNED") != std::string::npos) {
            // The name as the DOS side has it, in upper case, with U+2190 in place of ESC and
            // U+2022 in place of BEL. The comparison of the whole line also shows that no other
            // byte of the name was altered.
            EXPECT_EQ(line, "C:\\X\u2190]0;PWNED\u2022.TXT");
            found = true;
        }
    }
    // Without this check the loop would pass for a listing that left the file out altogether.
    EXPECT_TRUE(found);
    const run_result plain = run(tree, {"--list"});  // no locale at all: ASCII
    for (const std::string& line : plain.out)
        for (unsigned char c : line) EXPECT_LT(c, 0x80);
}

TEST_F(command_line_test, TheFullScreenTestAndTheCommandLineTestGiveTheSameLines) {
    // Few enough lines that the verdict's box, from row 10 on, hides one.
    record_all();
    // Two records remain, the changed file and one that passes. The full set would give more
    // lines, and the comparison with the screen below depends on how many rows the report takes.
    ASSERT_EQ(run(tree, {"--delete", "C:\\GONE.TXT"}).status, 0);
    ASSERT_EQ(run(tree, {"--delete", "C:\\SUB\\DEEP.TXT"}).status, 0);
    spoil();
    const run_result r = run(tree, {"--test"});
    ASSERT_GT(r.out.size(), 12u);
    // No verdict, no summary.
    const std::vector<std::string> lines(
        r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(summary_at(r.out) - 1));
    // Eight for the changed file, which are size, four CRCs, digest, change time and FAILED, and
    // one PASSED line. The cut at summary_at() - 1 has taken off the verdict, which the screen
    // shows in a box and not among these lines.
    ASSERT_EQ(lines.size(), 9u);  // DIGEST ERROR and CTIME CHANGE for the changed file
    // From here the menu's own function runs inside the test, on a simulated screen, over the same
    // tree and data file as the command line run above.
    test_support::session s;
    s.prepare_program_screen();
    test_support::use_data_file("C:\\CRC.DAT");
    // The program stops for a key at several points. Answering each idle wait with a space carries
    // it to its end without a script of keys, and the screen at each wait is kept for the checks
    // below.
    s.console.on_idle_wait([] { return ' '; });
    batch::test_all_files(test_support::program());
    // The work window as it stood under the verdict, the wait before the
    // summary's two boxes (the eleven counts, then the strong ones not zero).
    const auto& waits = s.waits();
    ASSERT_GE(waits.size(), 3u);
    // Counted from the end, because the number of waits before the verdict is not what this test
    // is about: the last two waits belong to the summary's boxes, so the third from the end is the
    // verdict's.
    const auto& verdict = waits[waits.size() - 3].cells;
    EXPECT_EQ(test_support::message_in(verdict), "1 file failed CRC check.");
    // All but the last, which the verdict's box (from row 10 on) covers.
    EXPECT_EQ(test_support::work_lines(verdict),
              std::vector<std::string>(lines.begin(), lines.end() - 1));
    // Index 9 follows the nine lines counted above, so the command line puts the same verdict in
    // the place where the screen opens its box.
    EXPECT_EQ(r.out[9], "1 file failed CRC check.");
}

TEST_F(command_line_test, AClosedStandardStreamNeverBecomesTheDataFile) {
    record_all();
    const std::string out = tree.root() + ".out";
    struct closed_case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<int> closed;
        int status;
    };
    // A new descriptor takes the lowest free number. With 2 closed at the start, the data file
    // could become descriptor 2, and a message for standard error would land in the records. The
    // same holds for 1 and the report. Each case expects the ordinary status, as if the streams
    // had been open.
    const closed_case cases[] = {
        // The error message would go into the records, the PASSED lines after them.
        {"an error message with standard error closed", {"--add-file", "C:\\SUB."}, {2}, 3},
        {"the report with standard output closed", {"--test"}, {1}, 0},
        {"all three closed", {"--test"}, {0, 1, 2}, 0},
        {"all three closed, an error", {"--add-file", "C:\\SUB."}, {0, 1, 2}, 3},
    };
    const std::string before = data();
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the records back before each case, so a case that damaged them does not carry its
        // damage into the next.
        tree.write("CRC.DAT", before);
        // start() and not run(), because run() opens both output streams for the program and this
        // test needs them closed.
        const pid_t pid = start(tree, c.arguments, c.closed, out);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_status_of(pid), c.status);
        EXPECT_EQ(data(), before);
        // Equal records are checked above; this run shows that the data file is still usable as a
        // whole, with all four files checked and passed.
        const run_result check = run(tree, {"--test"});
        EXPECT_EQ(check.status, 0);
        ASSERT_GE(check.out.size(), 12u);
        EXPECT_EQ(check.out[summary_at(check.out)], "Files Checked    :     4");
    }
    std::remove(out.c_str());
}

TEST_F(command_line_test, TheLockWaitNoticeWithStandardErrorClosedLeavesTheDataFileAlone) {
    record_all();
    const std::string before = data();
    // The lock belongs to this open of the file, so the program's own open has to wait for it.
    // Close-on-exec keeps the descriptor out of the child: inherited, it would be counted among
    // the child's descriptors on the file and would still hold the lock's open file after the
    // close here.
    const int holder = ::open(tree.host("CRC.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string out = tree.root() + ".out";
    const pid_t pid = start(tree, {"--test"}, {2}, out);
    ASSERT_GT(pid, 0);
    // It has the data file open once it waits for the lock, which is held here.
    std::vector<int> held;
    // Looks every 5 ms until the program has the data file open. waitpid with WNOHANG returns 0 as
    // long as the program runs, so if it ends early the loop ends too and the size check after it
    // fails, instead of waiting for ever.
    while ((held = descriptors_on(pid, tree.host("CRC.DAT"))).empty() &&
           waitpid(pid, nullptr, WNOHANG) == 0)
        usleep(5000);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GT(held[0], 2);  // so its notice, on standard error, goes to /dev/null
    // Releasing the lock lets the waiting program go on. This has to come before the wait for its
    // exit, which would otherwise never return.
    flock(holder, LOCK_UN);
    ::close(holder);
    EXPECT_EQ(exit_status_of(pid), 0);
    EXPECT_EQ(data(), before);
    const std::vector<std::string> report = lines_of(out);
    ASSERT_GE(report.size(), 12u);
    EXPECT_EQ(report[summary_at(report)], "Files Checked    :     4");
    std::remove(out.c_str());
}

// Seven reading commands are run against four kinds of unusable data file. Each must give status
// 3, no output and one line, and leave nothing behind; a writing command on the first of these
// names must then create it and work with it.
TEST_F(command_line_test, AReadingCommandNamesAMissingDataFileAndNeverCreatesIt) {
    struct missing_case {
        const char* data_file;
        std::string said;  // after "sumwatch: "
    };
    // The messages show how a name is turned into a host path: a part that exists is spelled as
    // the host has it, so SAME.TXT becomes same.txt, and a part that does not exist stays as it
    // was typed. With no directory for the drive there is no host path, and the DOS name is shown.
    const missing_case files[] = {
        {"C:\\MISSING.DAT", tree.root() + "/MISSING.DAT: No such file or directory"},
        {"c:\\no\\such\\crc.dat", tree.root() + "/no/such/crc.dat: No such file or directory"},
        {"C:\\SAME.TXT\\CRC.DAT", tree.root() + "/same.txt/CRC.DAT: Not a directory"},
        {"q:\\crc.dat", "q:\\crc.dat: no directory is mapped as drive Q: (SUMWATCH_DRIVE_Q)"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"--test"},
        {"--quick"},
        {"--list"},
        {"--check", "C:\\SAME.TXT"},
        {"--search", "C:\\SAME.TXT"},
        {"--new", "C:\\*.*"},
        {"--json", "--test"},
    };
    for (const missing_case& f : files) {
        // Taken by value, because the data file is added to the end of the list, and the same
        // command is used again for the next kind of data file.
        for (std::vector<std::string> arguments : commands) {
            SCOPED_TRACE(std::string(f.data_file) + " " + arguments[0]);
            arguments.push_back(f.data_file);
            const run_result r = run(tree, arguments);
            EXPECT_EQ(r.status, 3);
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.err, std::vector<std::string>{"sumwatch: " + f.said});
        }
    }
    EXPECT_FALSE(tree.exists("MISSING.DAT"));
    EXPECT_FALSE(tree.exists("no"));
    // A command that writes makes the data file, as the menu's commands do.
    const run_result added = run(tree, {"--add-file", "C:\\SAME.TXT", "C:\\MISSING.DAT"});
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "MISSING.DAT")),
              strings({"C:\\SAME.TXT"}));
    const run_result tested = run(tree, {"--test", "C:\\MISSING.DAT"});
    EXPECT_EQ(tested.status, 0);
    ASSERT_FALSE(tested.out.empty());
    EXPECT_EQ(tested.out[0], "PASSED:          C:\\SAME.TXT");
}

// Separates a place that cannot be walked from a walk that found nothing. A directory or drive
// that is not there is status 3 with the host's reason, a mask without a match is status 1, and in
// both cases the data file stays byte for byte as it was.
TEST_F(command_line_test, AMaskOverNothingSaysWhyAndEndsWithItsStatus) {
    record_all();
    const std::string before = data();
    struct mask_case {
        const char* mask;
        int status;
        std::string said;  // after "sumwatch: "
    };
    const mask_case masks[] = {
        {"C:\\NO\\SUCH\\*.*", 3, tree.root() + "/NO/SUCH: No such file or directory"},
        {"C:\\SAME.TXT\\*.*", 3, tree.root() + "/same.txt: Not a directory"},
        {"Q:\\*.*", 3, "Q:\\*.*: no directory is mapped as drive Q: (SUMWATCH_DRIVE_Q)"},
        {"C:\\*.XYZ", 1, "C:\\*.XYZ: no file matches the mask"},
        {"C:\\SUB\\NONE*.TXT", 1, "C:\\SUB\\NONE*.TXT: no file matches the mask"},
    };
    // The three commands that walk a mask have to agree on both the status and the words, so all
    // five masks go through each of them.
    for (const char* command : {"--add", "--add-dir", "--new"}) {
        for (const mask_case& m : masks) {
            SCOPED_TRACE(std::string(command) + " " + m.mask);
            const run_result r = run(tree, {command, m.mask});
            EXPECT_EQ(r.status, m.status);
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.err, std::vector<std::string>{"sumwatch: " + m.said});
            EXPECT_EQ(data(), before);
        }
    }
    // A mask that matches only files with records has matched: nothing new, all well.
    const run_result nothing_new = run(tree, {"--new", "C:\\SUB\\*.*"});
    EXPECT_EQ(nothing_new.status, 0);
    EXPECT_TRUE(nothing_new.out.empty());
    EXPECT_TRUE(nothing_new.err.empty());
}

TEST_F(command_line_test, OnTheScreenAMaskOverNothingKeepsItsEmptyWorkWindow) {
    // The functions behind the menu's three mask commands. They have one signature, so the same
    // script of keys serves for all of them.
    for (void (*command)(batch::program_state&) :
         {batch::add_files_recursive, batch::add_files_in_directory, batch::list_new_files}) {
        for (const char* mask : {"C:\\NO\\SUCH\\*.*", "Q:\\*.*", "C:\\*.XYZ"}) {
            SCOPED_TRACE(mask);
            test_support::session s;
            s.prepare_program_screen();
            test_support::use_data_file("C:\\CRC.DAT");
            // Types the mask and then character 13, the carriage return that ends the entry.
            s.type(mask, {13});
            s.console.on_idle_wait([] { return ' '; });
            command(test_support::program());
            EXPECT_TRUE(s.messages().empty());
            ASSERT_FALSE(s.waits().empty());
            // The screen at the last wait shows that the command came to its end with an empty
            // work window. The check that there was a wait at all comes first, since back() on an
            // empty list is undefined.
            EXPECT_TRUE(test_support::work_lines(s.waits().back().cells).empty());
        }
    }
}

TEST_F(command_line_test, NewFilesAndEntriesItCannotRecordMakeNewExitWithOne) {
    record_all();
    tree.mkdir("odd");
    tree.write("odd/twin.txt", "a");
    tree.write("odd/TWIN.TXT", "b");
    // Past the 440 characters a record's name may have.
    tree.mkdir("odd/" + std::string(250, 'x'));
    // As a DOS name this is 7 characters for C:\ODD\, then 250, a backslash, 200 and 4 for the
    // extension: 462, which is over the 440. The host takes it, because each single part stays
    // below 255 bytes.
    const std::string long_name =
        "odd/" + std::string(250, 'x') + "/" + std::string(200, 'x') + ".txt";
    tree.write(long_name, "c");
    const std::string long_dos =
        "C:\\ODD\\" + std::string(250, 'X') + "\\" + std::string(200, 'X') + ".TXT";
    // In the order of their upper-cased names.
    // Twins are new by their exact host names.
    const std::vector<std::string> passed_over = {"NEW:      C:\\ODD\\|5457494E2E545854",
                                                  "NEW:      C:\\ODD\\|7477696E2E747874",
                                                  "LONG:     " + long_dos};
    // A twin's last step is a bar and the bytes of its host name in hexadecimal: TWIN.TXT is 54 57
    // 49 4E 2E 54 58 54. The spelling in capitals comes first, since 54 sorts before the 74 that
    // begins the other.
    const run_result nothing_new = run(tree, {"--new", "C:\\ODD\\*.*"});
    EXPECT_EQ(nothing_new.status, 1);
    EXPECT_EQ(nothing_new.out, passed_over);
    const run_result json = run(tree, {"--json", "--new", "C:\\ODD\\*.*"});
    EXPECT_EQ(json.status, 1);
    // One object for each of the three entries and the summary. The entry that is too long has an
    // outcome of its own, so a reader can tell it from a new file.
    ASSERT_EQ(json.out.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(json.out[i]);
        EXPECT_EQ(nlohmann::json::parse(json.out[i])["command"], "new");
    }
    EXPECT_EQ(nlohmann::json::parse(json.out[0])["outcome"], "new");
    EXPECT_EQ(nlohmann::json::parse(json.out[0])["path"], tree.root() + "/odd/TWIN.TXT");
    EXPECT_EQ(nlohmann::json::parse(json.out[2])["outcome"], "too long");
    tree.write("odd/fresh.txt", "new");
    const run_result one_new = run(tree, {"--new", "C:\\ODD\\*.*"});
    EXPECT_EQ(one_new.status, 1);
    EXPECT_NE(std::find(one_new.out.begin(), one_new.out.end(), "NEW:      C:\\ODD\\FRESH.TXT"),
              one_new.out.end());
    // M over the same cannot record them: that stays a failure of M.
    tree.write("odd/fresh.txt", "recorded");
    EXPECT_EQ(run(tree, {"--add", "C:\\ODD\\*.*"}).status, 1);
}

TEST_F(command_line_test, ALinkThatIsNeverFollowedIsToldNotAnErrorThatStoppedTheRun) {
    // A user's link in a sticky directory all may write, to root's file.
    test_support::user_ids user{};
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    // The records are made before the link exists, so the shared directory holds nothing but the
    // link when it is walked.
    record_all();
    tree.mkdir("shared");
    tree.write("pin.txt", "12345678901");
    chmod(tree.host("pin.txt").c_str(), 0600);
    const std::string link = tree.host("shared/l.txt");
    ASSERT_EQ(symlink(tree.host("pin.txt").c_str(), link.c_str()), 0);
    // lchown changes the link itself. chown would follow it and hand root's pin.txt to the user,
    // and the link would still be root's, which is not the case under test.
    ASSERT_EQ(lchown(link.c_str(), user.uid, user.gid), 0);
    chmod(tree.host("shared").c_str(), 01777);
    const run_result added = run(tree, {"--add", "C:\\SHARED\\*.*"});
    EXPECT_EQ(added.out, strings({"LINK:     C:\\SHARED\\L.TXT"}));
    EXPECT_EQ(added.status, 1);  // M could not record it
    const run_result fresh = run(tree, {"--new", "C:\\SHARED\\*.*"});
    EXPECT_EQ(fresh.out, strings({"LINK:     C:\\SHARED\\L.TXT"}));
    EXPECT_EQ(fresh.status, 0);  // passed over: not a new file
}

// /dev/full takes the open and refuses each write for want of space. The tree is sound, so these
// commands would otherwise end with 0, and status 3 can come from the failed output alone. --help
// is among them, because it writes without a data file.
TEST_F(command_line_test, AReportThatCannotBeWrittenEndsWithWriteErrorAndThree) {
    record_all();
    const std::vector<std::vector<std::string>> commands = {
        {"--test"}, {"--json", "--test"}, {"--list"}, {"--search", "C:\\SAME.TXT"}, {"--help"},
    };
    for (const std::vector<std::string>& arguments : commands) {
        SCOPED_TRACE(arguments.back());
        const run_result r = run(tree, arguments, "", "/dev/full");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, strings({"sumwatch: write error: No space left on device"}));
    }
}

TEST_F(command_line_test, NewMarksEveryLineItWritesAsNewAndAFileItCannotLookAtIsAFinding) {
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    record_all();
    tree.mkdir("secret");
    tree.write("secret/f.txt", "f");
    ASSERT_EQ(symlink("secret/f.txt", tree.host("link.txt").c_str()), 0);
    // The user who runs the program must not get into this directory. When the test is root, mode
    // 0700 is enough, as the directory is root's; when the test already is an ordinary user, that
    // user owns it, and only mode 0000 shuts it out.
    chmod(tree.host("secret").c_str(), geteuid() == 0 ? 0700 : 0000);
    chmod(tree.root().c_str(), 0777);
    chmod(tree.host("CRC.DAT").c_str(), 0644);
    const std::string binary = test_support::program_for(user, program);
    // The lambda runs as the other user and turns everything it saw into one text. The comparison
    // is made outside, so a mismatch is reported by the test itself. Summary lines are left out,
    // as this test is about the lines for single entries.
    const std::string seen = test_support::run_as(user, [this, &binary] {
        const run_result r = run(tree, {"--json", "--new", "C:\\*.TXT"}, "", "", binary);
        std::string out = std::to_string(r.status) + "\n";
        for (const std::string& line : r.out) {
            const nlohmann::json object = nlohmann::json::parse(line);
            if (object.contains("summary")) continue;
            out += object["command"].get<std::string>() + " " +
                   object["outcome"].get<std::string>() + " " + object["name"].get<std::string>() +
                   "\n";
        }
        return out;
    });
    // The link may lead to a new file: that is a finding; the directory is only named.
    EXPECT_EQ(seen, "1\nnew error C:\\LINK.TXT\nnew unreadable C:\\SECRET\\\n");
}

TEST_F(command_line_test, DotFilesAreOrdinaryNamesThatEveryCommandReaches) {
    // The files an intruder plants or edits first.
    tree.mkdir("c");
    tree.mkdir("c/root");
    tree.mkdir("c/root/.ssh");
    tree.write("c/root/.ssh/authorized_keys", "ssh-ed25519 AAAA admin");
    tree.mkdir("c/etc");
    tree.mkdir("c/etc/skel");
    tree.write("c/etc/skel/.bashrc", "PS1='$ '");
    tree.write("c/etc/skel/.profile", ". ~/.bashrc");
    for (const char* f :
         {"c/root/.ssh/authorized_keys", "c/etc/skel/.bashrc", "c/etc/skel/.profile"})
        tree.set_time(f, 2024, 5, 6, 7, 8, 10);
    tree.mkdir("d");
    // C: is a small system tree of dot files, and D: holds the data file, so the walks over C: do
    // not come upon it.
    const std::string drives = "SUMWATCH_DRIVE_C=" + shell_quoted(tree.host("c")) +
                               " SUMWATCH_DRIVE_D=" + shell_quoted(tree.host("d"));
    struct typed_case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> out, err;
    };
    // One data file serves all the cases in turn, so their order counts: the first adds three
    // records, later forms must say UPDATED or FOUND, .profile is deleted and added again, and the
    // last finds nothing new. A form that led to a different name would say ADDED.
    const typed_case cases[] = {
        {{"--add", "C:\\*.*"},
         0,
         {"ADDING:   C:\\ETC\\SKEL\\.BASHRC", "ADDING:   C:\\ETC\\SKEL\\.PROFILE",
          "ADDING:   C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"},
         {}},
        {{"--add-dir", "C:\\ETC\\SKEL\\*.*"},
         0,
         {"UPDATED: C:\\ETC\\SKEL\\.BASHRC", "UPDATED: C:\\ETC\\SKEL\\.PROFILE"},
         {}},
        {{"--add-dir", "C:\\ETC\\SKEL\\.BASHRC."}, 0, {"UPDATED: C:\\ETC\\SKEL\\.BASHRC"}, {}},
        {{"--add", "C:\\ROOT\\*."}, 0, {"UPDATING: C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"}, {}},
        {{"--add-file", "C:\\ETC\\SKEL\\.BASHRC."}, 0, {"UPDATED: C:\\ETC\\SKEL\\.BASHRC"}, {}},
        {{"--add-file", "c:/etc/skel/.bashrc."}, 0, {"UPDATED: C:\\ETC\\SKEL\\.BASHRC"}, {}},
        {{"--check", "C:\\ROOT\\.SSH.\\AUTHORIZED_KEYS."},
         0,
         {"C:\\ROOT\\.SSH\\AUTHORIZED_KEYS PASSED CRC check."},
         {}},
        {{"--search", "C:\\ETC\\..\\ROOT\\.\\.SSH\\AUTHORIZED_KEYS."},
         0,
         {"FOUND: C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"},
         {}},
        {{"--search", "C:ROOT\\.SSH\\AUTHORIZED_KEYS."},
         0,
         {"FOUND: C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"},
         {}},
        {{"--compute", "C:\\ETC\\SKEL\\.PROFILE."},
         0,
         {"File: C:\\ETC\\SKEL\\.PROFILE  CRC is: fc63:e3cb"},
         {}},
        {{"--delete", "c:\\etc\\skel\\.profile."}, 0, {"DELETED: C:\\ETC\\SKEL\\.PROFILE"}, {}},
        {{"--add-file", "C:\\ETC\\SKEL\\.PROFILE."}, 0, {"ADDED: C:\\ETC\\SKEL\\.PROFILE"}, {}},
        // As every name without an extension, typed with its trailing dot.
        {{"--check", "C:\\ETC\\SKEL\\.BASHRC"},
         2,
         {},
         {"sumwatch: C:\\ETC\\SKEL\\.BASHRC No extension was specified."}},
        // "." and ".." stay directory steps: no file name.
        {{"--check", "C:\\ETC\\SKEL\\.."},
         2,
         {},
         {"sumwatch: C:\\ETC\\SKEL\\.. No file name was specified."}},
        {{"--new", "C:\\*.*"}, 0, {}, {}},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("D:\\X.DAT");
        const run_result r = run(tree, arguments, drives);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    // One record each, whatever form reached it (.profile back in its own slot).
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "d/X.DAT")),
              strings({"C:\\ETC\\SKEL\\.BASHRC", "C:\\ETC\\SKEL\\.PROFILE",
                       "C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"}));
    // The name field holds the dot name as any other, padded to 64.
    const std::string first_name = "C:\\ETC\\SKEL\\.BASHRC";
    // A record starts with Y for a live one, and the name field is the next 64 bytes. The name
    // here has 19 characters, so 45 blanks follow it.
    EXPECT_EQ(data_file_records(tree, "d/X.DAT").substr(0, 65),
              "Y" + first_name + std::string(64 - first_name.size(), ' '));
    // A planted dot file is new; so are a dot file and its case twin, by
    // their host names, while the record made by DOS name names neither.
    tree.write("c/etc/.evil", "#!/bin/sh");
    // From now on two host files share the DOS name C:\ETC\SKEL\.BASHRC. That name can stand for
    // neither, so both are listed by the hexadecimal form of their own names, although a record
    // for the DOS name exists.
    tree.write("c/etc/skel/.BASHRC", "twin");
    const run_result fresh = run(tree, {"--new", "C:\\*.*", "D:\\X.DAT"}, drives);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.out,
              strings({"NEW:      C:\\ETC\\.EVIL", "NEW:      C:\\ETC\\SKEL\\|2E424153485243",
                       "NEW:      C:\\ETC\\SKEL\\|2E626173687263"}));
    // With the twin gone the DOS name means one file again, and the record from before applies to
    // it. The expected PASSED line for .BASHRC below needs this.
    std::remove(tree.host("c/etc/skel/.BASHRC").c_str());
    // A changed key file fails T with its lines, the others pass.
    tree.write("c/root/.ssh/authorized_keys", "ssh-ed25519 BBBB intruder");
    tree.set_time("c/root/.ssh/authorized_keys", 2024, 5, 6, 7, 8, 10);
    const run_result tested = run(tree, {"--test", "D:\\X.DAT"}, drives);
    EXPECT_EQ(tested.status, 1);
    // Ten lines cover the whole of the three records: two that pass and eight for the changed key
    // file. The minimum keeps the range inside a report that is shorter than expected, so the
    // comparison fails without reading past the end.
    const std::vector<std::string> head(
        tested.out.begin(), tested.out.begin() + std::min<std::size_t>(10, tested.out.size()));
    EXPECT_EQ(head, strings({"PASSED:          C:\\ETC\\SKEL\\.BASHRC",
                             "PASSED:          C:\\ETC\\SKEL\\.PROFILE",
                             "FILE SIZE CHANGE:C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "CRC1 ERROR:      C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "CRC2 ERROR:      C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "CRC3 ERROR:      C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "CRC4 ERROR:      C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             // The companion's strong check beside the record's fields.
                             "DIGEST ERROR:    C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "CTIME CHANGE:    C:\\ROOT\\.SSH\\AUTHORIZED_KEYS",
                             "FAILED:          C:\\ROOT\\.SSH\\AUTHORIZED_KEYS"}));
}

TEST_F(command_line_test, ADataFileThatCannotBeOpenedOrCreatedIsToldWithTheHostsReason) {
    // A directory under the data file's name. It exists, so the reason for the failure differs
    // from a missing path, and the message must carry that reason.
    tree.mkdir("dir.dat");
    const std::string missing = tree.root() + "/NO/CRC.DAT: No such file or directory";
    struct unopened_case {
        std::vector<std::string> arguments;
        std::vector<std::string> err;
    };
    // The error lines run from the general to the particular: the data file could not be opened,
    // the host's reason with the host path, and then what that meant for the command. --add stops
    // after its first file, EDIT.TXT, and does not repeat the lines for the others.
    const unopened_case cases[] = {
        {{"--add-file", "C:\\SAME.TXT", "C:\\NO\\CRC.DAT"},
         {"sumwatch: Error opening CRC data file.", "sumwatch: " + missing,
          "sumwatch: An error occurred opening the CRC file.",
          "sumwatch: C:\\SAME.TXT An error occurred while writing a CRC record."}},
        {{"--delete", "C:\\SAME.TXT", "C:\\NO\\CRC.DAT"},
         {"sumwatch: Error opening CRC data file.", "sumwatch: " + missing,
          "sumwatch: C:\\SAME.TXT Error: Record in the CRC file was not found."}},
        {{"--add", "C:\\*.TXT", "C:\\DIR.DAT"},
         {"sumwatch: Error opening CRC data file.",
          "sumwatch: " + tree.root() + "/dir.dat: Is a directory",
          "sumwatch: An error occurred opening the CRC file.",
          "sumwatch: C:\\EDIT.TXT An error occurred while writing a CRC record."}},
    };
    for (const unopened_case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const run_result r = run(tree, c.arguments);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(tree.exists("NO"));
}

namespace {

// An empty file of that user's, of that mode.
void plant_file(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    // O_EXCL makes the plant fail if something already has the name, so a case cannot pass on the
    // remains of an earlier one. The file is made for the owner alone and gets its owner and mode
    // afterwards.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    // Set separately, because the mode given to open is reduced by the umask, and it follows the
    // change of owner, which may clear mode bits.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

}  // namespace

TEST_F(command_line_test, ADataFileOrCompanionAnotherUserCouldHavePlantedIsNeverUsed) {
    // In a directory all may write (as /tmp), what another user left under
    // the names of the data file and its companion.
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    tree.mkdir("shared");
    chmod(tree.host("shared").c_str(), 01777);
    const std::string data_file = tree.host("shared/CRC.DAT");
    const std::string companion = tree.host("shared/CRC.SUM");
    const std::string theirs =
        "sumwatch: C:\\SHARED\\CRC.DAT is owned by another user; it is not used.";
    // `plant` is a plain function pointer, so the lambdas in the table capture nothing and get the
    // paths and ids as arguments. A null pointer means that the files of the case before stay as
    // they are, which ties such a case to its place in the table.
    struct planted_case {
        const char* what;
        void (*plant)(const std::string& data_file, const std::string& companion, uid_t, gid_t);
        std::vector<std::string> arguments;
        std::vector<std::string> err;
    };
    const planted_case cases[] = {
        {"another user's data file and companion, mode 0666",
         [](const std::string& d, const std::string& c, uid_t u, gid_t g) {
             plant_file(d, 0666, u, g);
             plant_file(c, 0666, u, g);
         },
         {"--add-file", "C:\\SAME.TXT", "C:\\SHARED\\CRC.DAT"},
         {theirs}},
        {"the same, for M", nullptr, {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"}, {theirs}},
        {"the same, for T", nullptr, {"--test", "C:\\SHARED\\CRC.DAT"}, {theirs}},
        {"another user's companion, mode 0600",
         [](const std::string& d, const std::string& c, uid_t u, gid_t g) {
             plant_file(d, 0600, 0, 0);
             plant_file(c, 0600, u, g);
         },
         {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"},
         {"sumwatch: C:\\SHARED\\CRC.SUM is owned by another user; it is not used."}},
        {"a data file its group may write",
         [](const std::string& d, const std::string&, uid_t, gid_t) { plant_file(d, 0620, 0, 0); },
         {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"},
         {"sumwatch: C:\\SHARED\\CRC.DAT may be written by others; it is not used."}},
        {"a FIFO for the companion",
         [](const std::string& d, const std::string& c, uid_t u, gid_t g) {
             plant_file(d, 0600, 0, 0);
             mkfifo(c.c_str(), 0666);
             chown(c.c_str(), u, g);
         },
         {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"},
         {"sumwatch: C:\\SHARED\\CRC.SUM is not a regular file; it is not used."}},
        {"the same, for the exported digests",
         nullptr,
         {"--export-sha256", "C:\\SHARED\\CRC.DAT"},
         {"sumwatch: C:\\SHARED\\CRC.SUM is not a regular file; it is not used."}},
    };
    for (const planted_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old pair is removed before anything is planted, since plant_file() refuses a name
        // that is taken. For a case without a plant this step is left out, and it meets the same
        // files with another command.
        if (c.plant != nullptr) {
            std::remove(data_file.c_str());
            std::remove(companion.c_str());
            c.plant(data_file, companion, user.uid, user.gid);
        }
        const run_result r = run(tree, c.arguments);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty());
        // The planted data files were all empty and must still be. In the cases with the FIFO this
        // also shows that the run ended without writing records that have no companion.
        EXPECT_EQ(tree.read("shared/CRC.DAT"), "");  // nothing was written into it
    }
    // T and Q tell of such a companion themselves, failing every record.
    std::remove(data_file.c_str());
    std::remove(companion.c_str());
    // A sound pair, made by the program itself, is needed here: the data file must say that it has
    // a companion before the FIFO takes the companion's place.
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"}).status, 0);
    std::remove(companion.c_str());
    ASSERT_EQ(mkfifo(companion.c_str(), 0600), 0);
    const run_result checked = run(tree, {"--test", "C:\\SHARED\\CRC.DAT"});
    EXPECT_EQ(checked.status, 1);
    ASSERT_FALSE(checked.out.empty());
    EXPECT_EQ(checked.out[0],
              "COMPANION ERROR: the companion file C:\\SHARED\\CRC.SUM cannot be read");
    // This user's own, which others may only read: made its alone, and told.
    std::remove(data_file.c_str());
    std::remove(companion.c_str());
    // Both belong to root, who runs the test, and neither may be written by others, so they are
    // taken. The two different modes, 0644 and 0640, show up again in the two messages.
    plant_file(data_file, 0644, 0, 0);
    plant_file(companion, 0640, 0, 0);
    const run_result own = run(tree, {"--add", "C:\\*.TXT", "C:\\SHARED\\CRC.DAT"});
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.err, strings({"sumwatch: C:\\SHARED\\CRC.DAT could be read by others (mode "
                                "0644); it is now mode 0600.",
                                "sumwatch: C:\\SHARED\\CRC.SUM could be read by others (mode "
                                "0640); it is now mode 0600."}));
    EXPECT_EQ(own.out.size(), 4u);
    for (const std::string& path : {data_file, companion}) {
        // The mask 07777 takes in the set-id and sticky bits as well, so the files must have
        // exactly mode 0600. The run after this loop prints no error line, so the message comes
        // once and not on each run.
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    }
    EXPECT_TRUE(run(tree, {"--test", "C:\\SHARED\\CRC.DAT"}).err.empty());
}

TEST_F(command_line_test, AUserWhoMayNotWriteTheDataFilesDirectoryIsToldSo) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    tree.mkdir("base");
    tree.write("base/locked.dat", "");
    chmod(tree.host("base/locked.dat").c_str(), 0600);
    // Lets the other user pass through the tree's root and read SAME.TXT, so what fails is the
    // data file and its directory and nothing before them.
    chmod(tree.root().c_str(), 0755);
    const std::string binary = test_support::program_for(user, program);
    // Three runs in one text: adding to a data file that does not exist in a directory the user
    // may not write, adding to one that exists with mode 0600, and testing that second one. The
    // adding runs have two more lines, about the record that was not written.
    const std::string seen = test_support::run_as(user, [this, &binary] {
        std::string out;
        for (const char* data_file : {"C:\\BASE\\CRC.DAT", "C:\\BASE\\LOCKED.DAT"}) {
            const run_result r =
                run(tree, {"--add-file", "C:\\SAME.TXT", data_file}, "", "", binary);
            out += std::to_string(r.status) + "\n";
            for (const std::string& line : r.err) out += line + "\n";
        }
        const run_result tested = run(tree, {"--test", "C:\\BASE\\LOCKED.DAT"}, "", "", binary);
        out += std::to_string(tested.status) + "\n";
        for (const std::string& line : tested.err) out += line + "\n";
        return out;
    });
    const std::string base = "sumwatch: " + tree.root() + "/base/";
    EXPECT_EQ(seen, "3\nsumwatch: Error opening CRC data file.\n" + base +
                        "CRC.DAT: Permission denied\n"
                        "sumwatch: An error occurred opening the CRC file.\n"
                        "sumwatch: C:\\SAME.TXT An error occurred while writing a CRC record.\n"
                        "3\nsumwatch: Error opening CRC data file.\n" +
                        base +
                        "locked.dat: Permission denied\n"
                        "sumwatch: An error occurred opening the CRC file.\n"
                        "sumwatch: C:\\SAME.TXT An error occurred while writing a CRC record.\n"
                        "3\nsumwatch: Error opening CRC data file.\n" +
                        base + "locked.dat: Permission denied\n");
    EXPECT_FALSE(tree.exists("base/CRC.DAT"));
}

// --init as a user who may not write the baseline: one line, not one a
// mask and a file.
TEST_F(command_line_test, InitByAUserWhoMayNotWriteTheDataFileIsToldInOneLine) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    const std::string root = tree.root();
    tree.mkdir("base");
    for (const char* d : {"bin", "sbin", "etc"}) {
        tree.mkdir(d);
        tree.write(std::string(d) + "/f", d);
    }
    chmod(root.c_str(), 0755);
    // Three record masks with one file under each. Told at every mask and file, the same refusal
    // would fill many lines, so the three masks are what makes the comparison with a single line
    // mean something.
    tree.write("sumwatch.conf", "data file = " + root + "/base/CRC.DAT\nrecord = " + root +
                                    "/bin\nrecord = " + root + "/sbin\nrecord = " + root +
                                    "/etc\n");
    const std::string binary = test_support::program_for(user, program);
    const std::string seen = test_support::run_as(user, [&] {
        const run_result r =
            run(tree, {"--config", root + "/sumwatch.conf", "--init"}, "", "", binary);
        std::string out = std::to_string(r.status) + "\n";
        for (const std::string& line : r.out) out += line + "\n";
        for (const std::string& line : r.err) out += line + "\n";
        return out;
    });
    // The status and the one line are compared as a whole, so a line on standard output or a
    // second one on standard error would also fail it.
    EXPECT_EQ(seen,
              "3\nsumwatch: " + root + "/base/CRC.DAT: Permission denied; --init must write it\n");
    EXPECT_FALSE(tree.exists("base/CRC.DAT"));
}

TEST_F(command_line_test, AProgramFileWithChangedTextReportsAndEndsWithThree) {
    record_all();
    std::ifstream in(program, std::ios::binary);
    std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text has to be found for the test to mean anything: if the program no longer holds these
    // words, the assertion stops the test before a copy without changes is taken for an altered
    // one.
    const std::size_t text = copy.find("OTHER USES FOR Sumwatch");
    ASSERT_NE(text, std::string::npos);
    // Six bytes replaced by six, so nothing in the file moves. The copy still runs, and the
    // difference in the letters is all there is to notice.
    copy.replace(text, 6, "other ");
    // Beside the tree: the copy is no file of the test's data.
    const std::string altered = tree.root() + ".altered";
    {
        // The inner block closes the stream before the copy is run. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream out(altered, std::ios::binary);
        out << copy;
    }
    chmod(altered.c_str(), 0700);
    const run_result r = run(tree, {"--test"}, "", "", altered);
    // The binary as built, on the same tree, gives the report that the altered copy has to match
    // line for line. The warning changes the status from 0 to 3 and leaves the report complete.
    const run_result sound = run(tree, {"--test"});
    std::remove(altered.c_str());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(
        r.err,
        strings({"sumwatch: Warning: the program file has been altered since it was built."}));
    EXPECT_EQ(r.out, sound.out);  // the report runs all the same
    EXPECT_EQ(sound.status, 0);
    EXPECT_TRUE(sound.err.empty());
}

// Each command is given twice, with DOS names into one data file and with host paths into another.
// Output, status and records must agree after each pair, so the two ways of naming a file cannot
// drift apart unnoticed.
TEST_F(command_line_test, HostPathsGiveTheSameRecordsAsTheirDosNames) {
    tree.mkdir("etc");
    tree.write("etc/hosts", "127.0.0.1 localhost");
    tree.write("etc/.profile", "PATH=/bin");
    tree.set_time("etc/.profile", 2024, 5, 6, 7, 8, 10);
    tree.mkdir("usr");
    tree.mkdir("usr/bin");
    for (const char* f : {"usr/bin/cp", "usr/bin/ls", "usr/bin/ls.old"}) tree.write(f, f);
    for (const char* f : {"etc/hosts", "usr/bin/cp", "usr/bin/ls", "usr/bin/ls.old"})
        tree.set_time(f, 2024, 5, 6, 7, 8, 10);
    const std::string root = tree.root();
    struct host_case {
        std::vector<std::string> dos, host;
    };
    const host_case cases[] = {
        {{"--add-file", "C:\\ETC\\HOSTS."}, {"--add-file", root + "/etc/hosts"}},
        {{"--add", "C:\\USR\\BIN\\*.*"}, {"--add", root + "/usr/bin/*"}},
        {{"--check", "C:\\USR\\BIN\\CP."}, {"--check", root + "/usr/bin/cp"}},
        {{"--add-file", "C:\\ETC\\.PROFILE."}, {"--add-file", root + "/etc/.profile"}},
        {{"--search", "C:\\USR\\BIN\\LS.OLD"}, {"--search", root + "//usr/bin/ls.old"}},
        {{"--new", "C:\\USR\\BIN\\L*.*"}, {"--new", root + "/usr/bin/l*"}},
        {{"--test"}, {"--test"}},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.dos[0]);
        std::vector<std::string> dos = c.dos, host = c.host;
        dos.push_back("C:\\DOS.DAT");
        host.push_back(root + "/host.dat");
        const run_result by_dos = run(tree, dos);
        const run_result by_host = run(tree, host);
        EXPECT_EQ(by_host.status, by_dos.status);
        EXPECT_EQ(by_host.out, by_dos.out);
        EXPECT_EQ(by_host.err, by_dos.err);
        // The records are compared as bytes, with names, sizes, times and checksums. The times set
        // above make this possible, because both runs read the same files.
        EXPECT_EQ(data_file_records(tree, "host.dat"), data_file_records(tree, "DOS.DAT"));
    }
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "host.dat")),
              strings({"C:\\ETC\\HOSTS", "C:\\USR\\BIN\\CP", "C:\\USR\\BIN\\LS",
                       "C:\\USR\\BIN\\LS.OLD", "C:\\ETC\\.PROFILE"}));
    // The deepest drive that holds a path names it.
    const std::string drive_u = "SUMWATCH_DRIVE_U=" + shell_quoted(root + "/usr/bin");
    // With U: set on usr/bin, both C: and U: hold the path. The longer one is used, so the name
    // looked for is U:\CP, while the record says C:\USR\BIN\CP, and the search does not find it.
    const run_result on_u = run(tree, {"--search", root + "/usr/bin/cp", "C:\\DOS.DAT"}, drive_u);
    EXPECT_EQ(on_u.out, strings({"DID NOT FIND: U:\\CP"}));
    // Text reports in host paths, and JSON with both.
    const run_result listed = run(tree, {"--paths", "host", "--list", "C:\\DOS.DAT"});
    const std::vector<std::string> host_names = {root + "/etc/hosts", root + "/usr/bin/cp",
                                                 root + "/usr/bin/ls", root + "/usr/bin/ls.old",
                                                 root + "/etc/.profile"};
    EXPECT_EQ(listed.out, host_names);
    // The file is asked for by its host path and answered with both names, so a reader of the JSON
    // needs no drive table to go from one to the other.
    const run_result json = run(tree, {"--json", "--check", root + "/etc/hosts", "C:\\DOS.DAT"});
    ASSERT_FALSE(json.out.empty());
    const nlohmann::json object = nlohmann::json::parse(json.out[0]);
    EXPECT_EQ(object["name"], "C:\\ETC\\HOSTS");
    EXPECT_EQ(object["path"], root + "/etc/hosts");
    // A path that no mapped drive holds names no file of this run.
    const run_result outside = run(tree, {"--check", "/nowhere/hosts", "C:\\DOS.DAT"});
    EXPECT_EQ(outside.status, 3);
    EXPECT_EQ(outside.err,
              strings({"sumwatch: /nowhere/hosts: no mapped drive holds it (SUMWATCH_DRIVE_x)"}));
}

TEST(Configuration, EachLineIsASettingOrRefusedWithItsNumber) {
    // refused_line is what the parser must return: 0 when it took the text, or the number of the
    // first line it refused, counted from 1. With 0 the reason must stay empty.
    struct parse_case {
        const char* what;
        std::string text;
        int refused_line;
        std::string why;
    };
    // Line numbers count every line: in the case of the unknown key the first line is good and the
    // answer is 2. The case with the zero byte gives its length, 14, because a string built from
    // the literal alone would end at that byte and the parser would see a sound line.
    const parse_case cases[] = {
        {"settings, comments and blank lines",
         "# Sumwatch\n\ndata file = /var/lib/sumwatch/CRC.DAT\r\n  RECORD=/usr/bin/*\n"
         "drive u = /usr/lib\nrecord = C:\\ETC\\*.*   \n",
         0, ""},
        {"an unknown key", "record = /etc/*\nrecrod = /usr/*\n", 2, "unknown setting 'recrod'"},
        {"no equals sign", "data file /x\n", 1, "a setting is key = value"},
        {"no value", "record =\n", 1, "the setting has no value"},
        {"the data file twice", "data file = /a\ndata file = /b\n", 2,
         "the data file is given twice"},
        {"a drive without its letter", "drive = /x\n", 1, "unknown setting 'drive'"},
        {"a drive of two letters", "drive UV = /x\n", 1,
         "a drive is given as drive X = /directory"},
        {"a relative drive directory", "drive U = usr\n", 1,
         "a drive's directory is an absolute host path"},
        {"a drive twice", "drive U = /a\ndrive u = /b\n", 2, "a drive is given twice"},
        {"a long line", "record = /" + std::string(1100, 'x') + "\n", 1,
         "the line is longer than 1023 characters"},
        {"a zero byte", std::string("record = /a\0b\n", 14), 1, "the line holds a zero byte"},
        {"a key with a control byte", "\x1b[2J = 1\n", 1,
         "unknown setting '" + platform::cp437_to_locale("\x1b[2J") + "'"},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Static, so all cases use the same object. What one text set must be gone when the next
        // is parsed: the first case gives a data file, and text parsed later would otherwise meet
        // a setting already made.
        static driver::configuration settings;
        std::array<char, 200> why{};
        EXPECT_EQ(driver::parse_configuration(c.text, settings, why.data(), why.size()),
                  c.refused_line);
        EXPECT_EQ(std::string(why.data()), c.why);
    }
    static driver::configuration settings;
    std::array<char, 200> why{};
    // The first case once more, now for its values. They show what the parser evens out: the
    // carriage return and trailing blanks are cut, the key is taken in any case, and the drive
    // letter u is kept as U.
    ASSERT_EQ(driver::parse_configuration(cases[0].text, settings, why.data(), why.size()), 0);
    EXPECT_STREQ(settings.data_file.data(), "/var/lib/sumwatch/CRC.DAT");
    ASSERT_EQ(settings.mask_count, 2);
    EXPECT_STREQ(settings.masks[0].data(), "/usr/bin/*");
    EXPECT_STREQ(settings.masks[1].data(), "C:\\ETC\\*.*");
    ASSERT_EQ(settings.drive_count, 1);
    EXPECT_EQ(settings.drives[0].letter, 'U');
    EXPECT_STREQ(settings.drives[0].directory.data(), "/usr/lib");
}

// Where a value ends: at a # that follows a space or a tab, or at the end
// of its line; a # within a word is part of it.
TEST(Configuration, ACommentBeginsAtAHashAfterABlankAndAHashInAWordIsPartOfTheValue) {
    // A null mask stands for a line that gives no setting at all, such as a comment; otherwise
    // `mask` is the one value that must come out of the line.
    struct value_case {
        const char* line;
        const char* mask;
    };
    constexpr value_case cases[] = {
        {"record = /usr/bin/*   # the programs", "/usr/bin/*"},
        {"record = /usr/bin/*\t# after a tab", "/usr/bin/*"},
        {"record = /srv/a#b/*", "/srv/a#b/*"},
        {"record = /srv/a#b/*  # a comment after a # in the path", "/srv/a#b/*"},
        {"record = /srv/#/*", "/srv/#/*"},
        {"  # a whole line", nullptr},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The same object in every pass. Each case expects a mask count of exactly 0 or 1, so this
        // also holds the parser to starting from nothing: if masks were kept, the second pass
        // would count 2.
        static driver::configuration settings;
        std::array<char, 200> why{};
        ASSERT_EQ(driver::parse_configuration(c.line, settings, why.data(), why.size()), 0)
            << why.data();
        if (c.mask == nullptr) {
            EXPECT_EQ(settings.mask_count, 0);
            continue;
        }
        ASSERT_EQ(settings.mask_count, 1);
        EXPECT_STREQ(settings.masks[0].data(), c.mask);
    }
    static driver::configuration settings;
    std::array<char, 200> why{};
    EXPECT_EQ(driver::parse_configuration("record = # nothing but a comment\n", settings,
                                          why.data(), why.size()),
              1);
    EXPECT_STREQ(why.data(), "the setting has no value");
}

// The configuration the README shows, as it stands there.
TEST(Configuration, TheReadmesExampleIsTakenAsItStands) {
    std::ifstream readme(std::string(SUMWATCH_SOURCE_DIR) + "/README.md");
    std::string text, line;
    // Two flags walk through the text: the sentence about editing the file arms the search, the
    // next fence begins the example and the one after it ends it. Fences before that sentence are
    // passed over, and a fence line itself is never part of the text.
    bool in_example = false, after_heading = false;
    while (std::getline(readme, line)) {
        if (line.find("Edit `/etc/sumwatch/sumwatch.conf`") != std::string::npos)
            after_heading = true;
        if (!after_heading) continue;
        if (line.find("```") != std::string::npos) {
            if (in_example) break;
            in_example = true;
            continue;
        }
        if (in_example) text += line + "\n";
    }
    // Catches a README in which the sentence or the fence no longer reads as the search expects.
    // An empty text would otherwise reach the parser as a configuration without settings.
    ASSERT_FALSE(text.empty());
    static driver::configuration settings;
    std::array<char, 200> why{};
    ASSERT_EQ(driver::parse_configuration(text, settings, why.data(), why.size()), 0) << why.data();
    EXPECT_STREQ(settings.data_file.data(), "/var/lib/sumwatch/CRC.DAT");
    ASSERT_EQ(settings.drive_count, 1);
    EXPECT_EQ(settings.drives[0].letter, 'U');
    EXPECT_STREQ(settings.drives[0].directory.data(), "/usr/lib/x86_64-linux-gnu");
    ASSERT_GE(settings.mask_count, 1);
    ASSERT_GE(settings.exclusion_count, 1);
    EXPECT_STREQ(settings.exclusions[0].data(), "/etc/adjtime");
    // A mask that still held a # would mean that a comment in the example was taken as part of the
    // path.
    for (int i = 0; i < settings.mask_count; ++i)
        EXPECT_EQ(std::string(settings.masks[static_cast<std::size_t>(i)].data()).find('#'),
                  std::string::npos);
}

// Every command reads the packaged configuration when it is there and no
// data file is given: `sumwatch --check /usr/bin/ls` checks against the
// baseline the units keep, not \CRC.DAT.
TEST_F(command_line_test, EveryCommandReadsThePackagedConfigurationWhenNoDataFileIsGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
    const std::string root = tree.root();
    tree.mkdir("bin");
    tree.write("bin/ls", "ls");
    // The comment after the data file's name belongs to the case: the path used in the runs has to
    // end before the blanks in front of the #.
    const std::string settings =
        "data file = " + root + "/base.dat   # the units'\nrecord = " + root + "/bin\n";
    const std::string seen_at = root + ".seen";
    // Returns a function that runs the commands one after another and writes what they said to a
    // file, where the test reads it once the private /etc is gone. `commands` is captured by
    // value, because the parameter ends with the outer call, before the inner function runs.
    const auto runs = [&](const std::vector<std::vector<std::string>>& commands) {
        return [&, commands] {
            std::ofstream seen(seen_at);
            for (const std::vector<std::string>& arguments : commands) {
                const run_result r = run(tree, arguments);
                seen << r.status << "\n";
                for (const std::string& line : r.out) seen << line << "\n";
                for (const std::string& line : r.err) seen << line << "\n";
            }
            return 0;
        };
    };
    const auto seen = [&] {
        std::ifstream in(seen_at);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The order matters: --init makes the baseline that the next two commands use without naming
    // it. The last one names another data file, which does not exist, and so shows that the
    // configured one is not used in its place.
    const int status =
        test_support::with_private_etc(root + ".etc", {{"sumwatch/sumwatch.conf", settings}},
                                       runs({{"--init"},
                                             {"--check", root + "/bin/ls"},
                                             {"--search", root + "/bin/ls"},
                                             {"--check", root + "/bin/ls", root + "/other.dat"}}));
    // A negative status means that no mount namespace could be had, which says nothing about the
    // program, so the test is skipped.
    if (status < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(seen(),
              "0\nADDING:   C:\\BIN\\LS\n"
              "0\nC:\\BIN\\LS PASSED CRC check.\n"
              "0\nFOUND: C:\\BIN\\LS\n"
              // A data file given is the one used, the configuration unread.
              "3\nsumwatch: " +
                  root + "/other.dat: No such file or directory\n");
    // One that is there and cannot be taken is told, never passed over.
    ASSERT_EQ(
        test_support::with_private_etc(root + ".etc", {{"sumwatch/sumwatch.conf", "recrod = /x\n"}},
                                       runs({{"--check", root + "/bin/ls"}})),
        0);
    EXPECT_EQ(seen(), "2\nsumwatch: /etc/sumwatch/sumwatch.conf:1: unknown setting 'recrod'\n");
    std::remove(seen_at.c_str());
}

// What a site writes in its configuration is what the program does: each
// case its own configuration and baseline.
TEST_F(command_line_test, EachSettingASiteWritesBehavesAsWritten) {
    const std::string root = tree.root();
    tree.mkdir("etc");
    tree.mkdir("etc/ssl");
    tree.mkdir("etc/ssl/private");
    tree.mkdir("etc/cron.d");
    tree.mkdir("srv");
    tree.mkdir("srv/a#b");
    // Two files are called adjtime, one in etc and one in etc/cron.d. The expected lines of the
    // cases that exclude the name leave out both, so an excluded name holds below its directory as
    // well.
    for (const char* f : {"etc/hosts", "etc/adjtime", "etc/ssl/cert", "etc/ssl/private/key",
                          "etc/cron.d/adjtime", "srv/a#b/f"})
        tree.write(f, f);
    struct setting_case {
        const char* what;
        std::string settings;  // after the case's own data file
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> out, err;
    };
    const setting_case cases[] = {
        {"a bare directory is its tree",
         "record = " + root + "/etc/ssl\n",
         {"--init"},
         0,
         {"ADDING:   C:\\ETC\\SSL\\CERT", "ADDING:   C:\\ETC\\SSL\\PRIVATE\\KEY"},
         {}},
        {"a bare directory with its slash",
         "record = " + root + "/etc/ssl/\n",
         {"--init"},
         0,
         {"ADDING:   C:\\ETC\\SSL\\CERT", "ADDING:   C:\\ETC\\SSL\\PRIVATE\\KEY"},
         {}},
        {"a bare directory that is not there is a missing directory, not a walk of C:\\",
         "record = " + root + "/etc/nothing\n",
         {"--init"},
         3,
         {},
         {"sumwatch: " + root + "/etc/NOTHING: No such file or directory"}},
        {"an excluded name and an excluded tree are never recorded",
         "record = " + root + "/etc\nexclude = " + root + "/etc/adjtime\nexclude = " + root +
             "/etc/ssl/private\n",
         {"--init"},
         0,
         {"ADDING:   C:\\ETC\\HOSTS", "ADDING:   C:\\ETC\\SSL\\CERT"},
         {}},
        {"an exclusion given through another drive",
         "drive E = " + root + "/etc\nrecord = C:\\ETC\\*.*\nexclude = " + root +
             "/etc/ssl/*\nexclude = E:\\ADJTIME\n",
         {"--init"},
         0,
         {"ADDING:   C:\\ETC\\HOSTS"},
         {}},
        {"trailing comments",
         "record = " + root + "/etc/ssl/*   # the certificates\n# a line of its own\n",
         {"--init"},
         0,
         {"ADDING:   C:\\ETC\\SSL\\CERT", "ADDING:   C:\\ETC\\SSL\\PRIVATE\\KEY"},
         {}},
        {"a # in a path",
         "record = " + root + "/srv/a#b/*\n",
         {"--init"},
         0,
         {"ADDING:   C:\\SRV\\A#B\\F"},
         {}},
        {"a drive whose directory is missing",
         "record = " + root + "/etc/*\ndrive U = " + root + "/none   # optional\n",
         {"--init"},
         3,
         {},
         {"sumwatch: " + root + "/case.conf:3: " + root + "/none: No such file or directory"}},
    };
    int number = 0;
    for (const setting_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter goes up before it is used, so the cases write case1.dat, case2.dat and so
        // on. A baseline of its own is needed because --init refuses a data file that already
        // holds one.
        const std::string data = root + "/case" + std::to_string(++number) + ".dat";
        tree.write("case.conf", "data file = " + data + "   # this case's\n" + c.settings);
        std::vector<std::string> arguments = {"--config", root + "/case.conf"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result r = run(tree, arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // What is excluded is never new either, in --changes or --new.
    tree.write("case.conf", "data file = " + root + "/case4.dat\nrecord = " + root +
                                "/etc\nexclude = " + root + "/etc/adjtime\nexclude = " + root +
                                "/etc/ssl/private\n");
    // Three changes under etc: an excluded file rewritten, a new file in an excluded tree, and a
    // new file that nothing excludes. The last is the only one that may be told. case4.dat is the
    // baseline that the fourth case above made with the same exclusions.
    tree.write("etc/adjtime", "rewritten by hwclock");
    tree.write("etc/ssl/private/new-key", "k");
    tree.write("etc/planted", "p");
    const std::string config = root + "/case.conf";
    const run_result changes = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(changes.status, 1);
    ASSERT_FALSE(changes.out.empty());
    // The first line being the new file shows that no record failed before it, and the last line
    // counts it, so neither the rewritten adjtime nor the new key was added in.
    EXPECT_EQ(changes.out[0], "NEW:      C:\\ETC\\PLANTED");
    EXPECT_EQ(changes.out.back(), "New Files        :     1");
    const run_result listed = run(tree, {"--config", config, "--new", root + "/etc/*"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, strings({"NEW:      C:\\ETC\\PLANTED"}));
}

TEST_F(command_line_test, InitMakesTheFirstBaselineOfTheConfigurationAndNeverASecond) {
    tree.mkdir("etc");
    tree.write("etc/hosts", "h");
    tree.mkdir("usr");
    tree.mkdir("usr/bin");
    tree.write("usr/bin/cp", "cp");
    tree.mkdir("var");
    const std::string root = tree.root();
    // E: is used in a record line before the line that defines it, so the drives must be known
    // before the masks are resolved. The data file's directory does not exist yet, though the one
    // above it does.
    tree.write("sumwatch.conf", "# the test's\ndata file = " + root +
                                    "/var/sumwatch/CRC.DAT\nrecord = " + root +
                                    "/usr/bin/*\nrecord = E:\\*.*\ndrive E = " + root + "/etc\n");
    const std::string config = root + "/sumwatch.conf";
    const run_result made = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, strings({"ADDING:   C:\\USR\\BIN\\CP", "ADDING:   E:\\HOSTS"}));
    EXPECT_TRUE(made.err.empty());
    // The data file's directory was made, for its owner alone.
    struct stat info {};
    ASSERT_EQ(stat(tree.host("var/sumwatch").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Kept to show below that the refused second --init left the records as they were. A file is
    // changed in between, so a run that did write would give other bytes.
    const std::string baseline = data_file_records(tree, "var/sumwatch/CRC.DAT");
    EXPECT_EQ(test_support::live_names(baseline), strings({"C:\\USR\\BIN\\CP", "E:\\HOSTS"}));
    // A second --init would take every change since as the truth.
    tree.write("usr/bin/cp", "changed");
    const run_result again = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.err, std::vector<std::string>{
                             "sumwatch: " + root +
                             "/var/sumwatch/CRC.DAT already holds a baseline; --add records "
                             "changes into it, or remove it first"});
    EXPECT_EQ(data_file_records(tree, "var/sumwatch/CRC.DAT"), baseline);
    // Other commands take its data file and drives.
    const run_result tested = run(tree, {"--config", config, "--test"});
    EXPECT_EQ(tested.status, 1);
    ASSERT_GE(tested.out.size(), 2u);
    // The eleventh count stands 10 lines after the first. It is 1 because cp grew from 2 bytes to
    // 7, which also proves that --test used the data file from the configuration.
    EXPECT_EQ(tested.out[summary_at(tested.out) + 10], "File Size Changed:     1");
    // A file nobody else may write is the only one taken.
    chmod(config.c_str(), 0666);
    const run_result open_to_all = run(tree, {"--config", config, "--test"});
    EXPECT_EQ(open_to_all.status, 3);
    EXPECT_EQ(open_to_all.err,
              std::vector<std::string>{"sumwatch: " + config +
                                       ": anyone may write it, so it is not taken"});
    chmod(config.c_str(), 0644);
    // A file that is found and trusted but holds a word the parser does not know ends with 2, like
    // a bad command line. A file that cannot be had or may not be taken ends with 3.
    tree.write("sumwatch.conf", "data file = /x\nrecrod = /y\n");
    const run_result unknown = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              std::vector<std::string>{"sumwatch: " + config + ":2: unknown setting 'recrod'"});
    const run_result missing = run(tree, {"--config", root + "/none.conf", "--init"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, std::vector<std::string>{"sumwatch: " + root +
                                                    "/none.conf: No such file or directory"});
}

TEST_F(command_line_test, TheConfigurationIsTakenWholeAndOnlyWhereNoOneElseCouldHaveWrittenIt) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    const std::string root = tree.root();
    const std::string settings = "data file = " + root + "/base.dat\n";
    struct config_case {
        const char* what;
        std::string config;  // the path given to --config
        std::function<void()> make;
        int status;
        std::string err;
    };
    // Makes a directory of its own for a case with the configuration in it, so one case can change
    // the owner or mode of its directory without touching the others.
    const auto own = [this](const std::string& dir, const std::string& text) {
        tree.mkdir(dir);
        tree.write(dir + "/sumwatch.conf", text);
    };
    // Each case builds what it needs through `make`, run just before the program. The order is not
    // free: the case of a link to a directory points at `sound`, which the case of the link to a
    // file has made.
    const config_case cases[] = {
        {"a zero byte, then more", root + "/zero/sumwatch.conf",
         [&] {
             // The zero byte is added as a string of length 1, since a literal with a zero in it
             // would end there when it is turned into a string. What follows the byte must not be
             // dropped in silence, so the whole file is refused.
             own("zero", "data file = " + root + "/base.dat" + std::string(1, '\0') +
                             "junk\nrecord = /nowhere/*\n");
         },
         2, "zero/sumwatch.conf:1: the line holds a zero byte"},
        {"a file its group may write", root + "/group/sumwatch.conf",
         [&] {
             own("group", settings);
             chmod(tree.host("group/sumwatch.conf").c_str(), 0664);
         },
         3, "group/sumwatch.conf: its group may write it, so it is not taken"},
        {"another user's file", root + "/theirs/sumwatch.conf",
         [&] {
             own("theirs", settings);
             ASSERT_EQ(chown(tree.host("theirs/sumwatch.conf").c_str(), user.uid, user.gid), 0);
         },
         3, "theirs/sumwatch.conf: owned by another user, so it is not taken"},
        {"a symbolic link to a sound file", root + "/link.conf",
         [&] {
             own("sound", settings);
             ASSERT_EQ(symlink("sound/sumwatch.conf", tree.host("link.conf").c_str()), 0);
         },
         3, "link.conf: a symbolic link, which is never followed"},
        {"a directory above it its group may write", root + "/open/sumwatch.conf",
         [&] {
             own("open", settings);
             chmod(tree.host("open").c_str(), 0775);
         },
         3,
         "open/sumwatch.conf: its group may write " + root + "/open above it, so it is not taken"},
        {"a directory above it of another user's", root + "/their_dir/sumwatch.conf",
         [&] {
             own("their_dir", settings);
             ASSERT_EQ(chown(tree.host("their_dir").c_str(), user.uid, user.gid), 0);
         },
         3,
         "their_dir/sumwatch.conf: " + root +
             "/their_dir above it is owned by another user, so it is not taken"},
        {"a link to a directory on its path", root + "/via/sumwatch.conf",
         [&] { ASSERT_EQ(symlink("sound", tree.host("via").c_str()), 0); }, 3,
         "via/sumwatch.conf: " + root +
             "/via on its path is a symbolic link, which is never followed"},
        {"a drive that is another user's link", root + "/drive/sumwatch.conf",
         [&] {
             tree.mkdir("shared");
             chmod(tree.host("shared").c_str(), 01777);
             const std::string link = tree.host("shared/d");
             ASSERT_EQ(symlink("/etc", link.c_str()), 0);
             ASSERT_EQ(lchown(link.c_str(), user.uid, user.gid), 0);
             own("drive", settings + "drive E = " + link + "\n");
         },
         3,
         "drive/sumwatch.conf:2: " + root +
             "/shared/d is a symbolic link another user owns, which is never followed"},
    };
    for (const config_case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const run_result r = run(tree, {"--config", c.config, "--test"});
        EXPECT_EQ(r.status, c.status);
        // The expected text is the part after the tree's root, so each case states the path it
        // blames and the reason together. Only one line may come out: the program stops at the
        // first thing it does not accept.
        EXPECT_EQ(r.err, strings({("sumwatch: " + root + "/" + c.err).c_str()}));
        EXPECT_TRUE(r.out.empty());
    }
    // A drive through a link of root's own is resolved once, and used.
    tree.mkdir("etc");
    tree.write("etc/hosts", "h");
    ASSERT_EQ(symlink("etc", tree.host("mine").c_str()), 0);
    // The counterpart to the refused drive in the table: here the link belongs to root, the user
    // who runs the program. The record keeps the drive's letter, E:\HOSTS, and not the path behind
    // the link.
    own("fine", settings + "drive E = " + root + "/mine\nrecord = E:\\*.*\n");
    const run_result made = run(tree, {"--config", root + "/fine/sumwatch.conf", "--init"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, strings({"ADDING:   E:\\HOSTS"}));
    EXPECT_TRUE(made.err.empty());
}

// Three stages on one baseline: nothing changed and no output, the same in JSON with the closing
// summary alone, and then one file altered, one planted and one removed. A cron job can so mail
// whatever is printed and stay silent on a quiet day.
TEST_F(command_line_test, ChangesPrintsOnlyWhatChangedAndNothingWhenNothingDid) {
    const std::string root = tree.root();
    tree.mkdir("bin");
    for (const char* f : {"bin/cp", "bin/ls", "bin/sh"}) {
        tree.write(f, f);
        tree.set_time(f, 2024, 5, 6, 7, 8, 10);
    }
    tree.write("sumwatch.conf", "data file = " + root + "/base.dat\nrecord = " + root + "/bin/*\n");
    const std::string config = root + "/sumwatch.conf";
    ASSERT_EQ(run(tree, {"--config", config, "--init"}).status, 0);
    const run_result quiet = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.out.empty());
    EXPECT_TRUE(quiet.err.empty());
    // A monitoring pipeline tells a clean day from a run that never came.
    const run_result clean = run(tree, {"--config", config, "--json", "--changes"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_TRUE(clean.err.empty());
    // One line even though nothing changed. Text leaves out the verdict and the counts on a clean
    // run, JSON keeps its summary.
    ASSERT_EQ(clean.out.size(), 1u);
    const nlohmann::json clean_summary = nlohmann::json::parse(clean.out[0])["summary"];
    EXPECT_EQ(clean_summary["checked"], 3);
    EXPECT_EQ(clean_summary["not_passed"], 0);
    EXPECT_EQ(clean_summary["new"], 0);
    tree.write("bin/ls", "tampered");
    tree.set_time("bin/ls", 2024, 5, 6, 7, 8, 10);
    tree.write("bin/nc", "planted");
    std::remove(tree.host("bin/sh").c_str());
    const run_result changed = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(changed.status, 1);
    // Records come first in their order, then the new files, the verdict and the counts. bin/cp
    // passed and has no line, yet it is counted: 3 checked, 1 passed, 2 not passed. The planted
    // file has no record, so it is in New Files and not among the 3.
    EXPECT_EQ(
        changed.out,
        strings({"FILE SIZE CHANGE:C:\\BIN\\LS", "CRC1 ERROR:      C:\\BIN\\LS",
                 "CRC2 ERROR:      C:\\BIN\\LS", "CRC3 ERROR:      C:\\BIN\\LS",
                 "CRC4 ERROR:      C:\\BIN\\LS", "DIGEST ERROR:    C:\\BIN\\LS",
                 "CTIME CHANGE:    C:\\BIN\\LS", "FAILED:          C:\\BIN\\LS",
                 "DOS OPEN ERROR:  C:\\BIN\\SH", "FAILED:          C:\\BIN\\SH",
                 "NEW:      C:\\BIN\\NC", "2 files failed CRC check.", "Files Checked    :     3",
                 "Files Passed     :     1", "Files NOT Passed :     2", "CRC1 Errors      :     1",
                 "CRC2 Errors      :     1", "CRC3 Errors      :     1", "CRC4 Errors      :     1",
                 "Files Not Found  :     1", "Date Changed     :     0", "Time Changed     :     0",
                 "File Size Changed:     1",
                 // The companion's counts follow the eleven.
                 "Digest Errors    :     1", "Type Changed     :     0", "Mode Changed     :     0",
                 "Owner Changed    :     0", "Group Changed    :     0", "Links Changed    :     0",
                 "Caps Changed     :     0", "ACL Changed      :     0", "Ctime Changed    :     1",
                 "Xattrs Changed   :     0", "Seal Errors      :     0", "No Strong Check  :     0",
                 "New Files        :     1"}));
    EXPECT_TRUE(changed.err.empty());
    const run_result json = run(tree, {"--config", config, "--json", "--changes"});
    EXPECT_EQ(json.status, 1);
    // The altered file, the removed one, the new one and the summary. In the summary the new file
    // is counted in `new` and leaves not_passed at 2.
    ASSERT_EQ(json.out.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(json.out[0])["name"], "C:\\BIN\\LS");
    EXPECT_EQ(nlohmann::json::parse(json.out[1])["name"], "C:\\BIN\\SH");
    EXPECT_EQ(nlohmann::json::parse(json.out[2])["outcome"], "new");
    const nlohmann::json summary = nlohmann::json::parse(json.out[3])["summary"];
    EXPECT_EQ(summary["not_passed"], 2);
    EXPECT_EQ(summary["new"], 1);
    EXPECT_EQ(summary["passed_over"], 0);
    EXPECT_EQ(summary["unrecordable"], 0);
}

// The reader the tests judge the file with refuses what the collector refuses.
TEST(Exposition, TheReaderRefusesWhatTheCollectorRefuses) {
    struct text_case {
        const char* what;
        std::string text;
        bool well_formed;
    };
    // The reader is itself code of the tests, so it is tried here on texts with a known answer:
    // two that must be taken and six that must be refused, each with one thing wrong. The metrics
    // test below can then trust a result without an error.
    const text_case cases[] = {
        {"a gauge", "# HELP a_b An a.\n# TYPE a_b gauge\na_b 3\n", true},
        {"labels and a timestamp", "x{k=\"v\"} 1.5 1700000000000\n", true},
        {"no newline at the end", "a 1", false},
        {"a bad name", "1a 1\n", false},
        {"a bad value", "a one\n", false},
        {"a type after the samples", "a 1\n# TYPE a gauge\n", false},
        {"a family split", "a 1\nb 2\na 3\n", false},
        {"an unknown type", "# TYPE a meter\na 1\n", false},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test_support::read_exposition(c.text).error.empty(), c.well_formed);
    }
}

// --metrics: node_exporter's textfile collector reads the run's counts, and
// sees a run that could not check as one.
TEST_F(command_line_test, MetricsGiveTheRunsCountsAsAPrometheusTextFileReplacedWhole) {
    const std::string root = tree.root();
    tree.mkdir("bin");
    for (const char* f : {"bin/cp", "bin/ls", "bin/sh"}) {
        tree.write(f, f);
        tree.set_time(f, 2024, 5, 6, 7, 8, 10);
    }
    tree.write("sumwatch.conf", "data file = " + root + "/base.dat\nrecord = " + root + "/bin\n");
    const std::string config = root + "/sumwatch.conf";
    ASSERT_EQ(run(tree, {"--config", config, "--init"}).status, 0);
    tree.mkdir("textfile");
    const std::string metrics = root + "/textfile/sumwatch.prom";
    // An older file is put in the way, so the run has to replace its contents. If the new text
    // were added to it, the first line would make the reader report an error.
    tree.write("textfile/sumwatch.prom", "an older run's\n");
    tree.write("bin/ls", "tampered");
    tree.set_time("bin/ls", 2024, 5, 6, 7, 8, 10);
    tree.write("bin/nc", "planted");
    std::remove(tree.host("bin/sh").c_str());
    // The earliest second the run can have ended in. The timestamp in the file is compared with it
    // further down, since its exact value cannot be known.
    const auto began = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const run_result changed = run(tree, {"--config", config, "--changes", "--metrics", metrics});
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(changed.err.empty());
    std::ifstream in(metrics);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const test_support::exposition read = test_support::read_exposition(text);
    ASSERT_EQ(read.error, "") << text;
    // The whole map is compared, so a sample too many fails as well as one too few. The timestamp
    // is set against itself here, which only requires that it exists; at() throws if it does not.
    // The removed file counts as removed and not as changed, so both are 1.
    EXPECT_EQ(read.samples, (std::map<std::string, double>{
                                {"sumwatch_files_checked", 3},
                                {"sumwatch_files_changed", 1},
                                {"sumwatch_files_new", 1},
                                {"sumwatch_files_removed", 1},
                                {"sumwatch_last_run_success", 1},
                                {"sumwatch_last_run_timestamp_seconds",
                                 read.samples.at("sumwatch_last_run_timestamp_seconds")},
                            }));
    EXPECT_GE(read.samples.at("sumwatch_last_run_timestamp_seconds"), static_cast<double>(began));
    for (const auto& [name, type] : read.types) EXPECT_EQ(type, "gauge") << name;
    EXPECT_EQ(read.helps.size(), 6u);
    // Readable by the collector's own user; nothing left beside it.
    struct stat info {};
    ASSERT_EQ(stat(metrics.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Counts the entries of the directory. The one expected is the metrics file, so a temporary
    // file left from the replacement would make it 2, and the collector reads this directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/textfile"),
                            std::filesystem::directory_iterator()),
              1);
    // promtool, where it is installed, judges the same file.
    if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("promtool check metrics < " + shell_quoted(metrics)).c_str()), 0);
    }
    // A run that could not check says so in the file too.
    const run_result unread = run(tree, {"--test", "--metrics", metrics, root + "/missing.dat"});
    EXPECT_EQ(unread.status, 3);
    std::ifstream again(metrics);
    const std::string failed((std::istreambuf_iterator<char>(again)),
                             std::istreambuf_iterator<char>());
    // at() is enough to show that the sample is in the file; the value 0 sets this run apart from
    // the earlier one, which found changes and still reported success as 1.
    EXPECT_EQ(test_support::read_exposition(failed).samples.at("sumwatch_last_run_success"), 0);
    // A directory that is not there is told, and the run ends as stopped.
    const run_result nowhere =
        run(tree, {"--config", config, "--changes", "--metrics", root + "/none/sumwatch.prom"});
    EXPECT_EQ(nowhere.status, 3);
    EXPECT_EQ(nowhere.err,
              std::vector<std::string>{"sumwatch: " + root +
                                       "/none/sumwatch.prom: No such file or directory"});
    // A relative path is refused as a bad command line, before any work is done.
    EXPECT_EQ(run(tree, {"--test", "--metrics", "relative.prom"}).status, 2);
}

// A run that a signal stops reports the counts it has so far as a whole run
// reports its own: it says on standard error how far it came, and its JSON
// ends with "stopped":true. The signal comes as the run opens the fifth
// recorded file, on the run's own thread (one worker): at the same point
// however fast the machine is.
TEST_F(command_line_test, ARunStoppedBySigtermSaysHowFarItCame) {
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace here";
    const std::string root = tree.root();
    tree.mkdir("f");
    // Sorted as text the names run F1, F10, F11, F12, F13 and so on, not by number. That is why
    // F13.TXT is the fifth, and why another number of files or digits would call for another name
    // below.
    for (int i = 1; i <= 20; ++i) tree.write("f/F" + std::to_string(i) + ".TXT", "content");
    tree.write("sumwatch.conf", "data file = " + root + "/CRC.DAT\nrecord = " + root + "/f/*\n");
    const std::string config = root + "/sumwatch.conf";
    ASSERT_EQ(run(tree, {"--config", config, "--init"}).status, 0);
    // Recorded in the order of their names: F13.TXT is the fifth. T leaves
    // it unmeasured; Q reads its one block before it looks for a stop.
    const std::string four_of_twenty = "sumwatch: stopped: 4 of 20 records checked",
                      five_of_twenty = "sumwatch: stopped: 5 of 20 records checked";
    struct stop_case {
        std::vector<std::string> arguments;
        std::string told;
        int checked;
        int passed_lines;  // the text report's PASSED: lines; -1 for JSON
    };
    // The counts differ by command as told above: 4 where the file being opened is given up, 5
    // where its one block has already been read. The last case has no total in its message,
    // because --add does not know how many files the walk would have reached.
    const stop_case cases[] = {
        {{"--test"}, four_of_twenty, 4, 4},
        {{"--quick"}, five_of_twenty, 5, 5},
        {{"--test", "--json"}, four_of_twenty, 4, -1},
        {{"--quick", "--json"}, five_of_twenty, 5, -1},
        // Nothing changed in the four: the text says nothing, the JSON its counts.
        {{"--config", config, "--changes"}, four_of_twenty, 4, 0},
        {{"--config", config, "--changes", "--json"}, four_of_twenty, 4, -1},
        {{"--add", "C:\\F\\*.*"}, "sumwatch: stopped: 4 files handled, the rest not reached", 4, 0},
    };
    const std::string log = root + ".openat";
    // Each case runs twice. The first run is only traced, to learn which of its openat calls opens
    // F13.TXT; the second gets SIGTERM at the call of that number. This works because one worker
    // makes the same calls in the same order both times.
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() > 2 ? 2 : 0] +
                     (c.passed_lines < 0 ? " json" : ""));
        run(tree, c.arguments,
            "SUMWATCH_WORKERS=1 strace -o " + shell_quoted(log) + " -e trace=openat");
        // The ordinal among all openat calls, including those for shared libraries, since strace
        // counts from the start of the process in the same way when it injects.
        const int fifth = test_support::call_number_in_log(log, "openat", "\"F13.TXT\"");
        std::remove(log.c_str());
        ASSERT_GT(fifth, 0);
        const run_result r = run(tree, c.arguments,
                                 "SUMWATCH_WORKERS=1 strace -o /dev/null -e trace=openat -e "
                                 "inject=openat:signal=TERM:when=" +
                                     std::to_string(fifth));
        // A shell's status for a process that ended by SIGTERM: 128 + 15 is 143. It differs from 0
        // to 3, so a stopped run cannot be taken for a finished one.
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.err, strings({c.told.c_str()}));
        if (c.passed_lines >= 0) {
            EXPECT_EQ(
                std::count_if(r.out.begin(), r.out.end(),
                              [](const std::string& l) { return l.rfind("PASSED:", 0) == 0; }),
                c.passed_lines);
            continue;
        }
        ASSERT_FALSE(r.out.empty());
        const std::string& last = r.out.back();
        const std::string mark = "\"stopped\":true}";
        // The mark has to be the very end of the line. The minimum keeps the start from going
        // below zero if the line is shorter than the mark, and the line is shown when the
        // comparison fails.
        EXPECT_EQ(last.substr(last.size() - std::min(last.size(), mark.size())), mark) << last;
        const nlohmann::json closing = nlohmann::json::parse(last);
        EXPECT_EQ(closing["summary"]["checked"], c.checked);
        EXPECT_EQ(closing["summary"]["records"], 20);
    }
    // Run to its end, a run says nothing of the kind.
    const run_result whole = run(tree, {"--test", "--json"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.err.empty());
    EXPECT_FALSE(nlohmann::json::parse(whole.out.back()).contains("stopped"));
    EXPECT_FALSE(nlohmann::json::parse(whole.out.back())["summary"].contains("records"));
}

// A setuid shell copied into usr/bin under a name no DOS path can name, or
// below a path too long to record, would be in no record and in no report:
// each such entry is a line of --changes and --new, and a finding.
// A planted entry that no DOS name can stand for is new, named by its exact
// host name; one whose path is too long to record is a line of its own.
TEST_F(command_line_test, APlantedEntryOfAnyNameIsNewAndATooLongOneIsALine) {
    const std::string root = tree.root();
    tree.mkdir("usr");
    tree.mkdir("usr/bin");
    tree.write("usr/bin/ls", "ls");
    tree.write("sumwatch.conf",
               "data file = " + root + "/base.dat\nrecord = " + root + "/usr/bin/*\n");
    const std::string config = root + "/sumwatch.conf";
    // The baseline is made while ls is the only file, so whatever a case plants afterwards has no
    // record.
    ASSERT_EQ(run(tree, {"--config", config, "--init"}).status, 0);
    // Nine levels of 50 characters: the ninth leaves no room for a name in
    // 440 characters, and is named once.
    std::string deep = "usr/bin", deep_dos = "C:\\USR\\BIN\\";
    // The directory as a DOS name starts with 11 characters, and each level adds 51 with its
    // backslash. After eight levels it has 419, after the ninth 470, which is past 440 before any
    // file name is added.
    for (int level = 0; level < 9; ++level) {
        deep += "/" + std::string(50, 'l');
        deep_dos += std::string(50, 'L') + "\\";
    }
    struct planted_case {
        const char* what;
        std::vector<std::string> files;  // under usr/bin; a name ending in / is a directory
        std::vector<std::string> lines;  // what --new and --changes name
    };
    // The last step of a name is a bar and hexadecimal digits when the host's spelling cannot be a
    // DOS name, so sh and a dot is 73 68 2E. A directory is treated in the same way, and the file
    // below it keeps its ordinary form. The paths in the last case drop the first 8 characters,
    // usr/bin/, because the loop adds them again.
    const planted_case cases[] = {
        {"a trailing dot", {"sh."}, {"NEW:      C:\\USR\\BIN\\|73682E"}},
        {"a trailing space", {"sh "}, {"NEW:      C:\\USR\\BIN\\|736820"}},
        {"a backslash", {"a\\b"}, {"NEW:      C:\\USR\\BIN\\|615C62"}},
        {"case twins", {"X", "x"}, {"NEW:      C:\\USR\\BIN\\|58", "NEW:      C:\\USR\\BIN\\|78"}},
        {"a directory ending in a dot", {"d./", "d./f"}, {"NEW:      C:\\USR\\BIN\\|642E\\F"}},
        {"a path over 440 characters",
         {deep.substr(8) + "/", deep.substr(8) + "/f"},
         {"LONG:     " + deep_dos}},
    };
    for (const planted_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : c.files) {
            const std::string host = tree.host("usr/bin/" + f);
            if (f.back() == '/') {
                std::filesystem::create_directories(host);
                continue;
            }
            // A setuid shell, as an intruder would leave one.
            ASSERT_EQ(std::system(("cp -p /bin/sh " + shell_quoted(host) + " && chmod 4755 " +
                                   shell_quoted(host))
                                      .c_str()),
                      0);
        }
        const std::size_t count = c.lines.size();
        // The second letter tells the two kinds of line apart, NEW from LONG. The checks below
        // branch on it, since a new entry and one too long are counted in different places.
        const bool is_new = c.lines[0][1] == 'E';
        const run_result changes = run(tree, {"--config", config, "--changes"});
        EXPECT_EQ(changes.status, 1);
        // The planted entries, the verdict and at least one count. The verdict says that all files
        // passed, because the recorded ls did; the status of 1 comes from the planted entries
        // alone.
        ASSERT_GE(changes.out.size(), count + 2);
        EXPECT_EQ(std::vector<std::string>(changes.out.begin(), changes.out.begin() + count),
                  c.lines);
        EXPECT_EQ(changes.out[count], "All files passed CRC check.");
        EXPECT_EQ(changes.out.back(),
                  (is_new ? "New Files        :     " : "Unrecordable     :     ") +
                      std::to_string(count));
        EXPECT_TRUE(changes.err.empty());
        const run_result json = run(tree, {"--config", config, "--json", "--changes"});
        EXPECT_EQ(json.status, 1);
        ASSERT_EQ(json.out.size(), count + 1);
        for (std::size_t i = 0; i < count; ++i) {
            const nlohmann::json o = nlohmann::json::parse(json.out[i]);
            EXPECT_EQ(o["outcome"], is_new ? "new" : "too long");
            // Both labels are padded to 10 characters, so the rest of the line is the name.
            EXPECT_EQ(o["name"], c.lines[i].substr(10));
            // The host spells it as it was planted.
            if (is_new) {
                EXPECT_EQ(o["path"], root + "/usr/bin/" + c.files[i + c.files.size() - count]);
            }
        }
        const nlohmann::json summary = nlohmann::json::parse(json.out.back())["summary"];
        EXPECT_EQ(summary["unrecordable"], is_new ? 0 : count);
        EXPECT_EQ(summary["passed_over"], is_new ? 0 : count);
        EXPECT_EQ(summary["new"], is_new ? count : 0);
        const run_result listed = run(tree, {"--config", config, "--new", root + "/usr/bin/*"});
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, c.lines);
        const run_result listed_json =
            run(tree, {"--config", config, "--json", "--new", root + "/usr/bin/*"});
        EXPECT_EQ(listed_json.status, 1);
        EXPECT_EQ(listed_json.out.size(), count + 1);
        // Removes what the case planted, by the first part of its path, so a directory goes with
        // all that is in it. The run after this must print nothing again, which also shows that
        // the case left no trace in the records.
        for (const std::string& f : c.files)
            std::filesystem::remove_all(tree.host("usr/bin/" + f.substr(0, f.find('/'))));
        EXPECT_EQ(run(tree, {"--config", config, "--changes"}).out, strings({}));
    }
}

namespace {

// What reaches /dev/log while the program runs as run() runs it: in a
// private mount namespace whose /dev is the test's own, with a datagram
// socket of the test's as /dev/log (and the host's null, zero, random and
// urandom); each entry as the socket received it. Empty with a status of
// -1 when no such namespace can be had.
std::vector<std::string> logged_by(const fixture_tree& tree,
                                   const std::vector<std::string>& arguments, int& status) {
    // Both paths lie beside the tree. The entries travel back through a file, because they are
    // collected in a child process whose memory the test cannot see; the directory keeps the real
    // /dev within reach while another is mounted over it.
    const std::string received_at = tree.root() + ".log", old_dev = tree.root() + ".dev";
    mkdir(old_dev.c_str(), 0700);
    // The mounts are made in a child, so the test process keeps its own view of /dev. The child
    // ends with _exit throughout, which leaves the test framework's exit handlers and buffered
    // output to the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The order is needed: first a namespace of its own, then private mounts, so that nothing
        // below spreads to the host, then the real /dev bound to a second place, and last an empty
        // file system over /dev. Status 99 tells the parent that one of these was refused.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/dev", old_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0)
            _exit(99);
        // A bind mount of a device needs a file to sit on, so an empty one is created first. The
        // source is the real node in the saved /dev.
        for (const char* node : {"null", "zero", "random", "urandom"}) {
            const std::string at = std::string("/dev/") + node;
            close(open(at.c_str(), O_CREAT | O_WRONLY, 0600));
            if (mount((old_dev + "/" + node).c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(99);
        }
        // Bound before the program is started, so its first entry already finds a receiver.
        // Close-on-exec keeps the socket out of the program's descriptors.
        const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (log < 0 || bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(99);
        // The runner holds the write end until the program has ended, so
        // every entry it sent is in the socket's queue once the pipe ends.
        int ended[2];
        if (pipe2(ended, O_CLOEXEC) != 0) _exit(99);
        // A second child runs the program while this one reads the socket. If one process did
        // both, a full queue could block the program on its next entry with nobody reading.
        const pid_t runner = fork();
        if (runner == 0) {
            close(ended[0]);
            _exit(run(tree, arguments).status);
        }
        // The runner must be the only holder of the write end. With this copy left open the pipe
        // would never report its end, and the loop below would wait for ever.
        close(ended[1]);
        std::string received;
        std::array<char, 8192> entry;
        // Two phases: as long as the program runs, poll waits for an entry or for the end of the
        // pipe. After that the queue is read until it is empty, so entries sent just before the
        // end are not lost.
        for (bool running = true;;) {
            pollfd watched[2] = {{log, POLLIN, 0}, {ended[0], POLLIN, 0}};
            if (running && poll(watched, 2, -1) < 0) continue;
            // No entry is waiting: if the pipe shows any event, the runner has ended and the
            // draining begins. Entries are looked at first, so an end seen together with an entry
            // does not cut it off.
            if (running && (watched[0].revents & POLLIN) == 0) {
                running = watched[1].revents == 0;
                continue;
            }
            // Does not block, because in the second phase an empty queue is the sign to stop.
            // While the program still runs the same result only means to poll again.
            const ssize_t got = recv(log, entry.data(), entry.size(), MSG_DONTWAIT);
            if (got < 0 && running) continue;
            if (got < 0) break;
            received += std::string(entry.data(), static_cast<std::size_t>(got)) + "\n";
        }
        int raw = 0;
        waitpid(runner, &raw, 0);
        std::ofstream(received_at) << received;
        // Passes on the program's status. 98 stands for a runner that did not exit normally, and
        // it is kept apart from 99 so that the caller does not take it for a system without
        // namespaces.
        _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 98);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    rmdir(old_dev.c_str());
    // Turns the child's 99, or an end by a signal, into the -1 that makes callers skip. Any other
    // status is the program's own.
    status = WIFEXITED(raw) && WEXITSTATUS(raw) != 99 ? WEXITSTATUS(raw) : -1;
    std::vector<std::string> entries = lines_of(received_at);
    std::remove(received_at.c_str());
    return entries;
}

}  // namespace

TEST_F(command_line_test, SyslogReceivesTheSummaryAndEachFailureWithNamesAsGlyphs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
    record_all();
    spoil();
    tree.write("new\x1b[2J.txt", "planted");
    const std::string root = tree.root();
    // No data file is named, so the run uses the default CRC.DAT in the tree's root, where
    // record_all() put the records.
    tree.write("sumwatch.conf", "record = C:\\*.TXT\n");
    int status = 0;
    const std::vector<std::string> entries =
        logged_by(tree, {"--config", root + "/sumwatch.conf", "--changes", "--syslog"}, status);
    if (status < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 1);
    // The priority of authpriv.warning is 10 * 8 + 4; then the time, the tag and the pid.
    std::vector<std::string> texts;
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(entry.rfind("<84>", 0) == 0);
        const std::size_t tag = entry.find(" sumwatch[");
        ASSERT_NE(tag, std::string::npos);
        // Cuts off the priority, the time, the tag and the process id, which change from run to
        // run. The search for the bracket starts at the tag, so a bracket in the text itself is
        // not mistaken for it.
        texts.push_back(entry.substr(entry.find("]: ", tag) + 3));
        // No byte of an entry may be a control byte, whatever the file was called. The bytes are
        // compared as unsigned, since those of a UTF-8 glyph are negative as plain char and would
        // fail.
        for (char c : entry) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
    const std::string glyphs = "\xe2\x86\x90[2J";  // ESC as its code page 437 glyph
    // Failures, new entries and the summary, in the order of the report. Each names the file both
    // ways, the DOS name in capitals and the host path as the host spells it, followed by short
    // names for the fields that differ.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "failed: C:\\EDIT.TXT (" + root +
                             "/edit.txt): size crc1 crc2 crc3 crc4 sha256 ctime",
                         "failed: C:\\GONE.TXT (" + root + "/gone.txt): open_error",
                         "new: C:\\NEW" + glyphs + ".TXT (" + root + "/new" + glyphs + ".txt)",
                         "summary: checked 4, passed 2, not_passed 2, crc1 1, crc2 1, crc3 1, "
                         "crc4 1, not_found 1, date 0, time 0, size 1, sha256 1, type 0, mode 0, "
                         "owner 0, group 0, links 0, caps 0, acl 0, ctime 1, xattrs 0, seal 0, "
                         "no_strong_check 0, new 1"}));
}

// A deleted file is named by the host path its companion entry holds, the
// bytes the host gave when it was recorded: in text with --paths host, in
// JSON and in the system log alike, never a path made up from its DOS name.
TEST_F(command_line_test, ADeletedFileIsNamedByItsExactHostPathInEveryReport) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
    // Mixed case in every part, so a path rebuilt from the DOS name would come out in other
    // letters and be noticed.
    tree.mkdir("Usr");
    tree.mkdir("Usr/Bin");
    tree.write("Usr/Bin/Tac.Bin", "tac");
    tree.write("Usr/Bin/Cat.Bin", "cat");
    ASSERT_EQ(run(tree, {"--add", "C:\\USR\\BIN\\*.*"}).status, 0);
    // With the file gone, its directory can no longer tell how the name was spelled, so the path
    // in the reports below must come from what was stored when it was recorded.
    std::remove(tree.host("Usr/Bin/Tac.Bin").c_str());
    const std::string tac = tree.root() + "/Usr/Bin/Tac.Bin";
    const run_result text = run(tree, {"--paths", "host", "--test"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(std::find(text.out.begin(), text.out.end(), "DOS OPEN ERROR:  " + tac),
              text.out.end());
    EXPECT_NE(std::find(text.out.begin(), text.out.end(), "FAILED:          " + tac),
              text.out.end());
    EXPECT_NE(std::find(text.out.begin(), text.out.end(),
                        "PASSED:          " + tree.root() + "/Usr/Bin/Cat.Bin"),
              text.out.end());
    const run_result json = run(tree, {"--json", "--test"});
    bool named = false;
    for (const std::string& line : json.out) {
        const nlohmann::json object = nlohmann::json::parse(line);
        // value() gives an empty text for an object without a name, such as the summary, so the
        // loop needs no separate test for it.
        if (object.value("name", "") != "C:\\USR\\BIN\\TAC.BIN") continue;
        named = true;
        EXPECT_EQ(object["path"], tac);
        EXPECT_EQ(object["outcome"], "failed");
    }
    EXPECT_TRUE(named);
    // V lists it so.
    const run_result listed = run(tree, {"--paths", "host", "--list"});
    EXPECT_NE(std::find(listed.out.begin(), listed.out.end(), tac), listed.out.end());
    // F of the one file, too.
    const run_result checked = run(tree, {"--json", "--check", "C:\\USR\\BIN\\TAC.BIN"});
    ASSERT_FALSE(checked.out.empty());
    const nlohmann::json check = nlohmann::json::parse(checked.out[0]);
    EXPECT_EQ(check["outcome"], "open error");
    EXPECT_EQ(check["path"], tac);
    int status = 0;
    const std::vector<std::string> entries = logged_by(tree, {"--test", "--syslog"}, status);
    // Skips at the end and not at the start, so the checks of text and JSON above have run even
    // where a private /dev cannot be had.
    if (status < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 1);
    std::vector<std::string> failures;
    for (const std::string& entry : entries)
        if (const std::size_t at = entry.find("]: failed: "); at != std::string::npos)
            failures.push_back(entry.substr(at + 3));
    EXPECT_EQ(failures,
              std::vector<std::string>{"failed: C:\\USR\\BIN\\TAC.BIN (" + tac + "): open_error"});
}

// /usr/bin/mail beside /usr/bin/Mail (as bsd-mailx installs them) were
// passed over with NO NAME lines, so a link planted as mail passed every
// --changes. Both are recorded by their exact host names.
TEST_F(command_line_test, BothCaseTwinsAreRecordedAndAPlantedLinkForOneFailsChanges) {
    const std::string root = tree.root();
    tree.mkdir("usr");
    tree.mkdir("usr/bin");
    // The twins hold the same text, so contents and checksums cannot tell them apart and the
    // records must rest on the names. The third file has an ordinary name and shows in the output
    // that such a name keeps its plain form.
    tree.write("usr/bin/mail", "mailx");
    tree.write("usr/bin/Mail", "mailx");
    tree.write("usr/bin/evil", "#!/bin/sh\nevil\n");
    tree.write("sumwatch.conf",
               "data file = " + root + "/base.dat\nrecord = " + root + "/usr/bin/*\n");
    const std::string config = root + "/sumwatch.conf";
    const run_result made = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out,
              strings({"ADDING:   C:\\USR\\BIN\\EVIL", "ADDING:   C:\\USR\\BIN\\|4D61696C",
                       "ADDING:   C:\\USR\\BIN\\|6D61696C"}));
    EXPECT_TRUE(made.err.empty());
    const run_result quiet = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.out.empty());
    ASSERT_EQ(std::remove(tree.host("usr/bin/mail").c_str()), 0);
    ASSERT_EQ(symlink(tree.host("usr/bin/evil").c_str(), tree.host("usr/bin/mail").c_str()), 0);
    // Between the quiet run and this one the lower-case twin was replaced by a link to another
    // file. Host paths are asked for here because the two names differ only in case, and the lines
    // must show which of the two failed.
    const run_result changed = run(tree, {"--config", config, "--paths", "host", "--changes"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(std::find(changed.out.begin(), changed.out.end(),
                        "FAILED:          " + root + "/usr/bin/mail"),
              changed.out.end());
    // The other twin was not touched. If both were mapped to one record, or the wrong one were
    // opened, it would fail too and the count below would not be 1.
    EXPECT_EQ(std::find(changed.out.begin(), changed.out.end(),
                        "FAILED:          " + root + "/usr/bin/Mail"),
              changed.out.end());
    EXPECT_NE(std::find(changed.out.begin(), changed.out.end(), "Files NOT Passed :     1"),
              changed.out.end());
    // The host path on the command line reaches the one it spells.
    EXPECT_EQ(run(tree, {"--config", config, "--check", root + "/usr/bin/mail"}).status, 1);
    EXPECT_EQ(run(tree, {"--config", config, "--check", root + "/usr/bin/Mail"}).status, 0);
    // Typed as a DOS name, it still names neither.
    EXPECT_EQ(run(tree, {"--config", config, "--check", "C:\\USR\\BIN\\MAIL."}).status, 1);
}

// Each name no DOS name can stand for is recorded by M and --init, checked
// unchanged, reported changed by its exact host spelling in text, JSON and
// the system log, and reached by its host path on the command line.
TEST_F(command_line_test, EveryNameNoDosNameCanStandForIsRecordedAndCheckedByItsHostName) {
    // One name in its three spellings: as the host has it, as the record's last step holds it, and
    // as reports print it. The first two carry the exact bytes, the last has been made printable.
    struct name_case {
        const char* what;
        std::string host;   // under odd/
        std::string step;   // the record's last step
        std::string shown;  // its host name as reports show it
    };
    const std::string esc_glyph = "\xe2\x86\x90";  // ESC as its code page 437 glyph
    // The record's step is a bar and two hexadecimal digits for each byte: "dot." is 64 6F 74 2E.
    // Nothing of the name is lost that way, so names that a DOS form would make equal, like the
    // three twins, stay apart. In reports a byte outside ASCII or a control byte appears as its
    // code page 437 character.
    const name_case cases[] = {
        {"upper case twin", "TWIN", "|5457494E", "TWIN"},
        {"mixed case twin", "Twin", "|5477696E", "Twin"},
        {"lower case twin", "twin", "|7477696E", "twin"},
        {"a trailing dot", "dot.", "|646F742E", "dot."},
        {"a trailing space", "space ", "|737061636520", "space "},
        {"a backslash", "back\\slash", "|6261636B5C736C617368", "back\\slash"},
        {"bytes that are not UTF-8, and a dot", "\x80\xff.", "|80FF2E", "\xc3\x87\xc2\xa0."},
        {"an escape byte, and a space", "esc\x1b[2J ", "|6573631B5B324A20",
         "esc" + esc_glyph + "[2J "},
    };
    const std::string root = tree.root();
    tree.mkdir("odd");
    for (const name_case& c : cases) tree.write("odd/" + c.host, c.what);
    tree.write("sumwatch.conf", "data file = " + root + "/base.dat\nrecord = " + root + "/odd/*\n");
    const std::string config = root + "/sumwatch.conf";
    const run_result made = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out.size(), std::size(cases));
    std::vector<std::string> recorded =
        test_support::live_names(data_file_records(tree, "base.dat"));
    EXPECT_EQ(run(tree, {"--config", config, "--changes"}).out, strings({}));
    // M over them again finds each record, and adds none.
    ASSERT_EQ(run(tree, {"--add", root + "/odd/*", root + "/base.dat"}).status, 0);
    // The same names in the same order as after --init, so the second pass updated the records it
    // found. A name that was not recognised would have been added once more.
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "base.dat")), recorded);
    for (const name_case& c : cases) tree.write("odd/" + c.host, std::string(c.what) + " changed");
    const run_result text =
        run(tree, {"--config", config, "--paths", "host", "--changes"}, "LANG=C.UTF-8");
    EXPECT_EQ(text.status, 1);
    const run_result json = run(tree, {"--config", config, "--json", "--changes"});
    std::vector<nlohmann::json> objects;
    for (const std::string& line : json.out) objects.push_back(nlohmann::json::parse(line));
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dos = "C:\\ODD\\" + c.step;
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), dos), recorded.end());
        EXPECT_NE(std::find(text.out.begin(), text.out.end(),
                            "FAILED:          " + root + "/odd/" + c.shown),
                  text.out.end());
        bool named = false;
        for (const nlohmann::json& o : objects) {
            // The summary and objects for other names are passed over. `named` is needed as well,
            // since a name that is not in the output at all would otherwise go without a check.
            if (o.value("name", "") != dos) continue;
            named = true;
            EXPECT_EQ(o["outcome"], "failed");
            EXPECT_EQ(o["path"], root + "/odd/" + c.shown);
        }
        EXPECT_TRUE(named);
        // By its host path, each command reaches the one entry it spells.
        EXPECT_EQ(run(tree, {"--check", root + "/odd/" + c.host, root + "/base.dat"}).status, 1);
        // The file differs from its record, so the check before this answers 1. Recording it by
        // its host path and checking again must give 0, which shows that both commands met the
        // same record.
        ASSERT_EQ(run(tree, {"--add", root + "/odd/" + c.host, root + "/base.dat"}).status, 0);
        EXPECT_EQ(run(tree, {"--check", root + "/odd/" + c.host, root + "/base.dat"}).status, 0);
    }
    EXPECT_EQ(test_support::live_names(data_file_records(tree, "base.dat")), recorded);
    for (const std::string& line : text.out)
        for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
    if (geteuid() != 0) GTEST_SKIP() << "the system log needs root, for a mount namespace";
    // The loop above recorded the changed contents. Writing the first contents back makes every
    // file differ from its record again, so that the log has one failure for each.
    for (const name_case& c : cases) tree.write("odd/" + c.host, c.what);
    int status = 0;
    const std::vector<std::string> entries =
        logged_by(tree, {"--config", config, "--changes", "--syslog"}, status);
    if (status < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 1);
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = "(" + root + "/odd/" + c.shown + "): ";
        // Exactly one entry for each name, with both spellings in it. The opening bracket and the
        // colon after the path are part of the search, so a name that begins another is not
        // counted for it.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&](const std::string& e) {
                                    return e.find("]: failed: C:\\ODD\\" + c.step + " " + host) !=
                                           std::string::npos;
                                }),
                  1);
    }
}

// perl's pod beside Pod: a host path through either twin reaches that one
// alone, in every command.
TEST_F(command_line_test, EveryCommandReachesAFileInATwinDirectoryByItsHostPath) {
    const std::string root = tree.root();
    for (const char* dir : {"perl", "perl/pod", "perl/Pod"}) tree.mkdir(dir);
    tree.write("perl/pod/perlfunc.pod", "lower");
    tree.write("perl/Pod/perlfunc.pod", "upper");
    const std::string data = root + "/base.dat", upper = root + "/perl/Pod/perlfunc.pod";
    // The step that has a twin is the directory, so that part is written in hexadecimal, 50 6F 64
    // for Pod, while the file below it keeps its DOS name.
    const std::string upper_dos = "C:\\PERL\\|506F64\\PERLFUNC.POD";
    // Only one of the two directories is recorded. The rest of the test uses the other as a
    // control: it must have no record and must show up as new.
    const run_result added = run(tree, {"--add", root + "/perl/Pod/*", data});
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.out, std::vector<std::string>{"ADDING:   " + upper_dos});
    EXPECT_EQ(run(tree, {"--check", upper, data}).status, 0);
    EXPECT_EQ(run(tree, {"--search", upper, data}).status, 0);
    // The other twin has no record, and is new.
    EXPECT_EQ(run(tree, {"--check", root + "/perl/pod/perlfunc.pod", data}).status, 1);
    const run_result fresh = run(tree, {"--new", root + "/perl/*", data});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.out, strings({"NEW:      C:\\PERL\\|706F64\\PERLFUNC.POD"}));
    tree.write("perl/Pod/perlfunc.pod", "upper, changed");
    EXPECT_EQ(run(tree, {"--check", upper, data}).status, 1);
    // Deleting by the host path and then not finding the record closes the circle: add, check,
    // search and delete have all led to the same one.
    EXPECT_EQ(run(tree, {"--delete", upper, data}).status, 0);
    EXPECT_EQ(run(tree, {"--search", upper, data}).status, 1);
}

namespace {

// Copies a real file into the tree with its mode, and gives it a fixed time.
void copy_real(const fixture_tree& tree, const char* from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(tree.host(to), std::ios::binary);
    out << in.rdbuf();
    out.close();
    // Set after the copy, because the mode a stream creates its file with depends on the umask and
    // has no execute or set-id bits.
    chmod(tree.host(to).c_str(), mode);
}

// Runs `change` on a file and puts its last-write time back, as an intruder
// who covers the tracks that touch can cover would.
template <typename Change>
void tamper(const fixture_tree& tree, const std::string& name, Change change) {
    // The times are read before the change and put back to the nanosecond afterwards. The change
    // time cannot be set by a program; the kernel moves it with the edit and again with utimensat,
    // so a tampered file differs there in any case.
    struct stat before;
    ASSERT_EQ(stat(tree.host(name).c_str(), &before), 0);
    change(tree.host(name));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Sets both the access and the write time from the saved values. It works on the name itself
    // and does not follow a link.
    ASSERT_EQ(utimensat(AT_FDCWD, tree.host(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reads, changes and writes back a file's bytes in place.
template <typename Edit>
void edit_bytes(const std::string& path, Edit edit) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    edit(bytes);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Written over the old bytes from offset 0, in the same file and without truncating it, so
    // owner, mode and links stay as they were. An edit must keep the length: a shorter text would
    // leave the old end in place.
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The labels of the lines T gave a file, in order.
std::vector<std::string> labels_for(const std::vector<std::string>& out, const std::string& name) {
    // T pads its labels to 17 characters, so the first 17 are the label and the rest must be the
    // whole name. Lines such as the summary do not have the name there and are left out. The
    // result keeps the order of the report, so the tests can compare it as a list.
    std::vector<std::string> labels;
    for (const std::string& line : out)
        if (line.size() > 17 && line.substr(17) == name) labels.push_back(line.substr(0, 17));
    return labels;
}

// Asks the shell whether it can find the command. Tests use the answer to leave out a step that a
// machine without the tool could not carry out.
bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST_F(command_line_test, EachTamperingOfARealFileFailsTheStrongCheckWithItsLine) {
    tree.mkdir("PUB");
    chmod(tree.host("PUB").c_str(), 0777);
    // Real system files give the tests real sizes and contents. Each copy is meant for one kind of
    // change, and cp and passwd are copied more than once under other names, so that no file has
    // to take two changes.
    copy_real(tree, "/usr/bin/cp", "CP", 0755);
    copy_real(tree, "/etc/passwd", "PASSWD", 0644);
    copy_real(tree, "/usr/bin/find", "FIND", 0755);
    copy_real(tree, "/usr/bin/tar", "TAR", 0755);
    copy_real(tree, "/etc/shadow", "SHADOW", 0640);
    copy_real(tree, "/bin/dash", "DASH", 0755);
    copy_real(tree, "/usr/bin/cp", "PING", 0755);
    copy_real(tree, "/etc/passwd", "GROUP", 0644);
    copy_real(tree, "/etc/passwd", "SAME", 0644);
    copy_real(tree, "/etc/passwd", "REWRITTEN", 0644);
    for (const char* f :
         {"CP", "PASSWD", "FIND", "TAR", "SHADOW", "DASH", "PING", "GROUP", "SAME", "REWRITTEN"})
        tree.set_time(f, 2024, 1, 2, 3, 4, 6);
    // The mask takes names without an extension in the root alone. All ten copies have such names,
    // and PUB, which is a directory, gets no record.
    ASSERT_EQ(run(tree, {"--add-dir", "C:\\*."}).status, 0);
    const bool caps = have_tool("setcap"), acls = have_tool("setfacl");

    // Two bytes 16 apart swapped after byte 512: CRC1, CRC2 and CRC3 cannot see it.
    tamper(tree, "CP", [](const std::string& path) {
        edit_bytes(path, [](std::string& b) {
            // Starts past the first 512 bytes and moves on until the two bytes differ. Swapping
            // equal bytes would leave the file as it was and there would be nothing to find.
            std::size_t at = 600;
            while (b[at] == b[at + 16]) ++at;
            std::swap(b[at], b[at + 16]);
        });
    });
    // An account made uid 0, with a balancing byte 16 places on: the sum and
    // the XOR lanes both come out as before.
    tamper(tree, "PASSWD", [](const std::string& path) {
        edit_bytes(path, [](std::string& b) {
            // Points at the digit of the user id, 6 characters into the match. When the text is
            // not found, npos + 6 wraps round to a small number, so the assertion compares with
            // that same sum and not with npos.
            const std::size_t at = b.find("bin:x:2:") + 6;
            ASSERT_NE(at, std::string::npos + 6);
            // Moves in steps of 16, so the byte stays in the same lane, until it finds one whose
            // bit of value 2 is clear. Adding 2 then changes that one bit without a carry, which
            // cancels the change of '2' to '0' in the sum and in the XOR alike.
            std::size_t balance = at + 16;
            while ((b[balance] & 2) != 0) balance += 16;
            b[at] = '0';                                     // '2' - 2, and '2' ^ 2
            b[balance] = static_cast<char>(b[balance] + 2);  // + 2, and ^ 2 (bit 1 was clear)
        });
    });
    tamper(tree, "FIND", [](const std::string& path) { chmod(path.c_str(), 04755); });
    tamper(tree, "TAR",
           [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, -1), 0); });
    tamper(tree, "GROUP",
           [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), -1, 65534), 0); });
    tamper(tree, "SHADOW", [](const std::string& path) { chmod(path.c_str(), 0644); });
    if (caps)
        tamper(tree, "PING", [](const std::string& path) {
            ASSERT_EQ(std::system(("setcap cap_net_raw+ep " + path).c_str()), 0);
        });
    if (acls)
        tamper(tree, "SAME", [](const std::string& path) {
            ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + path).c_str()), 0);
        });
    // The same bytes written again, the time put back: only the change time tells.
    tamper(tree, "REWRITTEN",
           [](const std::string& path) { edit_bytes(path, [](std::string&) {}); });
    // dash swapped for a link to an identical copy that anyone may write.
    copy_real(tree, "/bin/dash", "PUB/dash", 0777);
    // The old file has to go before a link can take its name. Size, bytes and write time of the
    // target equal those recorded, so the record's own fields still match and the type and mode
    // must tell.
    std::remove(tree.host("DASH").c_str());
    ASSERT_EQ(symlink(tree.host("PUB/dash").c_str(), tree.host("DASH").c_str()), 0);
    tree.set_time("PUB/dash", 2024, 1, 2, 3, 4, 6);

    const run_result r = run(tree, {"--test"});
    EXPECT_EQ(r.status, 1);
    const std::string ctime = "CTIME CHANGE:    ", failed = "FAILED:          ";
    // `run` is false for the two cases that depend on a tool which may not be installed. The
    // labels are the full list for a file, so the absence of CRC and size lines is checked along
    // with those that are there.
    const struct {
        const char* name;
        std::vector<std::string> labels;
        bool run;
    } cases[] = {
        {"C:\\CP", {"DIGEST ERROR:    ", ctime, failed}, true},
        {"C:\\PASSWD", {"DIGEST ERROR:    ", ctime, failed}, true},
        {"C:\\FIND", {"MODE CHANGE:     ", ctime, failed}, true},
        {"C:\\TAR", {"OWNER CHANGE:    ", ctime, failed}, true},
        {"C:\\GROUP", {"GROUP CHANGE:    ", ctime, failed}, true},
        {"C:\\SHADOW", {"MODE CHANGE:     ", ctime, failed}, true},
        {"C:\\PING", {"CAPS CHANGE:     ", ctime, failed}, caps},
        // The ACL's mask stands in the group bits: the mode changes with it.
        {"C:\\SAME", {"MODE CHANGE:     ", "ACL CHANGE:      ", ctime, failed}, acls},
        {"C:\\REWRITTEN", {ctime, failed}, true},
        {"C:\\DASH", {"TYPE CHANGE:     ", "MODE CHANGE:     ", ctime, failed}, true},
    };
    for (const auto& c : cases) {
        if (!c.run) continue;
        SCOPED_TRACE(c.name);
        // The record's own fields all pass: only the strong check fails it.
        EXPECT_EQ(labels_for(r.out, c.name), c.labels);
    }
    const std::size_t summary = summary_at(r.out);
    // The summary has 23 lines here: the eleven counts and twelve of the companion's. The last is
    // at distance 22, which must exist before the lines are read by their distance.
    ASSERT_LT(summary + 22, r.out.size());
    EXPECT_EQ(r.out[summary + 3], "CRC1 Errors      :     0");
    // CP and PASSWD are the two whose bytes were changed. The link and the rewritten file have the
    // bytes that were recorded and do not count here.
    EXPECT_EQ(r.out[summary + 11], "Digest Errors    :     2");
    EXPECT_EQ(r.out[summary + 21], "Seal Errors      :     0");
    EXPECT_EQ(r.out[summary + 22], "No Strong Check  :     0");
    // F tells the same, with both values; JSON carries them.
    const run_result f = run(tree, {"--check", "C:\\FIND."});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(std::find(f.out.begin(), f.out.end(), "Stored:   0755"), f.out.end());
    EXPECT_NE(std::find(f.out.begin(), f.out.end(), "Measured: 4755"), f.out.end());
    const run_result j = run(tree, {"--test", "--json"});
    bool seen = false;
    for (const std::string& line : j.out) {
        // Looks for the name as JSON writes it, in quotes and with its backslash doubled, so that
        // only the one line has to be parsed.
        if (line.find("\"C:\\\\TAR\"") == std::string::npos) continue;
        const nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_EQ(object["differences"]["owner"]["stored"], "0");
        EXPECT_EQ(object["differences"]["owner"]["measured"], "65534");
        seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_NE(j.out.back().find("\"no_strong_check\":0"), std::string::npos);
    // The quick check stays the check of the record's fields alone.
    const run_result q = run(tree, {"--quick"});
    // The swap in this copy cannot be seen by the record's checksums, so the quick check passes
    // it. The full test above failed the same file through its digest.
    EXPECT_EQ(labels_for(q.out, "C:\\CP"), strings({"PASSED:          "}));
}

TEST_F(command_line_test, ARecordWithoutAnEntryIsCheckedByItsFieldsAndCountedOnce) {
    record_all();
    // Another program adds two records to the data file, without entries.
    for (const char* name : {"C:\\EXTRA1.TXT", "C:\\EXTRA2.TXT"}) {
        // Skips the three characters of the drive and root, C:\, which leaves the file's name in
        // the tree.
        tree.write(std::string(name + 3), "extra");
        ASSERT_EQ(run(tree, {"--add-file", name, "C:\\OTHER.DAT"}).status, 0);
    }
    // Appends the two records to the end of the data file. The companion is not touched, so these
    // two slots lie past its last entry.
    tree.write("CRC.DAT", tree.read("CRC.DAT") + data_file_records(tree, "OTHER.DAT"));
    const run_result r = run(tree, {"--test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "PASSED:          C:\\EXTRA1.TXT"), 1);
    // One line for both records together, before the summary. The status stays 0, as a record
    // without an entry is checked by its fields and is no failure.
    EXPECT_EQ(
        std::count_if(r.out.begin(), r.out.end(),
                      [](const std::string& l) { return l.rfind("NO STRONG CHECK:", 0) == 0; }),
        1);
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "NO STRONG CHECK: 2 of the records checked"),
              r.out.end());
    // The count says how many passed on their fields alone. It goes down to 1 below once one of
    // the two is recorded by the program itself.
    EXPECT_EQ(r.out.back(), "No Strong Check  :     2");
    const run_result j = run(tree, {"--test", "--json"});
    EXPECT_EQ(nlohmann::json::parse(j.out.back())["summary"]["no_strong_check"], 2);
    // Recording one of them again gives it its entry.
    ASSERT_EQ(run(tree, {"--add-file", "C:\\EXTRA1.TXT"}).status, 0);
    EXPECT_EQ(run(tree, {"--test"}).out.back(), "No Strong Check  :     1");
}

namespace {

// Every run's lines in one text, to look through for the key.
std::string all_of(const run_result& r) {
    std::string text;
    for (const std::string& l : r.out) text += l + "\n";
    for (const std::string& l : r.err) text += l + "\n";
    return text;
}

// Turns pairs of digits into bytes, so a key can also be looked for in its binary form: "0a1b"
// gives the two bytes 0A and 1B. A single digit left over at the end is ignored, and text that
// does not begin with a hexadecimal digit makes stoi throw.
std::string key_bytes_of(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

TEST_F(command_line_test, WithTheKeyARecordRemovedOrEmptiedWithoutItFailsTheSet) {
    const std::string key_path = tree.root() + ".key";
    // The key file is made beside the tree, so that no mask of the test covers it, and with mode
    // 0600, without which the program refuses it.
    ASSERT_EQ(
        std::system(("openssl rand -hex 32 > " + key_path + " && chmod 600 " + key_path).c_str()),
        0);
    const std::string with_key = "SUMWATCH_KEY=" + shell_quoted(key_path);
    record_all();  // without the key: none of the entries is sealed
    // Recording the same files again with the key seals the entries and the set of records as a
    // whole. Both files are kept after this point and serve as the sound state that each case
    // starts from.
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT"}, with_key).status, 0);
    const std::string data_file = tree.read("CRC.DAT"), sum = tree.read("CRC.SUM");
    const std::string set_line = "SET SEAL ERROR:  the records are not the set sealed with the key";
    // The slot of a record, in the bytes of the data file.
    const auto slot_of = [](const std::string& bytes, const std::string& name) {
        // Steps through the file in records of 117 bytes. The blank after the name is part of the
        // comparison, so a name does not match a longer one that begins with it. The result is the
        // number of the slot, from which the place in both files follows.
        for (std::size_t at = 0; at + 117 <= bytes.size(); at += 117)
            if (bytes[at] == 'Y' && bytes.compare(at + 1, name.size() + 1, name + " ") == 0)
                return at / 117;
        return std::string::npos;
    };
    struct set_case {
        const char* what;
        std::function<void()> change;
        bool fails;
    };
    // Each case changes the files in a way that leaves every remaining record sound by itself.
    // Only the seal over the set can notice, and it must do so when the change was made without
    // the key and stay quiet when the deletion had it.
    const set_case cases[] = {
        {"untouched", [] {}, false},
        {"both files emptied",
         [&] {
             tree.write("CRC.DAT", "");
             tree.write("CRC.SUM", "");
         },
         true},
        {"the set in the header cleared",
         [&] {
             // Clears the 72 bytes from 48 to 119 of the companion's header and keeps everything
             // before and behind them. Taking the sealed set away must fail like breaking it.
             tree.write("CRC.SUM", sum.substr(0, 48) + std::string(72, '\0') + sum.substr(120));
         },
         true},
        {"a record deleted by a run with the key",
         [&] {
             ASSERT_EQ(run(tree, {"--delete", "C:\\GONE.TXT"}, with_key).status, 0);
         },
         false},
        {"a record deleted by a run without it",
         [&] {
             ASSERT_EQ(run(tree, {"--delete", "C:\\GONE.TXT"}).status, 0);
         },
         true},
        // Last: its file goes.
        {"a record removed, its entry cleared, its file gone",
         [&] {
             std::string d = data_file, c = sum;
             const std::size_t slot = slot_of(d, "C:\\GONE.TXT");
             d[slot * 117] = 'N';
             // The companion has a header of 1024 bytes and an entry of 1024 for each slot, so
             // slot 2 has its entry at 3072. With the record marked N and this entry cleared,
             // nothing in either file points to the deleted name any more.
             c.replace(1024 + 1024 * slot, 1024, std::string(1024, '\0'));
             tree.write("CRC.DAT", d);
             tree.write("CRC.SUM", c);
             std::remove(tree.host("gone.txt").c_str());
         },
         true},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are put back before each case, since a run or a change before this may have
        // written to them.
        tree.write("CRC.DAT", data_file);
        tree.write("CRC.SUM", sum);
        c.change();
        const run_result r = run(tree, {"--test"}, with_key);
        EXPECT_EQ(r.status, c.fails ? 1 : 0) << all_of(r);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), set_line), c.fails ? 1 : 0) << all_of(r);
        // Without the key the set is not checked.
        if (std::string(c.what) == "a record removed, its entry cleared, its file gone") {
            // The same files pass without the key. The removal can be seen by nothing but the
            // sealed set, so what the run with the key reported came from there.
            EXPECT_EQ(run(tree, {"--test"}).status, 0);
        }
    }
    std::remove(key_path.c_str());
}

TEST_F(command_line_test, WithTheKeyEveryEntryIsSealedAndAForgedOneFailsItsSeal) {
    const std::string key_path = tree.root() + ".key", other_key = tree.root() + ".other";
    ASSERT_EQ(std::system(("openssl rand -hex 32 > " + key_path + " && chmod 600 " + key_path +
                           " && openssl rand -hex 32 > " + other_key + " && chmod 600 " + other_key)
                              .c_str()),
              0);
    std::string key;
    {
        std::ifstream in(key_path);
        std::getline(in, key);
    }
    // 32 bytes as hexadecimal digits. The later searches for the key mean something only if it was
    // really read here, as an empty text would be found everywhere.
    ASSERT_EQ(key.size(), 64u);
    const std::string with_key = "SUMWATCH_KEY=" + shell_quoted(key_path);
    // Collects the outputs of the runs, so that all of them can be searched for the key at the end
    // of the test.
    std::vector<run_result> runs;
    runs.push_back(run(tree, {"--add", "C:\\*.TXT"}, with_key));
    ASSERT_EQ(runs.back().status, 0);
    runs.push_back(run(tree, {"--test"}, with_key));
    EXPECT_EQ(runs.back().status, 0);
    EXPECT_EQ(runs.back().out.back(), "No Strong Check  :     0");
    // Without the key the seals are not checked, and T says so once.
    runs.push_back(run(tree, {"--test"}));
    EXPECT_EQ(runs.back().status, 0);
    EXPECT_EQ(std::count(runs.back().out.begin(), runs.back().out.end(),
                         "SEALS UNCHECKED: no key given; 4 sealed entries"),
              1);
    // An intruder changes a file and records it again, both files written
    // as the program writes them, but without the key: the seal fails.
    tree.write("edit.txt", "changed by an intruder");
    runs.push_back(run(tree, {"--add-file", "C:\\EDIT.TXT"}));
    ASSERT_EQ(runs.back().status, 0);
    runs.push_back(run(tree, {"--test"}));
    EXPECT_EQ(runs.back().status, 0);  // without the key it passes: that is what the key is for
    runs.push_back(run(tree, {"--test"}, with_key));
    EXPECT_EQ(runs.back().status, 1);
    EXPECT_EQ(labels_for(runs.back().out, "C:\\EDIT.TXT"),
              strings({"SEAL ERROR:      ", "FAILED:          "}));
    // With another key the seals fail too; --key names the file as SUMWATCH_KEY does.
    tree.write("same.txt", "changed too");
    // Seals the entry with a different key. Checking it with the first key must fail on the seal,
    // although the file and its record agree.
    runs.push_back(run(tree, {"--add-file", "C:\\SAME.TXT", "--key", other_key}));
    runs.push_back(run(tree, {"--check", "C:\\SAME.TXT", "--key", key_path}));
    EXPECT_EQ(runs.back().status, 1);
    EXPECT_NE(std::find(runs.back().out.begin(), runs.back().out.end(),
                        "Warning: The Seal Does Not Match."),
              runs.back().out.end());
    // A record rewritten to match, its entry left behind: with the key, a seal error too.
    tree.write("gone.txt", "swapped");
    ASSERT_EQ(run(tree, {"--add-file", "C:\\GONE.TXT", "C:\\OTHER.DAT"}).status, 0);
    std::string bytes = data();
    const std::string fresh = data_file_records(tree, "OTHER.DAT");
    // Y marks a live record, and the blank after the name keeps a longer name from matching. The
    // record found is replaced by one measured from the new contents, while the companion's entry
    // still describes the old ones.
    const std::size_t at = bytes.find("YC:\\GONE.TXT ");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, crcfile::record_length, fresh.substr(0, crcfile::record_length));
    tree.write("CRC.DAT", bytes);
    runs.push_back(run(tree, {"--test", "--json"}, with_key));
    bool seen = false;
    for (const std::string& line : runs.back().out)
        if (line.find("\"C:\\\\GONE.TXT\"") != std::string::npos) {
            EXPECT_TRUE(nlohmann::json::parse(line)["differences"].contains("seal"));
            seen = true;
        }
    EXPECT_TRUE(seen);
    // The key is in no output and no file the program wrote, neither as text nor as bytes.
    const std::string raw = key_bytes_of(key);
    // The text of the key may not appear in any output. The files are searched below for the
    // digits and also for the 32 raw bytes, because a file could hold either.
    for (const run_result& r : runs) EXPECT_EQ(all_of(r).find(key), std::string::npos);
    for (const char* f : {"CRC.DAT", "CRC.SUM", "OTHER.DAT", "OTHER.SUM"}) {
        SCOPED_TRACE(f);
        const std::string content = tree.read(f);
        EXPECT_EQ(content.find(key), std::string::npos);
        EXPECT_EQ(content.find(raw), std::string::npos);
    }
    // The companion taken away: with the key no record passes.
    std::remove(tree.host("CRC.SUM").c_str());
    // Without a companion there are no seals to check. With a key given that counts as a failed
    // seal on each record, so removing the file gains nothing over altering it.
    const run_result gone = run(tree, {"--test"}, with_key);
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(labels_for(gone.out, "C:\\SUB\\DEEP.TXT"),
              strings({"SEAL ERROR:      ", "FAILED:          "}));
    std::remove(key_path.c_str());
    std::remove(other_key.c_str());
}

TEST_F(command_line_test, ADataFileThatHasHadACompanionFailsEveryRecordWithoutIt) {
    record_all();
    const std::string recorded = tree.read("CRC.DAT"), sum = tree.read("CRC.SUM");
    // Another data file's companion, made the same way.
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT", "C:\\OTHER.DAT"}).status, 0);
    // Sound in itself and made from the same files, but for another data file. It must be refused
    // for that reason alone.
    const std::string others = tree.read("OTHER.SUM");
    // The first 21 bytes are the line that names the format. Replacing it by one of the same
    // length leaves every offset behind it right, so the number in it is the one thing that
    // differs.
    std::string version_two = sum;
    version_two.replace(0, 21, "SUMWATCH COMPANION 2\n");
    struct lost_case {
        const char* what;
        const char* companion;  // nullptr: taken away
        std::string content;
        const char* says;
    };
    // `says` is the end of the one line that must be told. The cut case keeps the header and 100
    // bytes of the first entry, which is enough to know the file for a companion and not enough to
    // use it.
    const lost_case cases[] = {
        {"deleted", nullptr, "", "is missing"},
        {"not a companion", "CRC.SUM", "not a companion file at all", "cannot be read"},
        {"an unknown version", "CRC.SUM", version_two, "cannot be read"},
        {"another data file's", "CRC.SUM", others, "is not this data file's"},
        {"cut within its first entry", "CRC.SUM", sum.substr(0, 1024 + 100), "is cut short"},
        {"emptied", "CRC.SUM", "", "is cut short"},
        {"a directory", nullptr, "", "cannot be read"},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The data file is put back first, because the step below forges a record in it. Whatever
        // is left of the companion is removed before the case puts its own in place.
        tree.write("CRC.DAT", recorded);
        std::remove(tree.host("CRC.SUM").c_str());
        if (c.companion != nullptr) tree.write(c.companion, c.content);
        if (std::string(c.what) == "a directory") tree.mkdir("CRC.SUM");
        // The intruder's second step: a file changed, its record forged to match.
        tree.write("edit.txt", "forged");
        tree.set_time("edit.txt", 2024, 5, 6, 7, 8, 10);
        ASSERT_EQ(run(tree, {"--add-file", "C:\\EDIT.TXT", "C:\\FORGE.DAT"}).status, 0);
        // A record for the changed contents is taken from a separate data file and set over the
        // old one, so that by the record's own fields the file would pass. It must fail all the
        // same, as its entry cannot be read.
        std::string forged = tree.read("CRC.DAT");
        const std::string line = data_file_records(tree, "FORGE.DAT").substr(0, 117);
        forged.replace(forged.find("YC:\\EDIT.TXT "), 117, line);
        tree.write("CRC.DAT", forged);
        for (const char* command : {"--test", "--quick"}) {
            SCOPED_TRACE(command);
            const run_result r = run(tree, {command});
            EXPECT_EQ(r.status, 1);
            const std::string told =
                std::string("COMPANION ERROR: the companion file \\CRC.SUM ") + c.says;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), told), 1) << all_of(r);
            EXPECT_EQ(labels_for(r.out, "C:\\EDIT.TXT"),
                      strings({"ENTRY MISSING:   ", "FAILED:          "}));
            EXPECT_NE(std::find(r.out.begin(), r.out.end(), "Files NOT Passed :     4"),
                      r.out.end());
            // All four records fail for want of their entries, the three untouched files included.
            // The extra line in the summary counts them.
            EXPECT_EQ(r.out.back(), "Entries Missing  :     4");
        }
        std::remove(tree.host("FORGE.DAT").c_str());
        std::remove(tree.host("FORGE.SUM").c_str());
        std::filesystem::remove_all(tree.host("CRC.SUM"));
    }
    // A data file that never had a companion is checked by its records'
    // fields, as before there was one.
    tree.write("CRC.DAT", recorded);
    // Puts the data file into the state of one that never had a companion. This is different from
    // deleting the companion, which the first case above covers and which fails every record.
    forget_companion(tree);
    tree.write("edit.txt", "before");
    tree.set_time("edit.txt", 2024, 5, 6, 7, 8, 10);
    const run_result legacy = run(tree, {"--test"});
    EXPECT_EQ(legacy.status, 0);
    EXPECT_EQ(legacy.out.back(), "File Size Changed:     0");  // the eleven lines alone
}

namespace {

// An attribute set on a file as root may set it; false where the file
// system refuses it (no such namespace there, or no right to it).
bool set_attribute(const std::string& path, const char* name, const std::string& value) {
    // Returns whether the attribute was set. A refusal for one of three known reasons only means
    // that the case cannot be tried here; another error is reported as a failure, so that a
    // mistake in the test does not pass for a skipped case.
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return true;
    EXPECT_TRUE(errno == ENOTSUP || errno == EPERM || errno == EACCES) << name << ": " << errno;
    return false;
}

// Adds to a fixture's tree a directory x, a configuration that records what is in it, and that
// configuration's path. It refers to the fixture's tree and does not own it, so it must not
// outlive the test.
struct attributes_tree {
    fixture_tree& tree;
    std::string config;
    explicit attributes_tree(fixture_tree& t) : tree(t) {
        tree.mkdir("x");
        tree.write("sumwatch.conf",
                   "data file = " + tree.root() + "/base.dat\nrecord = " + tree.root() + "/x/*\n");
        config = tree.root() + "/sumwatch.conf";
    }
    // The contents are the name, and the time is fixed, so what a run finds changed comes from the
    // attributes and not from the writing of the file.
    void file(const std::string& name) {
        tree.write("x/" + name, name);
        tree.set_time("x/" + name, 2024, 5, 6, 7, 8, 10);
    }
};

}  // namespace

// Each change of an extended attribute, in any namespace the process can
// read, is told by its own line in --changes and its own difference in
// JSON: added, its value changed, removed; one written again with the same
// value is no change of it (the file system may or may not move the change
// time), and a file untouched still passes.
TEST_F(command_line_test, EachChangedExtendedAttributeIsToldByItsOwnLine) {
    attributes_tree t(tree);
    const std::string x = tree.root() + "/x/";
    struct attribute_case {
        const char* file;
        const char* name;
        const char* before;  // nullptr: not there when recorded
        const char* after;   // nullptr: removed
        bool told;           // by XATTR CHANGE
        bool set = true;     // false: the file system refused it; the case is skipped
    };
    // The names fall into the user, security and trusted namespaces; the last two usually need
    // root. In the last two cases the value stays the same, once because it is written again and
    // once because the file is left alone.
    attribute_case cases[] = {
        {"added", "user.x", nullptr, "1", true},
        {"value", "user.x", "1", "2", true},
        {"removed", "user.x", "1", nullptr, true},
        {"security", "security.sumwatch", nullptr, "1", true},
        {"trusted", "trusted.sumwatch", nullptr, "1", true},
        {"again", "user.x", "1", "1", false},
        {"same", "user.x", "1", "", false},  // not touched after the record
    };
    // Sets the values that must be there when the baseline is made. `set` remembers a refusal, and
    // the later loops pass over such a case, so the test still covers the namespaces that do work.
    for (attribute_case& c : cases) {
        t.file(c.file);
        if (c.before != nullptr) c.set = set_attribute(x + c.file, c.name, c.before);
    }
    ASSERT_EQ(run(tree, {"--config", t.config, "--init"}).status, 0);
    // Makes the change after the baseline: a null `after` removes the attribute, anything else
    // writes it. The untouched file is left out here on purpose.
    for (attribute_case& c : cases) {
        if (!c.set || std::string(c.file) == "same") continue;
        if (c.after == nullptr) {
            ASSERT_EQ(removexattr((x + c.file).c_str(), c.name), 0);
        } else {
            c.set = set_attribute(x + c.file, c.name, c.after);
        }
    }
    const run_result r = run(tree, {"--config", t.config, "--changes"});
    EXPECT_EQ(r.status, 1);
    const run_result j = run(tree, {"--config", t.config, "--json", "--changes"});
    EXPECT_EQ(j.status, 1);
    // Counts the changes that must be told. The number of cases depends on what the file system
    // allowed, so the summary is compared with this count and not with a constant.
    int told = 0;
    for (const attribute_case& c : cases) {
        if (!c.set) continue;
        SCOPED_TRACE(c.file);
        std::string name = std::string("C:\\X\\") + c.file;
        // Reports use the DOS name in capitals. The cast to unsigned char is needed because
        // toupper is undefined for negative values.
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::vector<std::string> labels = labels_for(r.out, name);
        bool in_json = false;
        for (const std::string& line : j.out) {
            const nlohmann::json object = nlohmann::json::parse(line);
            // Passes over the summary, which has no name, and the objects of the other files. If
            // no object has the name, in_json stays false, which is right for a file that passed.
            if (!object.contains("name") || object["name"] != name) continue;
            in_json = object["differences"].contains("xattrs");
            if (in_json) {
                EXPECT_NE(object["differences"]["xattrs"]["stored"],
                          object["differences"]["xattrs"]["measured"]);
            }
        }
        // Three outcomes: no line for the untouched file, the attribute line for a real change,
        // and for a value written again either nothing or the change time alone, depending on the
        // file system.
        if (std::string(c.file) == "same") {
            EXPECT_TRUE(labels.empty());  // --changes names no file that passed
        } else if (c.told) {
            ++told;
            EXPECT_EQ(labels,
                      strings({"CTIME CHANGE:    ", "XATTR CHANGE:    ", "FAILED:          "}));
        } else if (!labels.empty()) {
            EXPECT_EQ(labels, strings({"CTIME CHANGE:    ", "FAILED:          "}));
        }
        EXPECT_EQ(in_json, c.told);
    }
    EXPECT_NE(
        std::find(r.out.begin(), r.out.end(), "Xattrs Changed   :     " + std::to_string(told)),
        r.out.end());
    // The untouched file still passes: a full run says so.
    const run_result full = run(tree, {"--config", t.config, "--test"});
    const std::string same = "PASSED:          C:\\X\\SAME";
    EXPECT_NE(std::find(full.out.begin(), full.out.end(), same), full.out.end());
}

// An entry written before the attributes' digest was taken holds none (its
// bytes there zeros, or an entry read as version 1, as an older program's
// write of version 1's part alone leaves it): a changed attribute then
// shows by the change time alone, never as a changed attribute.
TEST_F(command_line_test, AnEntryWrittenBeforeTheAttributesDigestReportsNoChangeOfThem) {
    attributes_tree t(tree);
    t.file("a");
    // Required and not skipped over: the rest of the test depends on this attribute, first set to
    // 1 when recorded and then to 2.
    ASSERT_TRUE(set_attribute(tree.root() + "/x/a", "user.x", "1"));
    ASSERT_EQ(run(tree, {"--config", t.config, "--init"}).status, 0);
    ASSERT_TRUE(set_attribute(tree.root() + "/x/a", "user.x", "2"));
    const std::string sum = tree.read("base.SUM"), extension = tree.read("base.SXT");
    // The data file's first record is the companion's own mark; the file's
    // is the second, its slot at 2048 in both files.
    constexpr std::size_t slot = 2048;
    // A header of 1024 bytes, the slot of the mark and the slot of the one file make 3072. The
    // offsets used below are right for this layout alone, so it is checked before they are used.
    ASSERT_EQ(extension.size(), slot + 1024);
    // The slot as it was written before: zeros at 1872-1903 (848 in the
    // slot), its own digest over both parts made again.
    std::string before = extension;
    // 32 bytes, the length of one digest, from 848 to 879 within the slot. As the entry counts its
    // first part of 1024 bytes too, they are its bytes 1872 to 1903.
    std::fill(before.begin() + slot + 848, before.begin() + slot + 880, '\0');
    // The entry's digest covers both parts: the 1024 bytes in the companion and the first 992 in
    // the extension. The last 32 bytes hold the digest itself and are left out of it. It must be
    // made again, or the slot would count as torn and not as an older one.
    const std::string whole = sum.substr(slot, 1024) + before.substr(slot, 992);
    const checksum::sha256_digest self = checksum::sha256_of(whole.data(), whole.size());
    before.replace(slot + 992, 32, reinterpret_cast<const char*>(self.data()), self.size());
    // The other way to lose the attributes' digest: one bit of the slot's own digest is turned, so
    // the slot no longer holds and the entry is read without its second part.
    std::string torn = extension;
    torn[slot + 992] = static_cast<char>(torn[slot + 992] ^ 1);
    const struct {
        const char* what;
        std::string slot;
    } cases[] = {{"written before the digest", before}, {"read as version 1", torn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("base.SXT", c.slot);
        const run_result r = run(tree, {"--config", t.config, "--changes"});
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.out.size(), 2u);
        // Two lines for the file and no attribute line between them. The counts below also show
        // that the entry still served for the strong check, since No Strong Check stays at 0.
        EXPECT_EQ(r.out[0].substr(0, 17), "CTIME CHANGE:    ");
        EXPECT_EQ(r.out[1].substr(0, 17), "FAILED:          ");
        EXPECT_NE(std::find(r.out.begin(), r.out.end(), "Xattrs Changed   :     0"), r.out.end());
        EXPECT_NE(std::find(r.out.begin(), r.out.end(), "No Strong Check  :     0"), r.out.end());
    }
    // The untorn slot with the digest tells the change.
    tree.write("base.SXT", extension);
    const run_result now = run(tree, {"--config", t.config, "--changes"});
    ASSERT_GE(now.out.size(), 2u);
    EXPECT_EQ(now.out[1].substr(0, 17), "XATTR CHANGE:    ");
}

// The companion says it has an extension file: one that is missing, not
// one, another companion's or cut short is told once, before the records,
// and counted as one failure; the entries it would extend are read as
// version 1, so a file's host path is then made from its DOS name.
TEST_F(command_line_test, AnExtensionFileMissingForeignOrCutShortIsToldOnceBeforeTheRecords) {
    record_all();
    const std::string recorded = tree.read("CRC.DAT"), sum = tree.read("CRC.SUM"),
                      extension = tree.read("CRC.SXT");
    // The three checks before the cases pin the layout they build on: the companion says that it
    // has an extension, the extension names its format in its first 21 bytes, and both carry the
    // same 16 bytes at offset 32.
    ASSERT_EQ(sum.substr(120, 8), "EXTENDED");
    ASSERT_EQ(extension.substr(0, 21), "SUMWATCH EXTENSION 1\n");
    ASSERT_EQ(extension.substr(32, 16), sum.substr(32, 16));  // the companion's identity
    ASSERT_EQ((extension.size() - 1024) % crcfile::extension_slot_size, 0u);
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT", "C:\\OTHER.DAT"}).status, 0);
    const std::string others = tree.read("OTHER.SXT");
    std::remove(tree.host("gone.txt").c_str());
    // Two host paths for the removed file. The first is the one stored when it was recorded; the
    // second is what comes of its DOS name when the extension cannot be read and the file is no
    // longer there to show its spelling.
    const std::string gone = tree.root() + "/gone.txt", guessed = tree.root() + "/GONE.TXT";
    struct extension_case {
        const char* what;
        bool there;
        std::string content;
        const char* says;  // nullptr: nothing to say
    };
    // Taking 100 bytes off the end damages the last slot only. The slot of the removed file comes
    // earlier and stays whole, which is why that case still expects the stored path below.
    const extension_case cases[] = {
        {"whole", true, extension, nullptr},
        {"deleted", false, "", "is missing"},
        {"not an extension file", true, "not an extension file at all", "cannot be read"},
        {"another companion's", true, others, "is not this companion's"},
        {"cut within a slot", true, extension.substr(0, extension.size() - 100), "is cut short"},
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("CRC.DAT", recorded);
        tree.write("CRC.SUM", sum);
        std::remove(tree.host("CRC.SXT").c_str());
        if (c.there) tree.write("CRC.SXT", c.content);
        for (const char* command : {"--test", "--quick"}) {
            SCOPED_TRACE(command);
            const run_result r = run(tree, {command});
            EXPECT_EQ(r.status, 1);  // gone.txt
            // The lines before the summary, so that words in the counts are not taken for a
            // report. The same command is then run with host paths, to see that the line about the
            // extension file is the same in both.
            const std::vector<std::string> lines(r.out.begin(), r.out.begin() + summary_at(r.out));
            const run_result by_host = run(tree, {"--paths", "host", command});
            const std::vector<std::string> host_lines(
                by_host.out.begin(), by_host.out.begin() + summary_at(by_host.out));
            const auto told = [](const std::string& l) {
                return l.rfind("COMPANION ERROR:", 0) == 0;
            };
            // With a whole extension file there is nothing to tell, and the stored path is used.
            // The checks after this are for damaged files, so the pass ends here.
            if (c.says == nullptr) {
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(), told), 0) << all_of(r);
                EXPECT_NE(
                    std::find(host_lines.begin(), host_lines.end(), "FAILED:          " + gone),
                    host_lines.end());
                continue;
            }
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(),
                      std::string("COMPANION ERROR: the extension file \\CRC.SXT ") + c.says);
            // Its words are no DOS name, to be given a host path.
            ASSERT_FALSE(host_lines.empty());
            EXPECT_EQ(host_lines.front(), lines.front());
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), told), 1);
            // The damaged extension has a count of its own at the end and is not added to Files
            // NOT Passed, which stays at 1 for the removed file.
            EXPECT_EQ(r.out.back(), "Extension Errors :     1");
            EXPECT_NE(std::find(r.out.begin(), r.out.end(), "Files NOT Passed :     1"),
                      r.out.end());
            // The file's entry read as version 1 (or its slot whole, when cut after it).
            const bool slot_whole = std::string(c.what) == "cut within a slot";
            EXPECT_NE(std::find(host_lines.begin(), host_lines.end(),
                                "FAILED:          " + (slot_whole ? gone : guessed)),
                      host_lines.end())
                << all_of(by_host);
        }
    }
}

// With the key, the extension is sealed as version 1's part is: a host path
// changed without the key (its digest made to hold again) fails the seal,
// and no report names the path it was changed to.
TEST_F(command_line_test, WithTheKeyAHostPathChangedWithoutItFailsTheSealAndIsNeverShown) {
    const std::string key_path = tree.root() + ".key";
    ASSERT_EQ(
        std::system(("openssl rand -hex 32 > " + key_path + " && chmod 600 " + key_path).c_str()),
        0);
    const std::string with_key = "SUMWATCH_KEY=" + shell_quoted(key_path);
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT"}, with_key).status, 0);
    std::remove(tree.host("gone.txt").c_str());
    const std::string gone = tree.root() + "/gone.txt";
    const run_result sealed = run(tree, {"--paths", "host", "--test"}, with_key);
    // The state before the change: the removed file is named by its stored path, with no complaint
    // about seals. The checks after the change are to be read against this one.
    EXPECT_EQ(labels_for(sealed.out, gone), strings({"DOS OPEN ERROR:  ", "FAILED:          "}));
    // Someone without the key spells them otherwise, and makes their digests hold.
    std::string extension = tree.read("CRC.SXT");
    const std::string sum = tree.read("CRC.SUM");
    // One of the two files is gone and the other is still there. They take different ways through
    // the report, as the first cannot be measured and the second can.
    for (const std::string& path : {gone, tree.root() + "/edit.txt"}) {
        const std::size_t at = extension.find(path);
        ASSERT_NE(at, std::string::npos);
        // Both paths end in a name of 8 characters, and so does the new one. The length stays the
        // same and nothing else in the slot has to move.
        extension.replace(at + path.size() - 8, 8, "evil.txt");
        constexpr std::size_t slot_size = crcfile::extension_slot_size;
        constexpr std::size_t digest_at = crcfile::version_2_digest_at;
        // Behind the header of 1024 bytes the slots follow one another, so the whole-number
        // division gives the slot that the path was found in.
        const std::size_t slot = (at - 1024) / slot_size;
        // Joins the entry's first part from the companion with its second part up to the digest.
        // The constant counts from the start of the joined entry, so 1024 is taken off to get the
        // place within the extension's slot.
        const std::string whole = sum.substr(1024 + slot * 1024, 1024) +
                                  extension.substr(1024 + slot * slot_size, digest_at - 1024);
        const checksum::sha256_digest digest = checksum::sha256_of(whole.data(), whole.size());
        extension.replace(1024 + slot * slot_size + digest_at - 1024, 32,
                          std::string(digest.begin(), digest.end()));
    }
    tree.write("CRC.SXT", extension);
    const run_result forged = run(tree, {"--paths", "host", "--test"}, with_key);
    EXPECT_EQ(forged.status, 1);
    // The digest holds again, so only the seal can tell that the path was changed. The altered
    // name may not appear in any line, not even in the one that reports the failure.
    EXPECT_EQ(all_of(forged).find("evil.txt"), std::string::npos) << all_of(forged);
    // The file that is there fails its seal; the one that is gone is named
    // by the path its DOS name leads to, as with no extension at all.
    EXPECT_EQ(labels_for(forged.out, tree.root() + "/edit.txt"),
              strings({"SEAL ERROR:      ", "FAILED:          "}))
        << all_of(forged);
    EXPECT_EQ(labels_for(forged.out, tree.root() + "/GONE.TXT"),
              strings({"DOS OPEN ERROR:  ", "FAILED:          "}));
    std::remove(key_path.c_str());
}

TEST_F(command_line_test, ABackupOfTheDataFileAloneIsToldInOneLine) {
    record_all();
    tree.mkdir("backup");
    tree.write("backup/CRC.DAT", tree.read("CRC.DAT"));
    const run_result r = run(tree, {"--test", "C:\\BACKUP\\CRC.DAT"});
    EXPECT_EQ(r.status, 1);
    // The lines ahead of the summary. Each record fails in this run, and the reason must still be
    // told just once and first, with the path of the companion that belongs beside the copy.
    const std::vector<std::string> lines(r.out.begin(), r.out.begin() + summary_at(r.out));
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("COMPANION ERROR:", 0) == 0; }),
        1);
    EXPECT_EQ(lines.front(), "COMPANION ERROR: the companion file C:\\BACKUP\\CRC.SUM is missing");
    // With its companion and the companion's extension file beside it, the backup passes.
    tree.write("backup/CRC.SUM", tree.read("CRC.SUM"));
    // All three files belong together. The data file's copy was sound all along and passes as soon
    // as the other two are beside it.
    tree.write("backup/CRC.SXT", tree.read("CRC.SXT"));
    EXPECT_EQ(run(tree, {"--test", "C:\\BACKUP\\CRC.DAT"}).status, 0);
}

TEST_F(command_line_test, AKeyFileOthersMayReadOrThatHoldsNoKeyIsRefused) {
    const std::string key_path = tree.root() + ".key";
    // Each case has one thing wrong: the mode, the length, a character that is no hexadecimal
    // digit, or the way the file is reached. In the last case the file itself is sound, so the
    // link alone is refused.
    const struct {
        const char* what;
        const char* content;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"readable by others", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
         0644, "the key file is mode 0644; it must be mode 0600"},
        {"too short", "0123456789abcdef\n", 0600, "must hold 64 hexadecimal digits"},
        {"not hexadecimal", "0123456789abcdef0123456789abcdef0123456789abcdeg\n", 0600,
         "must hold 64 hexadecimal digits"},
        {"a symbolic link to a sound key",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n", 0600,
         "the key file is a symbolic link; give the key file itself"},
    };
    const std::string link_path = key_path + ".link";
    ASSERT_EQ(symlink(key_path.c_str(), link_path.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(key_path);
            out << c.content;
        }
        chmod(key_path.c_str(), c.mode);
        // The case is picked by the word in its description, so the text of that case must go on
        // holding "link" and the others must not.
        const bool through_link = std::string_view(c.what).find("link") != std::string_view::npos;
        const run_result r = run(tree, {"--test", "--key", through_link ? link_path : key_path});
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err.size(), 1u);
        EXPECT_NE(r.err[0].find(c.says), std::string::npos) << r.err[0];
        // The contents of all four cases begin with these 16 digits. An error message may say what
        // is wrong with a key file, but may not quote from it.
        EXPECT_EQ(r.err[0].find("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    const run_result missing = run(tree, {"--test"}, "SUMWATCH_KEY=" + key_path + ".none");
    EXPECT_EQ(missing.status, 2);
    std::remove(link_path.c_str());
    std::remove(key_path.c_str());
}

TEST_F(command_line_test, WhileAKeyIsLoadedTheProcessCannotBeDumpedNorReadByItsUser) {
    // The kernel gives the /proc files of a process that may not be dumped
    // to root: run as another user, such a process shows whether a core
    // dump (or that user's debugger) could take the key's bytes.
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    record_all();
    chmod(tree.root().c_str(), 0755);
    chmod(tree.host("CRC.DAT").c_str(), 0644);  // root's, which that user may read
    chmod(tree.host("CRC.SUM").c_str(), 0644);
    const std::string key_path = tree.host("seal.key");
    tree.write("seal.key", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n");
    // The key must belong to the user who runs the program and be closed to others. The data file
    // stays root's and is only readable for that user, which is enough for --test.
    ASSERT_EQ(chown(key_path.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chmod(key_path.c_str(), 0600), 0);
    const std::string binary = test_support::program_for(user, program);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool dumpable;
    } cases[] = {
        {"with the key", {binary, "--test", "--key", key_path}, false},
        {"without a key", {binary, "--test"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run waits for the data file's lock, held here, with the key loaded.
        const int holder = ::open(tree.host("CRC.DAT").c_str(), O_RDONLY | O_CLOEXEC);
        // Each case opens and locks the file anew. The lock stops the program at a known point, so
        // its /proc entry can be looked at while it still runs.
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        const pid_t pid =
            test_support::start_as(user, tree.root(), c.arguments,
                                   {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0",
                                    "SUMWATCH_DRIVE_C=" + tree.root()},
                                   tree.root() + ".err");
        ASSERT_GT(pid, 0);
        // It says so on standard error once it waits (the key loaded before).
        const std::string err = tree.root() + ".err";
        while (lines_of(err).empty() && waitpid(pid, nullptr, WNOHANG) == 0) usleep(5000);
        const std::vector<std::string> told = lines_of(err);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].rfind("sumwatch: \\CRC.DAT is locked by ", 0), 0u) << told[0];
        struct stat status_file {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status_file), 0);
        // The owner of the status file is the sign: the user's own id for an ordinary process, 0
        // for one that may not be dumped. The case without a key shows that it is the key, and not
        // the change of user, that makes the difference.
        EXPECT_EQ(status_file.st_uid, c.dumpable ? user.uid : 0u);
        flock(holder, LOCK_UN);
        ::close(holder);
        EXPECT_LE(exit_status_of(pid), 1);
        std::remove(err.c_str());
    }
}

TEST_F(command_line_test, TheExportedDigestsPassSha256sumAndAChangedFileFailsIt) {
    // Names that are awkward in a list with one file to a line: a blank, a line feed, a carriage
    // return and bytes beyond ASCII. The listing has to be written so that sha256sum finds each of
    // them again.
    tree.write("with space.txt", "a space");
    tree.write("line\nfeed.txt", "a line feed");
    tree.write("carriage\rreturn.txt", "a carriage return");
    tree.write("caf\xc3\xa9.txt", "not ASCII");
    ASSERT_EQ(run(tree, {"--add", "C:\\*.TXT"}).status, 0);
    const std::string listing = tree.root() + ".sha256";
    // Written straight to the file that sha256sum will read. run() therefore returns no output
    // lines, and the listing is read back separately.
    const run_result r = run(tree, {"--export-sha256"}, "", listing);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    const std::vector<std::string> lines = lines_of(listing);
    // The four files of the fixture and the four added here. A line feed in a name that was
    // written as it stands would split its entry and make this 9.
    EXPECT_EQ(lines.size(), 8u);  // every .TXT file, each once
    // Lets the real sha256sum read the listing and measure the files, so the digests and the
    // format are judged by another program. The result is 0 when every file matches.
    const auto check = [&listing] {
        return std::system(
            ("sha256sum --quiet -c " + shell_quoted(listing) + " >/dev/null 2>&1").c_str());
    };
    EXPECT_EQ(check(), 0);
    tree.write("line\nfeed.txt", "changed");
    EXPECT_NE(check(), 0);
    // A record without an entry is left out, and counted.
    std::remove(tree.host("CRC.SUM").c_str());
    // With the companion gone there is no digest to export. The listing is empty, and the number
    // of records left out is told on standard error, where it cannot be taken for a line of the
    // listing.
    const run_result none = run(tree, {"--export-sha256"});
    EXPECT_TRUE(none.out.empty());
    EXPECT_EQ(none.err, strings({"sumwatch: 8 records have no companion entry and are not "
                                 "exported."}));
    std::remove(listing.c_str());
}

TEST_F(command_line_test, EntriesBeyondTheFirstBlockReadAreEachTheirRecords) {
    // More records than one block of entries read at a time holds.
    tree.mkdir("many");
    // 150 records with contents of their own, so an entry used for the wrong record would show as
    // a difference. The untouched run after this must therefore pass throughout.
    for (int i = 0; i < 150; ++i) {
        const std::string name = "many/F" + std::to_string(1000 + i) + ".DAT";
        tree.write(name, "file " + std::to_string(i));
        tree.set_time(name, 2024, 5, 6, 7, 8, 10);
    }
    ASSERT_EQ(run(tree, {"--add", "C:\\MANY\\*.*"}).status, 0);
    run_result r = run(tree, {"--test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.back(), "No Strong Check  :     0");
    // File 130 of 150, far from the start. Its mode changes and nothing else, which the record's
    // fields do not hold, so it can only be noticed through the entry that belongs to it.
    chmod(tree.host("many/F1130.DAT").c_str(), 0600);
    r = run(tree, {"--test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(labels_for(r.out, "C:\\MANY\\F1130.DAT"),
              strings({"MODE CHANGE:     ", "CTIME CHANGE:    ", "FAILED:          "}));
    // One failure, for the right file. An offset that was wrong by a slot or a block would put the
    // failure on another name or on several.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "FAILED:          C:\\MANY\\F1130.DAT"), 1);
    EXPECT_EQ(r.out[summary_at(r.out) + 2], "Files NOT Passed :     1");
}

namespace {

// A file 200 characters deep as a DOS name: C:\LONG\ then three levels.
struct long_path_test : command_line_test {
    const std::string level1 = std::string(59, 'a') + "1", level2 = std::string(59, 'b') + "2",
                      level3 = std::string(60, 'c') + "3";
    const std::string host = "long/" + level1 + "/" + level2 + "/" + level3;
    // The expected DOS names, filled in by the constructor from the three levels, so a change to a
    // level carries through to every check.
    std::string dos_dir, dos;  // upper-cased, as the system names them
    long_path_test() {
        tree.mkdir("long");
        tree.mkdir("long/" + level1);
        tree.mkdir("long/" + level1 + "/" + level2);
        tree.mkdir(host);
        tree.write(host + "/file.txt", "protected");
        tree.set_time(host + "/file.txt", 2024, 5, 6, 7, 8, 10);
        dos_dir = upper("C:\\LONG\\" + level1 + "\\" + level2 + "\\" + level3);
        dos = dos_dir + "\\FILE.TXT";
    }
    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    std::size_t live_records() const { return test_support::live_names(data()).size(); }
};

// Every way a user may type the one long name.
std::vector<std::string> typed_forms(const long_path_test& t) {
    // Tests pick forms from this list by position: 4 is the one with .. in it and 2 the one with
    // forward slashes. New forms belong at the end.
    const std::string l1 = t.level1, l2 = t.level2, l3 = t.level3;
    return {
        t.dos,
        "c:\\long\\" + l1 + "\\" + l2 + "\\" + l3 + "\\file.txt",
        "C:/long/" + l1 + "/" + l2 + "/" + l3 + "/File.Txt",
        "C:\\LONG\\.\\" + l1 + "\\.\\" + l2 + "\\" + l3 + "\\FILE.TXT",
        "C:\\LONG\\" + l1 + "\\..\\" + l1 + "\\" + l2 + "\\..\\..\\" + l1 + "\\" + l2 + "\\" + l3 +
            "\\FILE.TXT",
        // As the host names it.
        t.tree.host(t.host + "/file.txt"),
        // From the drive's current directory, the tree's root.
        "C:long\\" + l1 + "\\.\\" + l2 + "\\..\\" + l2 + "\\" + l3 + "\\file.txt",
    };
}

}  // namespace

TEST_F(long_path_test, ALongPathHasOneRecordWhicheverWayItIsTyped) {
    ASSERT_EQ(dos.size(), 200u);
    const std::vector<std::string> forms = typed_forms(*this);
    // The first form adds the record and each later one must update it. One file and seven
    // spellings so give ADDED once and UPDATED six times, with a single live record after each.
    bool first = true;
    for (const std::string& typed : forms) {
        SCOPED_TRACE(typed);
        const run_result added = run(tree, {"--add-file", typed});
        EXPECT_EQ(added.status, 0) << added.err.size();
        EXPECT_EQ(added.out, strings({((first ? "ADDED: " : "UPDATED: ") + dos).c_str()}));
        first = false;
        EXPECT_EQ(live_records(), 1u);
        const run_result checked = run(tree, {"--check", typed});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.out, strings({(dos + " PASSED CRC check.").c_str()}));
        const run_result found = run(tree, {"--search", typed});
        EXPECT_EQ(found.status, 0);
        EXPECT_EQ(found.out, strings({("FOUND: " + dos).c_str()}));
    }
    // The record's name field holds the key; the whole name is shown.
    const std::string field = data().substr(1, 64);
    // The field of 64 starts with the first 47 characters of the name and a tilde. The 16 places
    // left hold letters from a to p, in lower case, which the upper-cased part before them has
    // none of.
    EXPECT_EQ(field.substr(0, 48), dos.substr(0, 47) + "~");
    for (const char c : field.substr(48)) EXPECT_TRUE(c >= 'a' && c <= 'p') << field;
    EXPECT_EQ(run(tree, {"--list"}).out, strings({dos.c_str()}));
    const run_result json = run(tree, {"--list", "--json"});
    EXPECT_EQ(nlohmann::json::parse(json.out[0])["name"], dos);
    const run_result exported = run(tree, {"--export-sha256"});
    ASSERT_EQ(exported.out.size(), 1u);
    // A line of the listing is 64 digits, two blanks and the host path, so from position 64 on the
    // blanks and the path remain. The path is the host's own spelling and not cut to the field's
    // length.
    EXPECT_EQ(exported.out[0].substr(64), "  " + tree.host(host + "/file.txt"));
    // M and N walk to it and find the same record.
    EXPECT_EQ(run(tree, {"--add", "C:\\LONG\\*.TXT"}).out, strings({("UPDATING: " + dos).c_str()}));
    // The walks reach the file through its directories and not through a typed name. They must
    // arrive at the same key, which UPDATED and the unchanged number of records show.
    EXPECT_EQ(run(tree, {"--add-dir", dos_dir + "\\*.*"}).out,
              strings({("UPDATED: " + dos).c_str()}));
    EXPECT_EQ(live_records(), 1u);
    EXPECT_EQ(run(tree, {"--new", "C:\\LONG\\*.*"}).status, 0);
    // D in any form takes it away.
    const run_result deleted = run(tree, {"--delete", forms[4]});
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.out, strings({("DELETED: " + dos).c_str()}));
    // The record was made by the first form and updated by the others, and one deletion by another
    // form leaves nothing. The search below then uses a third form.
    EXPECT_EQ(live_records(), 0u);
    EXPECT_EQ(run(tree, {"--search", forms[2]}).status, 1);
}

TEST_F(long_path_test, AChangedFileUnderALongPathFailsTestWithItsLines) {
    record_all();
    ASSERT_EQ(run(tree, {"--add", "C:\\LONG\\*.*"}).status, 0);
    const run_result before = run(tree, {"--test"});
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(std::find(before.out.begin(), before.out.end(), "PASSED:          " + dos),
              before.out.end());
    // Nine characters like the text before, and the time is set back. The size and time fields
    // match, so the checksum and the digest have to find the change.
    tree.write(host + "/file.txt", "tampered!");
    tree.set_time(host + "/file.txt", 2024, 5, 6, 7, 8, 10);
    const run_result after = run(tree, {"--test"});
    EXPECT_EQ(after.status, 1);
    const std::vector<std::string> lines(after.out.begin(),
                                         after.out.begin() + summary_at(after.out));
    // The whole name of 200 characters stands behind each label, although the record itself holds
    // only the key. The list leaves out the labels that are not the point here.
    for (const char* label : {"CRC1 ERROR:      ", "DIGEST ERROR:    ", "FAILED:          "})
        EXPECT_NE(std::find(lines.begin(), lines.end(), label + dos), lines.end()) << label;
    const run_result quick = run(tree, {"--quick"});
    EXPECT_EQ(quick.status, 1);
    EXPECT_NE(std::find(quick.out.begin(), quick.out.end(), "FAILED:          " + dos),
              quick.out.end());
    // Whole in JSON too.
    const run_result json = run(tree, {"--test", "--json"});
    bool seen = false;
    for (const std::string& line : json.out) {
        const nlohmann::json o = nlohmann::json::parse(line);
        // A failed comparison sets it to false again, so the flag is true only if the last object
        // with this name says "failed".
        if (o.contains("name") && o["name"] == dos) seen = o["outcome"] == "failed";
    }
    EXPECT_TRUE(seen);
}

TEST_F(long_path_test, NewReportsAFilePlantedDeepUnderALongPath) {
    ASSERT_EQ(run(tree, {"--add", "C:\\LONG\\*.*"}).status, 0);
    EXPECT_EQ(run(tree, {"--new", "C:\\LONG\\*.*"}).status, 0);
    // A name without an extension in the deepest directory. The run before it found nothing new,
    // so this file is the only possible finding.
    tree.write(host + "/evil", "planted");
    const run_result r = run(tree, {"--new", "C:\\LONG\\*.*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, strings({("NEW:      " + dos_dir + "\\EVIL").c_str()}));
}

TEST_F(long_path_test, ALongNameWhoseEntryIsLostIsToldOnItsOwnLineAndNeverTakenForAnother) {
    ASSERT_EQ(run(tree, {"--add-file", dos}).status, 0);
    // The 64 bytes of the name field. When the entry with the whole name is lost, this key is all
    // that is left to name the record, so it is what the error lines must show.
    const std::string key = data().substr(1, 64);
    const std::string sum = tree.read("CRC.SUM");
    // The record's entry follows the header and the entry of the mark's slot.
    const std::size_t entry_at = 1024 + 1024 * (tree.read("CRC.DAT").find('Y') / 117);
    // The entry computed above must be the last in the file. Only then does cutting the companion
    // at entry_at and adding 1024 zero bytes leave a file of the right size with this one entry
    // empty.
    ASSERT_EQ(sum.size(), entry_at + 1024);
    struct lost_case {
        const char* what;
        std::string companion;
    };
    std::string torn = sum;
    torn[entry_at + 600] ^= 1;  // a byte of the whole name
    // Three ways to lose the whole name: an entry of zeros, an entry with one bit turned, and no
    // companion file. The empty text stands for the last and leads to the file being removed.
    const lost_case cases[] = {
        {"no entry", sum.substr(0, entry_at) + std::string(1024, '\0')},
        {"a torn entry", torn},
        {"no companion", ""},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.companion.empty()) {
            std::remove(tree.host("CRC.SUM").c_str());
        } else {
            tree.write("CRC.SUM", c.companion);
        }
        const run_result t = run(tree, {"--test"});
        EXPECT_EQ(t.status, 1);
        const std::vector<std::string> lines(t.out.begin(), t.out.begin() + summary_at(t.out));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "NAME ENTRY ERROR:" + key), lines.end());
        // The file is there, and the program cannot know which one the record means. So it is told
        // as a damaged entry and not counted as a file that was not found.
        EXPECT_NE(std::find(t.out.begin(), t.out.end(), "Files Not Found  :     0"), t.out.end());
        const run_result q = run(tree, {"--quick"});
        EXPECT_NE(std::find(q.out.begin(), q.out.end(), "NAME ENTRY ERROR:" + key), q.out.end());
        EXPECT_EQ(run(tree, {"--list"}).out, strings({("NAME ENTRY ERROR: " + key).c_str()}));
        // The record is no file's: not found by the name, not updated.
        EXPECT_EQ(run(tree, {"--search", dos}).status, 1);
    }
    // Recorded again, the file takes its key back: the nameless record goes.
    tree.write("CRC.SUM", sum.substr(0, entry_at) + std::string(1024, '\0'));
    EXPECT_EQ(run(tree, {"--add-file", dos}).out, strings({("ADDED: " + dos).c_str()}));
    EXPECT_EQ(live_records(), 1u);
    // The key is made from the name alone, so the file gets the same one as before. Together with
    // the single live record this shows that the nameless record was replaced and not left beside
    // the new one.
    EXPECT_EQ(data().substr(1, 64), key);
    const run_result t = run(tree, {"--test"});
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(std::find(t.out.begin(), t.out.end(), "PASSED:          " + dos), t.out.end());
    // A nameless copy of its record before it (a crash between a replacement's
    // writes) is told, and the file is still checked by its own record.
    tree.write("other.txt", "x");
    ASSERT_EQ(run(tree, {"--delete", dos}).status, 0);
    // The slots after the companion's mark.
    ASSERT_EQ(run(tree, {"--add-file", "C:\\OTHER.TXT"}).status, 0);  // the first
    ASSERT_EQ(run(tree, {"--add-file", dos}).status, 0);              // the second
    ASSERT_EQ(run(tree, {"--delete", "C:\\OTHER.TXT"}).status, 0);    // the first free, no entry
    std::string records = tree.read("CRC.DAT");
    // Goes in whole records to the first slot that is marked free, the one that OTHER.TXT has just
    // given up. The long name's record is in the slot after it.
    std::size_t first = 0;
    while (records[first] != 'N') first += 117;
    // Copies the record into the free slot in front of it. Two live records now have one key, and
    // the first of them has no entry to give its whole name.
    records.replace(first, 117, records.substr(first + 117, 117));
    tree.write("CRC.DAT", records);
    const run_result both = run(tree, {"--test"});
    EXPECT_NE(std::find(both.out.begin(), both.out.end(), "NAME ENTRY ERROR:" + key),
              both.out.end());
    EXPECT_NE(std::find(both.out.begin(), both.out.end(), "PASSED:          " + dos),
              both.out.end());
    // Updating works on the record whose entry is whole. One live record is left afterwards, so
    // the nameless copy was cleared away in the same run.
    EXPECT_EQ(run(tree, {"--add-file", dos}).out, strings({("UPDATED: " + dos).c_str()}));
    EXPECT_EQ(live_records(), 1u);
    EXPECT_EQ(run(tree, {"--test"}).status, 0);
}

TEST_F(command_line_test, ANamePastTheLongestRecordedNameIsToldAndNotRecorded) {
    // 441 characters: past what a record's entry holds.
    tree.mkdir(std::string(200, 'p'));
    const std::string name = std::string(200, 'p') + "/" + std::string(233, 'q') + ".txt";
    tree.write(name, "x");
    std::string dos = "C:\\" + name;
    for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    ASSERT_EQ(dos.size(), 441u);
    const run_result typed = run(tree, {"--add-file", dos});
    EXPECT_EQ(typed.status, 2);
    // Typed, such a name is refused as a bad argument. Met on a walk, it must not stop the others,
    // so it gets a line of its own and the four files that can be recorded are.
    const run_result walked = run(tree, {"--add", "C:\\*.TXT"});
    EXPECT_NE(std::find(walked.out.begin(), walked.out.end(), "LONG:     " + dos),
              walked.out.end());
    EXPECT_EQ(test_support::live_names(data()).size(), 4u);  // the four .TXT files of the tree
}

namespace {

// A tree of three files recorded by --init under one record mask, with
// fixed times: only what a test changes is seen as changed.
struct update_test : command_line_test {
    // Built from the tree of the base class, which exists before these members are initialised.
    // `config` uses `root`, so the two must stay in this order.
    std::string root = tree.root(), config = root + "/sumwatch.conf";
    update_test() {
        tree.mkdir("bin");
        for (const char* f : {"bin/cp", "bin/ls", "bin/sh"}) {
            tree.write(f, f);
            tree.set_time(f, 2024, 5, 6, 7, 8, 10);
        }
        tree.write("sumwatch.conf",
                   "data file = " + root + "/base.dat\nrecord = " + root + "/bin/*\n");
    }
    // The baseline is made here and not in the constructor, because a fatal failure in SetUp keeps
    // the test's body from running, and every test below needs the baseline.
    void SetUp() override { ASSERT_EQ(run(tree, {"--config", config, "--init"}).status, 0); }
    // A file rewritten with another size and a later time.
    int changes = 0;
    // The text is the name with " updated" and, on every second call, an exclamation mark. For a
    // name of 6 characters the first call gives 14 bytes and the second 15, sizes that the tests
    // expect. The time is a day later than the recorded one.
    void change(const char* relative) {
        tree.write(relative, std::string(relative) + " updated" + std::string(changes++ % 2, '!'));
        tree.set_time(relative, 2024, 5, 7, 9, 30, 20);
    }
    // Puts the names behind --update under this fixture's configuration. An empty list means
    // everything that the configuration covers.
    run_result update(std::vector<std::string> names, const std::string& environment = "") {
        std::vector<std::string> arguments = {"--config", config, "--update"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return run(tree, arguments, environment);
    }
};

// The line of a changed file: its host path, then each field old and new
// (digests shortened, times local), the change time whatever it became.
std::regex accepted_line(const std::string& host_path, const std::string& fields_before_ctime,
                         const std::string& fields_after_ctime) {
    // Puts a backslash before each character that has a meaning in a regular expression, so a dot
    // in the path matches a dot and nothing else. The two parts for the fields are expressions
    // already and are used as they are.
    std::string quoted;
    for (char c : host_path)
        quoted += std::strchr(".^$|()[]{}*+?\\", c) ? std::string("\\") + c : std::string(1, c);
    return std::regex("ACCEPTED: " + quoted + "  " + fields_before_ctime +
                      ", ctime [-0-9: .]+ -> [-0-9: .]+" + fields_after_ctime);
}

}  // namespace

TEST_F(update_test, UpdatePrintsWhatItAcceptsOnceAndLeavesNothingChanged) {
    change("bin/ls");
    tree.write("bin/nc", "new");
    std::remove(tree.host("bin/sh").c_str());
    // Times are local: five hours west of UTC here.
    const run_result r = update({}, "TZ=EST5");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    // One line for each of the three changes and the summary. Records are dealt with first,
    // altered and then removed, and new files follow.
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_TRUE(std::regex_match(
        r.out[0], accepted_line(root + "/bin/ls",
                                "size 6 -> 14, sha256 [0-9a-f]{8}\\.\\. -> [0-9a-f]{8}\\.\\.",
                                ", mtime 2024-05-06 02:08:10 -> 2024-05-07 04:30:20")))
        << r.out[0];
    // A file that is gone is named by the host path its entry holds, exactly.
    EXPECT_EQ(r.out[1], "REMOVED: " + root + "/bin/sh");
    EXPECT_EQ(r.out[2], "ADDED: " + root + "/bin/nc");
    // In this summary each number goes with one line above it. The part about files not accepted
    // is left out when there are none, which another test shows by having one.
    EXPECT_EQ(r.out[3], "Update: 1 accepted, 1 added, 1 removed");
    const run_result after = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(after.status, 0);
    EXPECT_TRUE(after.out.empty());
    // Nothing left to accept: the summary alone.
    const run_result again = update({});
    EXPECT_EQ(again.status, 0);
    // Shows that the first update stored what it had measured: with the same files in place a
    // second one has nothing to do. The summary is printed all the same.
    EXPECT_EQ(again.out, strings({"Update: 0 accepted, 0 added, 0 removed"}));
    // JSON keeps each value whole.
    change("bin/cp");
    const run_result json = run(tree, {"--config", config, "--update", "--json"});
    EXPECT_EQ(json.status, 0);
    ASSERT_EQ(json.out.size(), 2u);
    const nlohmann::json accepted = nlohmann::json::parse(json.out[0]);
    EXPECT_EQ(accepted["outcome"], "accepted");
    EXPECT_EQ(accepted["name"], "C:\\BIN\\CP");
    EXPECT_EQ(accepted["path"], root + "/bin/cp");
    // cp went from 6 bytes to 15, since it is the second call of change() in this test. JSON gives
    // the sizes as plain numbers in text here, and the digests below with all their 64 digits.
    EXPECT_EQ(accepted["changes"]["size"], nlohmann::json({{"stored", "6"}, {"measured", "15"}}));
    EXPECT_EQ(accepted["changes"]["sha256"]["measured"].get<std::string>().size(), 64u);
    EXPECT_EQ(nlohmann::json::parse(json.out[1])["summary"],
              nlohmann::json({{"accepted", 1}, {"added", 0}, {"removed", 0}, {"not_accepted", 0}}));
}

TEST_F(update_test, UpdateOfANameOrAMaskAcceptsOnlyWhatItCovers) {
    struct scope_case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> accepted;       // the host paths printed, in order
        std::vector<std::string> still_failing;  // --changes' FAILED and NEW lines after
    };
    // Each case leaves something out, and still_failing names it: what an update did not cover
    // must go on failing afterwards. A name together with a mask that covers it must not print or
    // record the file twice.
    const std::vector<scope_case> cases = {
        {"a host path",
         {root + "/bin/ls"},
         {root + "/bin/ls"},
         {"FAILED:          C:\\BIN\\CP", "NEW:      C:\\BIN\\CAT"}},
        {"a DOS name",
         {"C:\\BIN\\LS"},
         {root + "/bin/ls"},
         {"FAILED:          C:\\BIN\\CP", "NEW:      C:\\BIN\\CAT"}},
        {"a mask",
         {root + "/bin/c*"},
         {root + "/bin/cp", root + "/bin/cat"},
         {"FAILED:          C:\\BIN\\LS"}},
        {"a name and a mask that covers it",
         {root + "/bin/cat", root + "/bin/c*"},
         {root + "/bin/cp", root + "/bin/cat"},
         {"FAILED:          C:\\BIN\\LS"}},
        {"a new file by its name",
         {root + "/bin/cat"},
         {root + "/bin/cat"},
         {"FAILED:          C:\\BIN\\CP", "FAILED:          C:\\BIN\\LS"}},
    };
    for (const scope_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything accepted, then cat's record removed: each case starts alike.
        ASSERT_EQ(update({}).status, 0);
        // cat is in the baseline after the update above. Removing it and updating again takes its
        // record away, so that it counts as new when it is written once more below.
        std::remove(tree.host("bin/cat").c_str());
        ASSERT_EQ(update({}).status, 0);
        change("bin/ls");
        change("bin/cp");
        tree.write("bin/cat", "new");
        const run_result r = update(c.names);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> printed;
        // Takes the host path out of each line: it starts after the first colon and blank and ends
        // at the first double blank, or at the end of the line for a file that was added, which
        // has no fields behind it.
        for (const std::string& line : r.out) {
            const std::size_t at = line.find(": ");
            const std::size_t end = line.find("  ");
            if (at != std::string::npos && line.rfind("Update:", 0) != 0)
                printed.push_back(
                    line.substr(at + 2, end == std::string::npos ? end : end - at - 2));
        }
        EXPECT_EQ(printed, c.accepted);
        const run_result after = run(tree, {"--config", config, "--changes"});
        EXPECT_EQ(after.status, 1);
        std::vector<std::string> failing;
        for (const std::string& line : after.out)
            if (line.rfind("FAILED:", 0) == 0 || line.rfind("NEW:", 0) == 0)
                failing.push_back(line);
        // Sorted on both sides, because the order of the lines is not what is tested here.
        std::sort(failing.begin(), failing.end());
        std::vector<std::string> expected = c.still_failing;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(failing, expected);
    }
}

TEST_F(update_test, UpdateTellsWhatItCouldNotAcceptAndExitsOne) {
    // A directory where a recorded file was: there, but no file to measure.
    change("bin/ls");
    std::remove(tree.host("bin/sh").c_str());
    // The name exists, so the record is not simply one to remove, and yet there are no contents to
    // measure. Neither accepting nor removing would be right.
    tree.mkdir("bin/sh");
    const run_result r = update({});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.out.size(), 3u);
    EXPECT_EQ(r.out[0].rfind("ACCEPTED: " + root + "/bin/ls  size 6 -> ", 0), 0u) << r.out[0];
    EXPECT_EQ(r.out[1], "NOT ACCEPTED: " + root + "/bin/sh  it could not be opened");
    // One that could not be accepted does not undo the others. The fourth number appears because
    // it is not zero, and the status is 1.
    EXPECT_EQ(r.out[2], "Update: 1 accepted, 0 added, 0 removed, 1 not accepted");
    // What was accepted stays accepted; the rest still fails.
    const run_result after = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(std::find(after.out.begin(), after.out.end(), "FAILED:          C:\\BIN\\SH"),
              after.out.end());
    EXPECT_EQ(std::find(after.out.begin(), after.out.end(), "FAILED:          C:\\BIN\\LS"),
              after.out.end());
}

TEST_F(update_test, WithTheKeyWhatUpdateWritesIsSealed) {
    const std::string key_path = root + ".key";
    ASSERT_EQ(
        std::system(("openssl rand -hex 32 > " + key_path + " && chmod 600 " + key_path).c_str()),
        0);
    const std::string with_key = "SUMWATCH_KEY=" + shell_quoted(key_path);
    // A baseline sealed from its start.
    tree.write("sumwatch.conf",
               "data file = " + root + "/sealed.dat\nrecord = " + root + "/bin/*\n");
    // SetUp() made its baseline without the key. Another data file is named for this test, so that
    // --init can make one whose entries and set are sealed from the first record on.
    ASSERT_EQ(run(tree, {"--config", config, "--init"}, with_key).status, 0);
    change("bin/ls");
    tree.write("bin/nc", "new");
    ASSERT_EQ(update({}, with_key).status, 0);
    const run_result sealed = run(tree, {"--config", config, "--test"}, with_key);
    EXPECT_EQ(sealed.status, 0);
    EXPECT_NE(std::find(sealed.out.begin(), sealed.out.end(), "Seal Errors      :     0"),
              sealed.out.end());
    EXPECT_EQ(run(tree, {"--config", config, "--changes"}, with_key).status, 0);
    // Accepted without the key, a change is not sealed: the key's check fails it.
    change("bin/cp");
    // The update itself needs no key and succeeds. It is the next check with the key that finds an
    // entry without a sound seal.
    ASSERT_EQ(update({}).status, 0);
    const run_result unsealed = run(tree, {"--config", config, "--test"}, with_key);
    EXPECT_EQ(unsealed.status, 1);
    EXPECT_NE(std::find(unsealed.out.begin(), unsealed.out.end(), "SEAL ERROR:      C:\\BIN\\CP"),
              unsealed.out.end());
    std::remove(key_path.c_str());
}

TEST_F(update_test, SyslogReceivesWhatUpdateAcceptsAsItPrintsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
    change("bin/ls");
    tree.write("bin/nc", "new");
    std::remove(tree.host("bin/sh").c_str());
    int status = 0;
    const std::vector<std::string> entries =
        logged_by(tree, {"--config", config, "--update", "--syslog"}, status);
    if (status < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
    // The same four lines as on standard output, in the same order, with "summary: " before the
    // last. The texts are cut after the process id, as in the test of --changes above.
    std::vector<std::string> texts;
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        // authpriv.notice: 10 * 8 + 5.
        EXPECT_TRUE(entry.rfind("<85>", 0) == 0);
        const std::size_t tag = entry.find(" sumwatch[");
        ASSERT_NE(tag, std::string::npos);
        texts.push_back(entry.substr(entry.find("]: ", tag) + 3));
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("ACCEPTED: " + root + "/bin/ls  size 6 -> 14, sha256 ", 0), 0u)
        << texts[0];
    EXPECT_EQ(texts[1], "REMOVED: " + root + "/bin/sh");
    EXPECT_EQ(texts[2], "ADDED: " + root + "/bin/nc");
    EXPECT_EQ(texts[3], "summary: Update: 1 accepted, 1 added, 1 removed");
}

TEST_F(update_test, UpdateTakesTheDataFilesExclusiveLockAsMDoes) {
    change("bin/ls");
    const std::string data_file = root + "/base.dat";
    const std::string before = tree.read("base.dat");
    // A reader's shared lock: T may read beside it, --update may not write.
    const int holder = ::open(data_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    // The shared lock does not stop --test, so its status of 1 comes from the changed file and not
    // from the lock. --wait 0 makes both commands answer at once instead of waiting for the
    // holder.
    EXPECT_EQ(run(tree, {"--config", config, "--test", "--wait", "0"}).status, 1);
    const run_result r = run(tree, {"--config", config, "--update", "--wait", "0"});
    flock(holder, LOCK_UN);
    ::close(holder);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.empty());
    ASSERT_FALSE(r.err.empty());
    EXPECT_NE(r.err[0].find("is locked by"), std::string::npos) << r.err[0];
    // Neither output nor a changed byte: the run gave up before it accepted anything. After the
    // lock is released the same update goes through.
    EXPECT_EQ(tree.read("base.dat"), before);
    EXPECT_EQ(update({}).status, 0);
}

TEST_F(update_test, UpdatePassesOverWhatTheConfigurationExcludes) {
    // Excluded after the baseline: its record stays, but no update takes it as trusted.
    tree.write("sumwatch.conf", "data file = " + root + "/base.dat\nrecord = " + root +
                                    "/bin/*\nexclude = " + root + "/bin/s*\n");
    // Three files, of which sh is recorded and excluded, ls is recorded and not excluded, and su
    // is new and excluded. Only ls may be taken by an update without names.
    change("bin/sh");
    change("bin/ls");
    tree.write("bin/su", "planted where nothing is recorded");
    const run_result r = update({});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 2u);
    EXPECT_EQ(r.out[0].rfind("ACCEPTED: " + root + "/bin/ls  ", 0), 0u) << r.out[0];
    EXPECT_EQ(r.out[1], "Update: 1 accepted, 0 added, 0 removed");
    // A name given is taken as given.
    const run_result named = update({root + "/bin/sh"});
    EXPECT_EQ(named.status, 0);
    ASSERT_EQ(named.out.size(), 2u);
    EXPECT_EQ(named.out[0].rfind("ACCEPTED: " + root + "/bin/sh  ", 0), 0u) << named.out[0];
}

TEST_F(update_test, UpdateOfAPathOnNoDriveIsRefusedWithNothingWritten) {
    change("bin/ls");
    const std::string before = tree.read("base.dat");
    // The first name is sound and its file has changed, the second lies on no drive. Nothing may
    // be accepted, so all names have to be resolved before the first record is written.
    const run_result r = update({root + "/bin/ls", "/elsewhere/ls"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err,
              strings({"sumwatch: /elsewhere/ls: no mapped drive holds it (SUMWATCH_DRIVE_x)"}));
    EXPECT_EQ(tree.read("base.dat"), before);
}

// A record may be printed as accepted only if it was really written, and the other way round. Each
// case stops the run at another point and compares the printed paths with what still fails
// afterwards.
TEST_F(update_test, AStoppedUpdateAcceptedExactlyWhatItPrinted) {
    struct stop_case {
        const char* what;
        std::string strace;                // where the TERM comes
        std::vector<std::string> printed;  // the host paths of the lines out
        std::vector<std::string> failing_after;
    };
    const std::string log = root + ".trace";
    change("bin/cp");
    change("bin/ls");
    // The run's opens, to find where T opens ls (the second of the files it measures).
    run(tree, {"--config", config, "--changes"},
        "SUMWATCH_WORKERS=1 strace -o " + shell_quoted(log) + " -e trace=openat");
    // Found from a run of --changes, which measures the same files first and writes nothing, so
    // the baseline stays as it is. The number is then used for --update, which relies on both
    // commands making the same opens up to this file.
    const int ls_opened = test_support::call_number_in_log(log, "openat", "\"ls\"");
    std::remove(log.c_str());
    ASSERT_GT(ls_opened, 0);
    const std::string before = tree.read("base.dat");
    // A stop while measuring must leave both files failing and print neither. A stop at the first
    // fdatasync comes after one record was written, so cp is accepted and printed and ls still
    // fails.
    const stop_case cases[] = {
        {"while the files are measured",
         "-e trace=openat -e inject=openat:signal=TERM:when=" + std::to_string(ls_opened),
         {},
         {"FAILED:          C:\\BIN\\CP", "FAILED:          C:\\BIN\\LS"}},
        // The first record written is made durable, then the run ends before the next.
        {"while the records are written",
         "-e trace=fdatasync -e inject=fdatasync:signal=TERM:when=1",
         {root + "/bin/cp"},
         {"FAILED:          C:\\BIN\\LS"}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the records back to the state before any update, so the second case again has two
        // changed files to accept.
        tree.write("base.dat", before);
        const run_result r = run(tree, {"--config", config, "--update"},
                                 "SUMWATCH_WORKERS=1 strace -o /dev/null " + c.strace);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        std::vector<std::string> printed;
        // The label "ACCEPTED: " has 10 characters and two blanks end the path, so what lies
        // between them is the host path. The summary line begins with another word and is left
        // out.
        for (const std::string& line : r.out)
            if (line.rfind("ACCEPTED: ", 0) == 0)
                printed.push_back(line.substr(10, line.find("  ") - 10));
        EXPECT_EQ(printed, c.printed);
        const run_result after = run(tree, {"--config", config, "--changes"});
        std::vector<std::string> failing;
        for (const std::string& line : after.out)
            if (line.rfind("FAILED:", 0) == 0) failing.push_back(line);
        std::sort(failing.begin(), failing.end());
        EXPECT_EQ(failing, c.failing_after);
    }
    // In JSON the summary of a stopped run says so.
    tree.write("base.dat", before);
    const run_result json = run(tree, {"--config", config, "--update", "--json"},
                                "SUMWATCH_WORKERS=1 strace -o /dev/null -e trace=fdatasync -e "
                                "inject=fdatasync:signal=TERM:when=1");
    EXPECT_EQ(json.status, 128 + SIGTERM);
    // The one accepted file and the summary. `stopped` stands beside the summary object and not in
    // it, and the count of 1 agrees with the one object before it.
    ASSERT_EQ(json.out.size(), 2u);
    const nlohmann::json closing = nlohmann::json::parse(json.out[1]);
    EXPECT_EQ(closing["stopped"], true);
    EXPECT_EQ(closing["summary"]["accepted"], 1);
}
