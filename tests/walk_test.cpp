// The walk of M over real trees, watched from outside with strace: how often
// it opens each directory, and what it does when a directory it stands in is
// renamed by another program.
#include "batch/walk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/program_test.h"
#include "support/traced_run.h"

namespace {

using test_support::fixture_tree;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// T holds D1 ... D5, each with F.TXT and nine subdirectories E1 ... E9 of one
// G.TXT each: fifty directories below T. The directories, below the root.
std::vector<std::string> build_fifty_directories(fixture_tree& tree) {
    std::vector<std::string> directories;
    tree.mkdir("T");
    for (int d = 1; d <= 5; ++d) {
        const std::string dir = "T/D" + std::to_string(d);
        tree.mkdir(dir);
        tree.write(dir + "/F.TXT", dir);
        directories.push_back(dir);
        for (int e = 1; e <= 9; ++e) {
            const std::string sub = dir + "/E" + std::to_string(e);
            tree.mkdir(sub);
            tree.write(sub + "/G.TXT", sub);
            directories.push_back(sub);
        }
    }
    return directories;
}

// The shell command that runs M over C:\T\*.* in the tree, under `strace`.
std::string traced_add(const fixture_tree& tree, const std::string& environment,
                       const std::string& strace, const std::string& out, const std::string& err) {
    return "cd " + quoted(tree.root()) + " && SUMWATCH_DRIVE_C=" + quoted(tree.root()) +
           " ASAN_OPTIONS=detect_leaks=0 " + environment + " strace -f -qq " + strace + " " +
           SUMWATCH_BINARY + " --add 'C:\\T\\*.*' >" + quoted(out) + " 2>" + quoted(err) +
           " </dev/null";
}

void expect_strace() {
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0)
        << "strace is missing: bash scripts/setup --test installs it";
}

}  // namespace

TEST(TreeWalk, MOpensEachDirectoryOfATreeOfFiftyOnce) {
    // Files in turn: each is recorded while the walk still stands in its
    // directory, so that the count depends on nothing but the walk.
    expect_strace();
    fixture_tree tree;
    const std::vector<std::string> directories = build_fifty_directories(tree);
    const std::string log = tree.root() + ".openat", out = tree.root() + ".out";
    const int raw = std::system(
        ("bash -c " + quoted(traced_add(tree, "SUMWATCH_WORKERS=1",
                                        "-y -o " + quoted(log) + " -e trace=openat", out, out)))
            .c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(test_support::file_lines(out).size(), 50u);  // 45 G.TXT and 5 F.TXT added
    const std::map<std::string, int> opens = test_support::opens_by_path(log);
    std::remove(log.c_str());
    std::remove(out.c_str());
    const auto opens_of = [&opens](const std::string& path) {
        const auto it = opens.find(path);
        return it == opens.end() ? 0 : it->second;
    };
    for (const std::string& dir : directories) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(opens_of(tree.host(dir)), 1);
    }
    // The mask's own directory is also looked at by the check that it is
    // there and by the resolution of the mask, before the walk opens it.
    EXPECT_LE(opens_of(tree.host("T")), 3);
}

