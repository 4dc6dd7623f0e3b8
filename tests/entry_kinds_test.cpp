// Entries that are not regular files (FIFOs, sockets, devices, links that
// lead to no regular file), recorded as what they are by the real binary:
// recorded by M, checked by T, each change reported by its own field, and
// never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/open_events.h"

using test_support::fixture_tree;

namespace {

// Drives the real program over fixture trees holding FIFOs, sockets, device nodes and links, and
// judges it by its exit status and standard output. Each run goes through a shell and comes back
// as a run_result, which has_line searches and joined prints when an expectation fails. The first
// test works through the table kind_cases builds: make each entry, record, check clean, change,
// check again, in that order, because the clean check proves that later reports come from the
// changes. The other tests follow the same steps on trees of their own, one of them with inotify
// watches that count opens.
struct run_result {
    int status;
    std::vector<std::string> out;
};

// Inside single quotes a shell reads everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The program with `arguments` in the tree, standard input closed and no
// terminal, as cron runs it.
run_result run(const fixture_tree& tree, const std::vector<std::string>& arguments) {
    // The output file lies beside the tree, not in it, so the program never meets it as an entry
    // of drive C:.
    const std::string out = tree.root() + ".out";
    // env -i drops the caller's environment, so only the variables set here reach the program, and
    // setsid takes away the controlling terminal.
    std::string command = "cd " + shell_quoted(tree.root()) +
                          " && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 " +
                          "SUMWATCH_DRIVE_C=" + shell_quoted(tree.root()) + " setsid " +
                          shell_quoted(SUMWATCH_BINARY);
    for (const std::string& a : arguments) command += " " + shell_quoted(a);
    command += " > " + shell_quoted(out) + " 2>/dev/null <&-";
    // The command is quoted a second time as a whole, because the shell that system starts must
    // pass it to bash as one argument; bash then undoes the inner quoting.
    const int raw = std::system(("bash -c " + shell_quoted(command)).c_str());
    // A shell that did not exit normally gives -1, which matches none of the statuses expected
    // below.
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) r.out.push_back(line);
    std::remove(out.c_str());
    return r;
}

// Matches whole lines only, so the padding between a label and its path counts too.
bool has_line(const run_result& r, const std::string& line) {
    return std::find(r.out.begin(), r.out.end(), line) != r.out.end();
}

std::string joined(const run_result& r) {
    std::string all;
    for (const std::string& line : r.out) all += line + "\n";
    return all;
}

bool make_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >= rather than >: a path exactly as long as
    // sun_path is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // bind has made the socket's node in the file system, and closing the descriptor does not
    // remove it, so the entry stays for the program to find.
    close(fd);
    return bound;
}

// One kind of entry: how it is made, how it is changed, and the line T gives the change.
struct kind_case {
    const char* name;  // in C:\K
    bool needs_root;
    // Both take the entry's host path and return whether the system calls worked. change runs
    // after the recording, on what make left.
    std::function<bool(const std::string&path)> make, change;
    const char* changed_line;  // T's label for the change
    const char* field;         // its JSON difference
    const char* stored;        // how the stored value is shown ("": not looked at)
};

std::vector<kind_case> kind_cases() {
    // The closures keep only the pointer to the text, which is enough because they are given
    // string literals, and those last as long as the program.
    const auto link = [](const char* text) {
        return [text](const std::string& p) { return symlink(text, p.c_str()) == 0; };
    };
    // symlink fails on a name that exists, so the old link has to go first.
    const auto relink = [](const char* text) {
        return [text](const std::string& p) {
            return unlink(p.c_str()) == 0 && symlink(text, p.c_str()) == 0;
        };
    };
    return {
        {"FIFO", false, [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
         [](const std::string& p) { return chmod(p.c_str(), 0600) == 0; },
         "MODE CHANGE:     ", "mode", "0644"},
        {"SOCK", false, make_socket,
         [](const std::string& p) { return chmod(p.c_str(), 0700) == 0; },
         "MODE CHANGE:     ", "mode", ""},
        {"NULLDEV", true,
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         [](const std::string& p) { return chown(p.c_str(), 1, 1) == 0; },
         "OWNER CHANGE:    ", "owner", "0"},
        {"ZERODEV", true,
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         [](const std::string& p) {
             // Old and new node are both character devices with the same permissions; only the
             // minor number goes from 3 to 5, and that alone must count as a change of type.
             return unlink(p.c_str()) == 0 && mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
         },
         "TYPE CHANGE:     ", "type", "character device 1,3"},
        {"DANGLING", false, link("nowhere"), relink("elsewhere"), "TYPE CHANGE:     ", "type",
         "link to nowhere, no regular file"},
        {"LOOP", false, link("LOOP"),
         [](const std::string& p) {
             // The link leads to itself, so opening its own name would fail. The content goes to a
             // second name, and the temporary stream is closed at the end of this statement,
             // before the rename.
             std::ofstream(p + ".NEW") << "a regular file now";
             // rename replaces the link itself without following it, and leaves no .NEW entry
             // behind to be seen as new.
             return rename((p + ".NEW").c_str(), p.c_str()) == 0;
         },
         "TYPE CHANGE:     ", "type", "link to LOOP, no regular file"},
        {"MASKED", false, link("/dev/null"),
         [](const std::string& p) { return lchown(p.c_str(), 1, static_cast<gid_t>(-1)) == 0; },
         "OWNER CHANGE:    ", "owner", "0"},
        {"TODIR", false, link("/"), relink("/tmp"), "TYPE CHANGE:     ", "type",
         "link to /, no regular file"},
        {"REGULAR", false,
         [](const std::string& p) {
             std::ofstream(p) << "a regular file";
             return true;
         },
         [](const std::string& p) {
             // The reverse of LOOP: a name recorded as a regular file is now a FIFO, where a plain
             // open for reading would block until a writer came.
             return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0644) == 0;
         },
         "TYPE CHANGE:     ", "type", "regular file"},
    };
}

}  // namespace

TEST(EntryKinds, EachKindIsRecordedCheckedAndReportedChangedByItsOwnField) {
    fixture_tree tree;
    tree.mkdir("K");
    const bool root = geteuid() == 0;
    std::vector<kind_case> cases;
    for (kind_case& c : kind_cases()) {
        // Without root, six of the nine cases remain: both device nodes drop out here, and MASKED
        // at the owner test below.
        if (c.needs_root && !root) continue;  // mknod of a device needs root
        // The owner changes only as root: as anyone else that case changes nothing.
        if (!root && std::strcmp(c.field, "owner") == 0) continue;
        ASSERT_TRUE(c.make(tree.host(std::string("K/") + c.name))) << c.name;
        // Only entries really made are kept, so the later loops expect no line for a skipped case.
        // The copy is needed because the table lives only as long as this loop.
        cases.push_back(c);
    }
    const run_result added = run(tree, {"--add", "C:\\K\\*.*", "C:\\CRC.DAT"});
    EXPECT_EQ(added.status, 0) << joined(added);
    const run_result tested = run(tree, {"--test", "C:\\CRC.DAT"});
    EXPECT_EQ(tested.status, 0) << joined(tested);
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dos = std::string("C:\\K\\") + c.name;
        EXPECT_TRUE(has_line(added, "ADDING:   " + dos)) << joined(added);
        EXPECT_TRUE(has_line(tested, "PASSED:          " + dos)) << joined(tested);
    }
    // Every entry is changed before the next run, so a single run has to tell all the changes
    // apart.
    for (const kind_case& c : cases)
        ASSERT_TRUE(c.change(tree.host(std::string("K/") + c.name))) << c.name;
    // The configuration names host paths, while the reports are still expected under DOS names.
    tree.write("sumwatch.conf",
               "data file = " + tree.root() + "/CRC.DAT\nrecord = " + tree.root() + "/K/*\n");
    const run_result changes = run(tree, {"--config", tree.root() + "/sumwatch.conf", "--changes"});
    EXPECT_EQ(changes.status, 1);
    // The same differences must show up again here, so --changes may not have updated the records.
    const run_result json = run(tree, {"--json", "--test", "C:\\CRC.DAT"});
    EXPECT_EQ(json.status, 1);
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dos = std::string("C:\\K\\") + c.name;
        EXPECT_TRUE(has_line(changes, c.changed_line + dos)) << joined(changes);
        EXPECT_TRUE(has_line(changes, "FAILED:          " + dos)) << joined(changes);
        // Without this flag, a missing object would skip the checks inside the loop and the case
        // would pass unnoticed.
        bool reported = false;
        for (const std::string& line : json.out) {
            // With exceptions off, a line that is not JSON gives a discarded value, which
            // is_object turns away on the next line.
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (!object.is_object() || object.value("name", "") != dos) continue;
            reported = true;
            ASSERT_TRUE(object["differences"].contains(c.field)) << line;
            // SOCK has no stored value to compare, since the mode bind gives a socket depends on
            // the umask.
            if (c.stored[0] != '\0') {
                EXPECT_EQ(object["differences"][c.field]["stored"], c.stored);
            }
        }
        EXPECT_TRUE(reported) << joined(json);
    }
}