TEST(TreeWalk, ADirectoryRenamedByMvWhileMIsInsideItLeavesItsLaterSiblingsRecorded) {
    // The program is stopped at its first open from T\D2's handle (the walk
    // stands in D2 then, and has D2\E1 ... E9 before it); a real mv takes D2
    // out of the tree; then the program goes on.
    expect_strace();
    fixture_tree tree;
    build_fifty_directories(tree);
    const std::string log = tree.root() + ".strace", out = tree.root() + ".out",
                      err = tree.root() + ".err";
    const std::string command =
        traced_add(tree, "",
                   "-o " + quoted(log) + " -P " + quoted(tree.host("T/D2")) +
                       " -e trace=openat -e inject=openat:signal=SIGSTOP:when=1",
                   out, err);
    const pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(shell, 0);
    const pid_t program = test_support::wait_until_stopped(log);
    const int moved =
        std::system(("mv " + quoted(tree.host("T/D2")) + " " + quoted(tree.host("MOVED"))).c_str());
    if (program > 0) kill(program, SIGCONT);
    int status = 0;
    waitpid(shell, &status, 0);
    ASSERT_GT(program, 0);
    ASSERT_EQ(moved, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // a directory could not be walked to its end
    const std::vector<std::string> lines = test_support::file_lines(out);
    std::remove(log.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    const std::string gone = "NO READ:  C:\\T\\D2\\";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), gone), 1) << testing::PrintToString(lines);
    std::vector<std::string> later;
    for (int d = 3; d <= 5; ++d) {
        const std::string dir = "C:\\T\\D" + std::to_string(d);
        later.push_back("ADDING:   " + dir + "\\F.TXT");
        for (int e = 1; e <= 9; ++e)
            later.push_back("ADDING:   " + dir + "\\E" + std::to_string(e) + "\\G.TXT");
    }
    const auto after = std::find(lines.begin(), lines.end(), gone);
    ASSERT_NE(after, lines.end());
    EXPECT_EQ(std::vector<std::string>(after + 1, lines.end()), later);
}

namespace {

struct walk_test : test_support::program_test {};

// The paths a walk of `mask` gives, an entry passed over marked with "~".
std::vector<std::string> walked_paths(const char* mask,
                                      void (*after_first)(const fixture_tree&) = nullptr,
                                      const fixture_tree* tree = nullptr) {
    std::vector<std::string> out;
    batch::mask_walk w;
    int start = 1;
    static std::array<char, batch::walk_path_capacity> path;
    for (batch::walk_result r;
         (r = batch::next_matching_file(w, start, mask, path.data())) == batch::walk_result::file ||
         r == batch::walk_result::skipped;) {
        out.push_back((r == batch::walk_result::skipped ? "~" : "") + std::string(path.data()));
        if (out.size() == 1 && after_first != nullptr) after_first(*tree);
    }
    return out;
}

// The descriptors this process has open now.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

}  // namespace

TEST_F(walk_test, UnderALowOpenFileLimitTheWalkReReachesWhatItLetGoAndChecksItAgain) {
    // A chain twelve deep with a file at the bottom: with room for two
    // handles the walk keeps only the top and the one it stands in, and
    // reaches the others again from the top as it comes back up, each
    // checked again. L3 renamed to M3 while the walk is at the bottom is
    // found so, named once, and M3, a new entry of L2, is walked.
    std::string dir = "A", below_l3;
    tree.mkdir(dir);
    for (int i = 1; i <= 12; ++i) {
        dir += "/L" + std::to_string(i);
        if (i > 3) below_l3 += "\\L" + std::to_string(i);
        tree.mkdir(dir);
    }
    tree.write(dir + "/F.TXT", "bottom");
    tree.mkdir("A/Z");
    tree.write("A/Z/F.TXT", "z");
    const std::string bottom = "C:\\A\\L1\\L2\\L3" + below_l3 + "\\F.TXT";
    struct limit_case {
        const char* what;
        void (*change)(const fixture_tree&);
        std::vector<std::string> paths;
    };
    const limit_case cases[] = {
        {"unchanged", nullptr, {bottom, "C:\\A\\Z\\F.TXT"}},
        {"L3 renamed at the bottom",
         [](const fixture_tree& t) {
             ASSERT_EQ(rename(t.host("A/L1/L2/L3").c_str(), t.host("A/L1/L2/M3").c_str()), 0);
         },
         {bottom, "~C:\\A\\L1\\L2\\L3\\", "C:\\A\\L1\\L2\\M3" + below_l3 + "\\F.TXT",
          "C:\\A\\Z\\F.TXT"}},
    };
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        struct rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(std::max(open_descriptors() + 12, 26));
        ASSERT_LT(low.rlim_cur, 40u);  // (24 + 2 * 8: two handles)
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const std::vector<std::string> paths = walked_paths("C:\\A\\*.TXT", c.change, &tree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(paths, c.paths);
        if (c.change != nullptr) {
            ASSERT_EQ(rename(tree.host("A/L1/L2/M3").c_str(), tree.host("A/L1/L2/L3").c_str()), 0);
        }
    }
}