// A link planted to /dev/zero, a FIFO and a socket are new entries like any other.
TEST(EntryKinds, NewNamesANewLinkToADeviceAndEveryOtherNewKind) {
    fixture_tree tree;
    tree.mkdir("K");
    tree.write("K/A.TXT", "recorded");
    ASSERT_EQ(run(tree, {"--add", "C:\\K\\*.*", "C:\\CRC.DAT"}).status, 0);
    // With nothing new the status is 0, so the 1 expected below comes from the three entries added
    // in between.
    ASSERT_EQ(run(tree, {"--new", "C:\\K\\*.*", "C:\\CRC.DAT"}).status, 0);
    // /dev/zero has no end, so a program that read through this link to its end would never
    // finish.
    ASSERT_EQ(symlink("/dev/zero", tree.host("K/ZERO").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.host("K/PIPE").c_str(), 0600), 0);
    ASSERT_EQ(symlink("gone", tree.host("K/GONE").c_str()), 0);
    const run_result fresh = run(tree, {"--new", "C:\\K\\*.*", "C:\\CRC.DAT"});
    EXPECT_EQ(fresh.status, 1);
    for (const char* name : {"ZERO", "PIPE", "GONE"})
        EXPECT_TRUE(has_line(fresh, std::string("NEW:      C:\\K\\") + name)) << joined(fresh);
    // N (one directory) records them too, and T passes them.
    const run_result added = run(tree, {"--add-dir", "C:\\K\\*.*", "C:\\CRC.DAT"});
    EXPECT_EQ(added.status, 0) << joined(added);
    EXPECT_TRUE(has_line(added, "ADDED:   C:\\K\\ZERO")) << joined(added);
    const run_result tested = run(tree, {"--test", "C:\\CRC.DAT"});
    EXPECT_EQ(tested.status, 0) << joined(tested);
    EXPECT_TRUE(has_line(tested, "PASSED:          C:\\K\\ZERO")) << joined(tested);
}

// Recording and checking a FIFO and a device node, directly and through
// links, never opens them.
TEST(EntryKinds, NoFifoOrDeviceIsOpenedToRecordOrCheckIt) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod of a device needs root";
    fixture_tree tree;
    tree.mkdir("K");
    ASSERT_EQ(mkfifo(tree.host("K/FIFO").c_str(), 0666), 0);
    // A null device of our own, so that no other program's opens are counted.
    ASSERT_EQ(mknod(tree.host("K/NULLDEV").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(symlink("FIFO", tree.host("K/TOFIFO").c_str()), 0);
    ASSERT_EQ(symlink("NULLDEV", tree.host("K/TODEV").c_str()), 0);
    // Non-blocking, so reading an empty event queue returns at once instead of waiting for an open
    // that should not happen.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A watch belongs to the node, not to the name, so an open through TOFIFO or TODEV counts too.
    // The watches are set before the first run, and setting them opens nothing.
    for (const char* node : {"K/FIFO", "K/NULLDEV"})
        ASSERT_GE(inotify_add_watch(watch, tree.host(node).c_str(), IN_OPEN), 0);
    const run_result added = run(tree, {"--add", "C:\\K\\*.*", "C:\\CRC.DAT"});
    EXPECT_EQ(added.status, 0) << joined(added);
    // One line for each of FIFO, NULLDEV, TOFIFO and TODEV.
    EXPECT_EQ(added.out.size(), 4u) << joined(added);
    const run_result tested = run(tree, {"--test", "C:\\CRC.DAT"});
    EXPECT_EQ(tested.status, 0) << joined(tested);
    const run_result checked = run(tree, {"--check", "C:\\K\\FIFO.", "C:\\CRC.DAT"});
    EXPECT_EQ(checked.status, 0) << joined(checked);
    // The events must be read before close, which discards the queue.
    const long opens = test_support::opens_seen(watch);
    close(watch);
    EXPECT_EQ(opens, 0);
}

// The baseline takes every kind, the daily check is quiet over them, and a
// unit masked by a link to /dev/null that is unmasked onto a planted file
// fails it by its type, with its old and new link text.
TEST(EntryKinds, InitRecordsEveryKindAndChangesIsQuietUntilOneChanges) {
    fixture_tree tree;
    tree.mkdir("K");
    // Recorded by --init along with the rest, so the later change lies in the link alone and not
    // in a new file.
    tree.write("K/EVIL", "planted");
    ASSERT_EQ(symlink("/dev/null", tree.host("K/HWCLOCK.SERVICE").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.host("K/INITCTL").c_str(), 0600), 0);
    ASSERT_EQ(symlink(".", tree.host("K/SELF").c_str()), 0);  // to its own directory
    tree.write("sumwatch.conf",
               "data file = " + tree.root() + "/CRC.DAT\nrecord = " + tree.root() + "/K/*\n");
    const std::string config = tree.root() + "/sumwatch.conf";
    const run_result init = run(tree, {"--config", config, "--init"});
    EXPECT_EQ(init.status, 0) << joined(init);
    for (const char* name : {"HWCLOCK.SERVICE", "INITCTL", "SELF"})
        EXPECT_TRUE(has_line(init, std::string("ADDING:   C:\\K\\") + name)) << joined(init);
    const run_result quiet = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(quiet.status, 0) << joined(quiet);
    EXPECT_TRUE(quiet.out.empty()) << joined(quiet);
    ASSERT_EQ(unlink(tree.host("K/HWCLOCK.SERVICE").c_str()), 0);
    // The target is relative to K and is a regular file, which is why the measured text below is
    // just "link to EVIL", without the "no regular file" ending.
    ASSERT_EQ(symlink("EVIL", tree.host("K/HWCLOCK.SERVICE").c_str()), 0);
    const run_result changed = run(tree, {"--config", config, "--changes"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(has_line(changed, "TYPE CHANGE:     C:\\K\\HWCLOCK.SERVICE")) << joined(changed);
    // C:\CRC.DAT is the data file the configuration names by its host path, so this reads the
    // records --init made.
    const run_result json = run(tree, {"--json", "--test", "C:\\CRC.DAT"});
    bool reported = false;
    for (const std::string& line : json.out) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object() || object.value("name", "") != "C:\\K\\HWCLOCK.SERVICE") continue;
        reported = true;
        EXPECT_EQ(object["differences"]["type"]["stored"], "link to /dev/null, no regular file");
        EXPECT_EQ(object["differences"]["type"]["measured"], "link to EVIL");
    }
    EXPECT_TRUE(reported) << joined(json);
}
