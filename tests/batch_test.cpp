// The batch commands: the directory walk, M and N, T and Q, and V, on
// fixture trees and data files that the tests build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "batch/walk.h"
#include "batch/work_ahead.h"
#include "batch/work_window.h"
#include "crcfile/companion_entry.h"
#include "crcfile/data_file.h"
#include "crcfile/record_file.h"
#include "crcfile/record_index.h"
#include "dosfs/dir_listings.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/dos_paths.h"
#include "dosfs/exact_names.h"
#include "dosfs/fault_injection.h"
#include "dosfs/measured_files.h"
#include "dosfs/read_ahead.h"
#include "dosfs/write_batch.h"
#include "screen/keys.h"
#include "support/fixture.h"
#include "support/open_events.h"
#include "support/other_user.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"
#include "support/syscall_counts.h"
#include "terminal/text_screen.h"

using platform::fault_op;
using platform::fault_target;
using screen::key_enter;
using screen::key_escape;
using test_support::cells;
using test_support::fixture_tree;
using test_support::live_names;
using test_support::row_text;
using test_support::session;
using test_support::sound_record;
using test_support::strings;
using test_support::work_lines;

namespace {

struct walked {
    std::vector<std::string> paths;
    batch::walk_result end;
    std::vector<std::string> passed_over;
};

walked walk(const std::string& mask, int limit = 100000, batch::walk_options settings = {}) {
    walked out{{}, batch::walk_result::file, {}};
    int start = 1;
    static std::array<char, batch::walk_path_capacity> path;
    batch::mask_walk w;
    w.settings = settings;
    for (int i = 0; i < limit; ++i) {
        const batch::walk_result r = batch::next_matching_file(w, start, mask.c_str(), path.data());
        if (r == batch::walk_result::skipped) {
            out.passed_over.push_back(path.data());
            continue;
        }
        if (r != batch::walk_result::file) {
            out.end = r;
            EXPECT_EQ(start, 1);
            return out;
        }
        out.paths.push_back(path.data());
    }
    return out;
}

// The summary box's eleven rows (screen rows 6 to 16).
std::vector<std::string> summary(const cells& screen) {
    std::vector<std::string> lines;
    for (int r = 6; r < 6 + 11; ++r) lines.push_back(row_text(screen, r, 16, 39));
    return lines;
}

// The summary box's eleven rows as the user reads them, from its eleven
// numbers in the order the box shows them.
std::vector<std::string> summary_rows(std::initializer_list<int> shown) {
    const char* const labels[] = {
        "Files Checked    : ", "Files Passed     : ", "Files NOT Passed : ", "CRC1 Errors      : ",
        "CRC2 Errors      : ", "CRC3 Errors      : ", "CRC4 Errors      : ", "Files Not Found  : ",
        "Date Changed     : ", "Time Changed     : ", "File Size Changed: "};
    std::vector<std::string> rows;
    int i = 0;
    for (int n : shown) {
        const std::string digits = std::to_string(n);
        rows.push_back(labels[i++] + std::string(5 - digits.size(), ' ') + digits);
    }
    return rows;
}

// The key waits of a batch run after its dialog, which waits once for each
// key of the mask and for Enter.
std::size_t waits_after_dialog(const session& s, const std::string& mask) {
    return s.waits().size() - mask.size() - 1;
}

struct batch_test : test_support::program_test {
    void record(const std::string& dos_path) {
        ASSERT_GE(crcfile::record_file(test_support::test_data_file(), dos_path.c_str()), 0);
    }
    // The wait at which the summary box is shown: the last one.
    const cells& last_wait() const { return s.waits().back().cells; }
    // The work window as it stood at the end message.
    const cells& end_message_wait() const { return s.waits()[s.waits().size() - 2].cells; }
};

}  // namespace

TEST(WorkAhead, EntriesComeOutInOrderAndTheRingIsToppedUpOnlyWhenLow) {
    struct top_up_case {
        int window, low, entries;
        bool end_takes_a_slot;     // T's end of the data file does; M's end of the walk does not
        std::vector<int> top_ups;  // how many entries had been taken at each top-up
    };
    const top_up_case cases[] = {
        {.window = 4, .low = 2, .entries = 9, .end_takes_a_slot = false, .top_ups = {0, 2, 4, 6}},
        {.window = 4, .low = 2, .entries = 9, .end_takes_a_slot = true, .top_ups = {0, 2, 4, 6}},
        {.window = 8,
         .low = 4,
         .entries = 20,
         .end_takes_a_slot = true,
         .top_ups = {0, 4, 8, 12, 16}},
        {.window = 8, .low = 6, .entries = 3, .end_takes_a_slot = true, .top_ups = {0}},
        {.window = 4, .low = 0, .entries = 0, .end_takes_a_slot = false, .top_ups = {0}},
    };
    for (const top_up_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + " ahead, topped up at " + std::to_string(c.low) +
                     ", " + std::to_string(c.entries) + " entries");
        static batch::work_ahead<int, 8> ring;
        ring.start(c.window, c.low);
        int made = 0;
        std::vector<int> taken, top_ups;
        for (;;) {
            const bool topped_up = ring.top_up([&](int& slot) {
                if (made < c.entries) {
                    slot = made++;
                    return batch::filled::more;
                }
                if (!c.end_takes_a_slot) return batch::filled::none;
                slot = -1;
                return batch::filled::last;
            });
            if (topped_up) top_ups.push_back(static_cast<int>(taken.size()));
            if (ring.empty()) break;
            taken.push_back(ring.take_front());
            if (taken.back() < 0) break;
        }
        std::vector<int> expected;
        for (int i = 0; i < c.entries; ++i) expected.push_back(i);
        if (c.end_takes_a_slot) expected.push_back(-1);
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(top_ups, c.top_ups);
    }
}

TEST_F(batch_test, TheWalkIsDepthFirstPreOrderWithFilesFirst) {
    tree.mkdir("A");
    tree.mkdir("A/B");
    tree.mkdir("A/D");
    tree.write("A/X.COM", "");
    tree.write("A/B/Y.COM", "");
    tree.write("A/D/Z.COM", "");
    tree.write("A/D/NOT.EXE", "");
    const walked r = walk("C:\\A\\*.COM");
    EXPECT_EQ(r.paths, strings({"C:\\A\\X.COM", "C:\\A\\B\\Y.COM", "C:\\A\\D\\Z.COM"}));
    EXPECT_EQ(r.end, batch::walk_result::complete);
}

TEST_F(batch_test, WalkEdgeCases) {
    tree.mkdir("A");
    tree.mkdir("A/EMPTY");
    tree.mkdir("A/SUB");
    tree.mkdir("A/.hidden-dir");
    tree.mkdir("A/REAL");
    tree.write("A/SUB/F.TXT", "");
    tree.write("A/.hidden-dir/G.TXT", "");
    tree.write("A/.dotfile.TXT", "");
    tree.write("A/REAL/H.TXT", "");
    symlink("REAL", tree.host("A/LINK").c_str());
    symlink("..", tree.host("A/REAL/LOOP").c_str());
    const walked r = walk("C:\\A\\*.TXT");
    // A leading dot is part of a name: dot files are yielded and dot directories entered.
    EXPECT_EQ(r.paths, strings({"C:\\A\\.DOTFILE.TXT", "C:\\A\\.HIDDEN-DIR\\G.TXT",
                                "C:\\A\\REAL\\H.TXT", "C:\\A\\SUB\\F.TXT"}));
    EXPECT_EQ(r.end, batch::walk_result::complete);
    EXPECT_EQ(walk("C:\\A\\*.ZIP").paths.size(), 0u);
    EXPECT_EQ(walk("C:\\A\\*.ZIP").end, batch::walk_result::complete);
    struct result_case {
        const char* mask;
        batch::walk_result result;
    };
    using batch::walk_result;
    for (const result_case c : {result_case{"C:A.TXT", walk_result::no_directory},
                                {"\\A\\*.TXT", walk_result::no_directory},
                                {"C:\\A\\", walk_result::no_name},
                                {"C:\\A\\*", walk_result::no_extension}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(walk(c.mask).end, c.result);
    }
    int start = 0;
    std::array<char, batch::walk_path_capacity> path;
    batch::mask_walk never_started;
    EXPECT_EQ(batch::next_matching_file(never_started, start, "C:\\A\\*.TXT", path.data()),
              walk_result::not_walking);
}

TEST_F(batch_test, DeepPathsAreYieldedWhole) {
    std::string rel = "A";
    tree.mkdir(rel);
    std::string dos = "C:\\A";
    for (int i = 0; i < 12; ++i) {
        const std::string part = "DIRECTORY-LEVEL-" + std::to_string(i);
        rel += "/" + part;
        dos += "\\" + part;
        tree.mkdir(rel);
        tree.write(rel + "/F.DAT", "");
    }
    const walked r = walk("C:\\A\\*.DAT");
    ASSERT_EQ(r.paths.size(), 12u);
    EXPECT_EQ(r.paths.back(), dos + "\\F.DAT");
    EXPECT_GT(r.paths.back().size(), 200u);
    EXPECT_EQ(r.end, batch::walk_result::complete);
}

TEST_F(batch_test, ADirectoryGoneWhileTheWalkIsInsideIsNamedAndTheWalkGoesOnAfterIt) {
    struct gone_case {
        const char* what;
        void (*change)(const fixture_tree& tree);
        // After C:\A\X\Y\F.COM ("~" marks an entry passed over). The file
        // search in Y goes on in the listing it read while Y was there.
        std::vector<std::string> rest;
    };
    const gone_case cases[] = {
        {"removed",
         [](const fixture_tree& tree) { std::filesystem::remove_all(tree.host("A/X")); },
         {"C:\\A\\X\\Y\\G.COM", "~C:\\A\\X\\", "C:\\A\\Z\\H.COM"}},
        {"renamed to a name before it",
         [](const fixture_tree& tree) {
             ASSERT_EQ(rename(tree.host("A/X").c_str(), tree.host("A/W").c_str()), 0);
         },
         {"C:\\A\\X\\Y\\G.COM", "~C:\\A\\X\\", "C:\\A\\Z\\H.COM"}},
        {"renamed, and its old name a link to it",  // the old name still leads inside
         [](const fixture_tree& tree) {
             ASSERT_EQ(rename(tree.host("A/X").c_str(), tree.host("A/X2").c_str()), 0);
             ASSERT_EQ(symlink("X2", tree.host("A/X").c_str()), 0);
         },
         {"C:\\A\\X\\Y\\G.COM", "~C:\\A\\X\\", "C:\\A\\X2\\Y\\F.COM", "C:\\A\\X2\\Y\\G.COM",
          "C:\\A\\Z\\H.COM"}},
    };
    for (const gone_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tree.host("A"));
        tree.mkdir("A");
        tree.mkdir("A/X");
        tree.mkdir("A/X/Y");
        tree.write("A/X/Y/F.COM", "");
        tree.write("A/X/Y/G.COM", "");
        tree.mkdir("A/Z");
        tree.write("A/Z/H.COM", "");
        int start = 1;
        std::array<char, batch::walk_path_capacity> path;
        batch::mask_walk w;
        ASSERT_EQ(batch::next_matching_file(w, start, "C:\\A\\*.COM", path.data()),
                  batch::walk_result::file);
        ASSERT_STREQ(path.data(), "C:\\A\\X\\Y\\F.COM");
        c.change(tree);
        std::vector<std::string> rest;
        batch::walk_result r = batch::walk_result::file;
        while ((r = batch::next_matching_file(w, start, "C:\\A\\*.COM", path.data())) ==
                   batch::walk_result::file ||
               r == batch::walk_result::skipped) {
            rest.push_back((r == batch::walk_result::skipped ? "~" : "") +
                           std::string(path.data()));
            if (r == batch::walk_result::skipped) {
                EXPECT_EQ(w.skip_reason, batch::walk_skip::unreadable);
            }
        }
        EXPECT_EQ(r, batch::walk_result::complete);
        EXPECT_EQ(start, 1);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST_F(batch_test, MGoesOnWithTheSiblingsOfADirectoryRenamedWhileItIsInside) {
    tree.mkdir("T");
    tree.mkdir("T/B");
    tree.write("T/B/IN.TXT", "in");
    std::vector<std::string> expected = {"ADDING:   C:\\T\\B\\IN.TXT", "NO READ:  C:\\T\\B\\"};
    for (int i = 0; i < 20; ++i) {
        const std::string sibling = "S" + std::to_string(10 + i);
        tree.mkdir("T/" + sibling);
        tree.write("T/" + sibling + "/F.TXT", sibling);
        expected.push_back("ADDING:   C:\\T\\" + sibling + "\\F.TXT");
    }
    // Files in turn, so that the walk stands where the last line says; the
    // directory goes at the first look for a key after its file's line.
    platform::set_read_ahead_workers(1);
    bool renamed = false;
    s.console.on_poll([this, &renamed](long) {
        if (renamed || work_lines(s.screen()) != strings({"ADDING:   C:\\T\\B\\IN.TXT"})) return;
        renamed = rename(tree.host("T/B").c_str(), tree.host("T/A").c_str()) == 0;
    });
    s.type("C:\\T\\*.TXT", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    s.console.on_poll(nullptr);
    platform::set_read_ahead_workers(0);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(work_lines(s.waits().back().cells), expected);
    EXPECT_EQ(s.bells(), 1);  // the line's own, no pause
    EXPECT_EQ(live_names(data()).size(), 21u);
}

TEST_F(batch_test, ADirectorySearchFailureAtEachPlaceGivesItsCode) {
    tree.mkdir("A");
    tree.mkdir("A/B");
    tree.mkdir("A/B/C");
    tree.write("A/X.COM", "");
    tree.write("A/Y.COM", "");
    tree.write("A/B/Z.COM", "");
    tree.write("A/B/C/W.COM", "");
    tree.write("A/B/K.TXT", "");
    tree.write("A/M.TXT", "");
    std::set<batch::walk_result> codes;
    for (int skip = 0; skip < 60; ++skip) {
        platform::inject_fault(fault_op::find, 5, fault_target::any, skip);
        codes.insert(walk("C:\\A\\*.COM").end);
        platform::clear_faults();
    }
    using batch::walk_result;
    for (walk_result code : {walk_result::first_listing_failed, walk_result::next_file_failed,
                             walk_result::scan_failed, walk_result::entering_failed,
                             walk_result::next_entry_failed, walk_result::returning_next_failed,
                             walk_result::returning_scan_failed, walk_result::complete}) {
        SCOPED_TRACE(static_cast<int>(code));
        EXPECT_EQ(codes.count(code), 1u);
    }
}

TEST_F(batch_test, AddRecursiveListsNewAndRecordedFiles) {
    tree.mkdir("A");
    tree.mkdir("A/B");
    tree.write("A/X.COM", "x");
    tree.write("A/B/Y.COM", "y");
    record("C:\\A\\X.COM");
    s.type("c:\\a\\*.com", {key_enter});
    answer_waits();
    const cells before = s.screen();
    batch::add_files_recursive(test_support::program());
    const cells& final_wait = s.waits().back().cells;
    EXPECT_EQ(work_lines(final_wait),
              strings({"UPDATING: C:\\A\\X.COM", "ADDING:   C:\\A\\B\\Y.COM"}));
    EXPECT_EQ(row_text(final_wait, 1, 1, 1), "╔");
    EXPECT_EQ(row_text(final_wait, 25, 25, 52), "Press Any Key to Continue...");
    EXPECT_EQ(live_names(data()), strings({"C:\\A\\X.COM", "C:\\A\\B\\Y.COM"}));
    EXPECT_EQ(s.screen(), before);
    EXPECT_EQ(s.bells(), 0);
}

TEST_F(batch_test, MAndNRecordTheFullyQualifiedNamesOfTheFilesARelativeMaskLeadsTo) {
    tree.mkdir("etc");
    tree.write("etc/hostname", "the system's");
    tree.mkdir("work");
    tree.mkdir("work/etc");
    tree.write("work/etc/hostname", "mine");
    tree.mkdir("work/sub");
    tree.write("work/sub/a.txt", "a");
    ASSERT_EQ(chdir(tree.host("work/sub").c_str()), 0);
    platform::reload_drive_map();
    struct mask_case {
        void (*command)(batch::program_state&);
        const char* mask;
        std::vector<std::string> lines;
    };
    const mask_case cases[] = {
        {batch::add_files_recursive, "C:..\\ETC\\HOST*.*", {"ADDING:   C:\\WORK\\ETC\\HOSTNAME"}},
        {batch::add_files_recursive, "C:./*.*", {"ADDING:   C:\\WORK\\SUB\\A.TXT"}},
        {batch::add_files_in_directory, "C:../ETC/*.*", {"UPDATED: C:\\WORK\\ETC\\HOSTNAME"}},
        {batch::add_files_in_directory, "C:.\\..\\SUB\\*.*", {"UPDATED: C:\\WORK\\SUB\\A.TXT"}},
    };
    answer_waits();
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.mask);
        s.type(c.mask, {key_enter});
        c.command(test_support::program());
        EXPECT_EQ(work_lines(s.waits().back().cells), c.lines);
    }
    EXPECT_EQ(live_names(data()), strings({"C:\\WORK\\ETC\\HOSTNAME", "C:\\WORK\\SUB\\A.TXT"}));
}

TEST_F(batch_test, AddInOneDirectoryUsesItsOwnLabels) {
    tree.mkdir("A");
    tree.mkdir("A/B");
    tree.write("A/X.COM", "x");
    tree.write("A/W.COM", "w");
    tree.write("A/B/Y.COM", "y");
    record("C:\\A\\X.COM");
    s.type("C:\\A\\*.COM", {key_enter});
    answer_waits();
    batch::add_files_in_directory(test_support::program());
    EXPECT_EQ(work_lines(s.waits().back().cells),
              strings({"ADDED:   C:\\A\\W.COM", "UPDATED: C:\\A\\X.COM"}));
}

TEST_F(batch_test, AnErrorLineRingsAndPauses) {
    struct error_case {
        void (*command)(batch::program_state&);
        int bells;
        const char* label;
    };
    for (const error_case c : {error_case{batch::add_files_recursive, 2, "ERROR:    "},
                               error_case{batch::add_files_in_directory, 1, "ERROR:   "}}) {
        const auto [command, bells, label] = c;
        SCOPED_TRACE(label);
        tree.write("BAD.COM", "x");
        tree.write("GOOD.COM", "y");
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        // Aimed at the file: measured ahead on a worker, it fails there and
        // again in its turn.
        platform::inject_fault(fault_op::open, platform::dos_eacces, fault_target::measured_file, 0,
                               "BAD.COM");
        s2.type("C:\\*.COM", {key_enter});
        command(test_support::program());
        const auto& waits = s2.waits();
        // The dialog, two boxes of record_file, the pause, the final key.
        ASSERT_GE(waits.size(), 4u);
        const cells& pause = waits[waits.size() - 2].cells;
        EXPECT_EQ(work_lines(pause), strings({(std::string(label) + "C:\\BAD.COM").c_str()}));
        EXPECT_EQ(waits[waits.size() - 2].bells - waits[waits.size() - 3].bells, bells);
        EXPECT_EQ(work_lines(waits.back().cells).size(), 2u);  // the run went on
        platform::clear_faults();
        unlink(tree.host("CRC.DAT").c_str());
    }
}

TEST_F(batch_test, MoreThanTwentyTwoFilesScrollWithTheNewestOnRowTwentyTwo) {
    tree.mkdir("A");
    for (int i = 0; i < 30; ++i) tree.write("A/F" + std::to_string(100 + i) + ".TXT", "x");
    s.type("C:\\A\\*.TXT", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    const std::vector<std::string> lines = work_lines(s.waits().back().cells);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines.front(), "ADDING:   C:\\A\\F108.TXT");
    EXPECT_EQ(lines.back(), "ADDING:   C:\\A\\F129.TXT");
}

TEST_F(batch_test, ADataFileThatCannotBeOpenedEndsTheRun) {
    tree.mkdir("CRC.DAT");
    tree.write("A.COM", "");
    tree.write("B.COM", "");
    s.type("C:\\*.COM", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    EXPECT_EQ(s.messages(),
              strings({"Error opening CRC data file.", "An error occurred opening the CRC file.",
                       "C:\\A.COM An error occurred while writing a CRC record."}));
    EXPECT_EQ(work_lines(s.waits().back().cells), strings({"CRC OPEN ERROR:C:\\A.COM"}));
}

TEST_F(batch_test, AMaskMatchingNothingShowsAnEmptyWindow) {
    s.type("C:\\*.ZZZ", {key_enter});
    answer_waits();
    batch::add_files_in_directory(test_support::program());
    EXPECT_TRUE(work_lines(s.waits().back().cells).empty());
    EXPECT_EQ(s.waits().size(), std::string("C:\\*.ZZZ").size() + 1 + 1);  // typing, Enter, the end
}

TEST_F(batch_test, AMaskThatMatchesTheDataFileRecordsIt) {
    tree.write("CRC.DAT", "");
    tree.write("OTHER.DAT", "x");
    s.type("C:\\*.DAT", {key_enter});
    answer_waits();
    batch::add_files_in_directory(test_support::program());
    EXPECT_EQ(work_lines(s.waits().back().cells),
              strings({"ADDED:   C:\\CRC.DAT", "ADDED:   C:\\OTHER.DAT"}));
    EXPECT_EQ(live_names(data()), strings({"C:\\CRC.DAT", "C:\\OTHER.DAT"}));
}

TEST_F(batch_test, APathTooLongToRecordIsNamedOnALineWithOneBellAndNoBox) {
    // In M a directory that leaves no room for a file name within the 440
    // characters a record's name may have is named once and not entered; a
    // file whose own name makes the path too long is named too. (The dialog
    // takes 64 characters, so N meets such names from the command line alone.)
    const std::string deep = std::string(200, 'L') + "/" + std::string(240, 'M');
    const std::string shallow(200, 'S'), longer = std::string(240, 'N') + ".TXT";
    tree.mkdir(deep.substr(0, 200));
    tree.mkdir(deep);
    tree.write(deep + "/F.TXT", "x");
    tree.mkdir(shallow);
    tree.write(shallow + "/" + longer, "x");
    tree.write(shallow + "/A.TXT", "x");
    struct long_case {
        void (*command)(batch::program_state&);
        std::string mask;
        std::vector<std::string> lines;
    };
    const long_case cases[] = {
        {batch::add_files_recursive,
         "C:\\*.TXT",
         {("LONG:     C:\\" + deep.substr(0, 200) + "\\").substr(0, 78),
          ("ADDING:   C:\\" + shallow + "\\A.TXT").substr(0, 78),
          ("LONG:     C:\\" + shallow + "\\" + longer).substr(0, 78)}},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.mask);
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        s2.type(c.mask, {key_enter});
        c.command(test_support::program());
        EXPECT_EQ(s2.messages(), std::vector<std::string>{});
        EXPECT_EQ(waits_after_dialog(s2, c.mask), 1u);  // the final key: no pause
        EXPECT_EQ(work_lines(s2.waits().back().cells), c.lines);
        EXPECT_EQ(s2.bells(), static_cast<int>(c.lines.size()) - 1);
        // Its record holds its key (its name is longer than the name field).
        crcfile::long_key key;
        crcfile::make_long_key(("C:\\" + shallow + "\\A.TXT").c_str(), 0, key);
        EXPECT_EQ(live_names(data()), strings({std::string(key.data(), key.size()).c_str()}));
        unlink(tree.host("CRC.DAT").c_str());
    }
}

TEST_F(batch_test, NamesNoDosPathCanNameAreRecordedByTheirHostNamesAndTheWalkStaysATree) {
    // Directories whose names differ only in case once made M walk for ever;
    // then they and their twins were passed over, never watched.
    tree.mkdir("PERL");
    for (const char* dir : {"PERL/pod", "PERL/Pod", "PERL/lib"}) {
        tree.mkdir(dir);
        tree.write(std::string(dir) + "/A.PM", "x");
    }
    for (const char* name :
         {"PERL/cron.conf", "PERL/Cron.conf", "PERL/x.", "PERL/foo ", "PERL/a\\b", "PERL/ok.txt"})
        tree.write(name, "y");
    // Each is reached by its exact host name: `|` and its bytes in hexadecimal.
    struct twin_case {
        void (*command)(batch::program_state&);
        std::vector<std::string> lines;
        std::vector<std::string> recorded;
    };
    const std::vector<std::string> in_perl = {"C:\\PERL\\|615C62",
                                              "C:\\PERL\\|43726F6E2E636F6E66",
                                              "C:\\PERL\\|63726F6E2E636F6E66",
                                              "C:\\PERL\\|666F6F20",
                                              "C:\\PERL\\OK.TXT",
                                              "C:\\PERL\\|782E"};
    const std::vector<std::string> below = {"C:\\PERL\\LIB\\A.PM", "C:\\PERL\\|506F64\\A.PM",
                                            "C:\\PERL\\|706F64\\A.PM"};
    std::vector<std::string> all = in_perl, adding, added;
    all.insert(all.end(), below.begin(), below.end());
    for (const std::string& name : all) adding.push_back("ADDING:   " + name);
    for (const std::string& name : in_perl) added.push_back("ADDED:   " + name);
    const twin_case cases[] = {
        {batch::add_files_recursive, adding, all},
        {batch::add_files_in_directory, added, in_perl},
    };
    for (const twin_case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        s2.type("C:\\PERL\\*.*", {key_enter});
        c.command(test_support::program());
        EXPECT_EQ(s2.messages(), std::vector<std::string>{});
        EXPECT_EQ(waits_after_dialog(s2, "C:\\PERL\\*.*"), 1u);
        EXPECT_EQ(work_lines(s2.waits().back().cells), c.lines);
        EXPECT_EQ(s2.bells(), static_cast<int>(c.lines.size() - c.recorded.size()));
        EXPECT_EQ(live_names(data()), c.recorded);
        unlink(tree.host("CRC.DAT").c_str());
    }
}

TEST_F(batch_test, ARecordWhoseNameGainsATwinFailsItsTest) {
    // A planted twin must never stand in for the recorded file.
    tree.write("script.sh", "real");
    record("C:\\SCRIPT.SH");
    tree.write("script.sh", "changed");
    tree.write("SCRIPT.SH", "real");
    answer_waits();
    batch::test_all_files(test_support::program());
    EXPECT_EQ(summary(last_wait())[2], "Files NOT Passed :     1");
}

TEST_F(batch_test, AMaskEndingInADotTakesTheFilesWithoutAnExtension) {
    tree.mkdir("ETC");
    for (const char* name : {"ETC/passwd", "ETC/hosts", "ETC/host.conf"}) tree.write(name, "x");
    s.type("C:\\ETC\\*.", {key_enter});
    answer_waits();
    batch::add_files_in_directory(test_support::program());
    EXPECT_EQ(work_lines(s.waits().back().cells),
              strings({"ADDED:   C:\\ETC\\HOSTS", "ADDED:   C:\\ETC\\PASSWD"}));
}

TEST_F(batch_test, AWalkStartedInsideAPseudoFileSystemNamesItAndReadsNothing) {
    setenv("SUMWATCH_DRIVE_P", "/proc", 1);
    platform::reload_drive_map();
    struct pseudo_case {
        void (*command)(batch::program_state&);
        const char* mask;
        const char* line;
    };
    for (const pseudo_case c :
         {pseudo_case{batch::add_files_recursive, "P:\\*.*", "SYSTEM:   P:\\"},
          {batch::add_files_recursive, "P:\\SYS\\*.*", "SYSTEM:   P:\\SYS\\"},
          {batch::add_files_in_directory, "P:\\*.*", "SYSTEM:  P:\\"}}) {
        SCOPED_TRACE(c.mask);
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        s2.type(c.mask, {key_enter});
        c.command(test_support::program());
        EXPECT_EQ(waits_after_dialog(s2, c.mask), 1u);
        EXPECT_EQ(work_lines(s2.waits().back().cells), strings({c.line}));
        EXPECT_EQ(s2.bells(), 1);
        EXPECT_EQ(data(), "");
    }
    unsetenv("SUMWATCH_DRIVE_P");
    platform::reload_drive_map();
}

TEST_F(batch_test, APseudoFileSystemMountedInTheTreeGetsASystemLineALinkIntoOneARecord) {
    tree.write("A.TXT", "a");
    tree.write("Z.TXT", "z");
    tree.mkdir("P");
    tree.mkdir("SUB");
    ASSERT_EQ(symlink("/proc/self/mounts", tree.host("MTAB").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mounts", tree.host("SUB/MOUNTS.TXT").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self", tree.host("SELF").c_str()), 0);
    // The mount lives in a mount namespace of the child's own: nobody else
    // sees it, and it goes with the child whatever becomes of the test.
    const test_support::user_ids self{geteuid(), getegid()};
    const std::string seen = test_support::run_as(self, [this] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            return std::string("no mount");
        const std::string at = tree.host("P");
        if (mount("proc", at.c_str(), "proc", 0, nullptr) != 0) return std::string("no mount");
        struct mounted {
            const std::string& at;
            ~mounted() { umount2(at.c_str(), MNT_DETACH); }
        } unmounts{at};
        answer_waits();
        std::string out;
        for (void (*command)(batch::program_state&) :
             {batch::add_files_recursive, batch::add_files_in_directory, batch::list_new_files}) {
            s.type("C:\\*.*", {key_enter});
            command(test_support::program());
            for (const std::string& line : work_lines(s.waits().back().cells)) out += line + "|";
            out += "\n";
        }
        return out;
    });
    if (seen == "no mount") GTEST_SKIP() << "this user cannot mount a proc file system";
    // A link into one is recorded as the link it is, by its text, never followed.
    EXPECT_EQ(seen,
              "ADDING:   C:\\A.TXT|ADDING:   C:\\CRC.DAT|ADDING:   C:\\CRC.SUM|"
              "ADDING:   C:\\CRC.SXT|ADDING:   C:\\MTAB|ADDING:   C:\\SELF|"
              "ADDING:   C:\\Z.TXT|SYSTEM:   C:\\P\\|ADDING:   C:\\SUB\\MOUNTS.TXT|\n"
              "UPDATED: C:\\A.TXT|UPDATED: C:\\CRC.DAT|UPDATED: C:\\CRC.SUM|"
              "UPDATED: C:\\CRC.SXT|UPDATED: C:\\MTAB|UPDATED: C:\\SELF|"
              "UPDATED: C:\\Z.TXT|\n"
              "SYSTEM:   C:\\P\\|\n");
    // The data file's companion and its extension file are recorded as the data file is.
    EXPECT_EQ(live_names(data()),
              strings({"C:\\A.TXT", "C:\\CRC.DAT", "C:\\CRC.SUM", "C:\\CRC.SXT", "C:\\MTAB",
                       "C:\\SELF", "C:\\Z.TXT", "C:\\SUB\\MOUNTS.TXT"}));
}

TEST_F(batch_test, TheDataFileCreatedByTheRunIsRecordedLikeAnyOtherFile) {
    tree.write("A.DAT", "a");
    s.type("C:\\*.DAT", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    EXPECT_EQ(work_lines(s.waits().back().cells),
              strings({"ADDING:   C:\\A.DAT", "ADDING:   C:\\CRC.DAT"}));
}

// How often each directory was read from the host, by host path.
std::mutex readings_guard;
std::map<std::string, int> readings;
void count_reading(const char* host_dir) {
    const std::lock_guard<std::mutex> hold(readings_guard);
    ++readings[host_dir];
}

TEST_F(batch_test, MReadsEachDirectoryOfItsTreeOnce) {
    // The data file is there before the run, so the run never has to look
    // for it afresh.
    tree.write("R.COM", "r");
    record("C:\\R.COM");
    const char* const dirs[] = {"T", "T/A", "T/A/B", "T/C"};
    for (const char* dir : dirs) {
        tree.mkdir(dir);
        tree.write(std::string(dir) + "/X.COM", dir);
    }
    s.type("C:\\T\\*.*", {key_enter});
    answer_waits();
    readings.clear();
    platform::set_listing_read_hook(count_reading);
    batch::add_files_recursive(test_support::program());
    platform::set_listing_read_hook(nullptr);
    EXPECT_EQ(live_names(data()).size(), 5u);
    std::map<std::string, int> expected;
    for (const char* dir : dirs) expected[tree.host(dir)] = 1;
    std::map<std::string, int> of_tree;
    for (const auto& [dir, count] : readings)
        if (dir.compare(0, tree.host("T").size(), tree.host("T")) == 0) of_tree[dir] = count;
    EXPECT_EQ(of_tree, expected);
}

TEST_F(batch_test, TheWalkAsksItsStopCheckWhileItYieldsNothing) {
    // Directories enough that walking them takes longer than the interval.
    tree.mkdir("T");
    for (int i = 0; i < 300; ++i) {
        const std::string dir = "T/D" + std::to_string(i);
        tree.mkdir(dir);
        for (int j = 0; j < 5; ++j) tree.mkdir(dir + "/E" + std::to_string(j));
    }
    static int asked = 0;
    asked = 0;
    const walked r = walk("C:\\T\\*.ZZZ", 100000, {.stop_check = [] { return ++asked >= 2; }});
    // However fast the machine, the walk ends on its own or when asked twice.
    EXPECT_TRUE(r.end == batch::walk_result::stopped ? asked == 2
                                                     : r.end == batch::walk_result::complete);
    EXPECT_TRUE(r.paths.empty());
}

namespace {

// Presses Escape at the first poll after `files` lines that name a file are
// in the work window: however often a slow machine polls meanwhile, the
// run has then taken exactly that many files.
void escape_once_lines_shown(session& s, std::size_t files) {
    s.console.on_poll([&s, files](long poll) {
        test_support::cells now{};
        const platform::cell* cells = platform::video_memory(platform::colour_segment);
        std::copy(cells, cells + platform::screen_cells, now.begin());
        std::size_t shown = 0;
        for (const std::string& line : work_lines(now))
            if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' &&
                line.find("C:\\") != std::string::npos)
                ++shown;
        if (shown >= files) s.console.press_at_poll(poll, key_escape);
    });
}

TEST_F(batch_test, EscapeEndsTheRunAfterTheCurrentFile) {
    tree.mkdir("A");
    for (int i = 0; i < 10; ++i) tree.write("A/F" + std::to_string(i) + ".TXT", "x");
    s.type("C:\\A\\*.TXT", {key_enter});
    answer_waits();
    // Escape is pressed once the third file is recorded (its line shown):
    // however often the walk and the workers poll meanwhile, no file is
    // recorded after it, and the three are in the data file.
    escape_once_lines_shown(s, 3);
    batch::add_files_recursive(test_support::program());
    s.console.on_poll(nullptr);
    EXPECT_EQ(live_names(data()), strings({"C:\\A\\F0.TXT", "C:\\A\\F1.TXT", "C:\\A\\F2.TXT"}));
}

// A recorded tree: files A.TXT, B.TXT and C.TXT in C:\T, each recorded.
struct recorded_tree : batch_test {
    recorded_tree() {
        tree.mkdir("T");
        for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
            tree.write(std::string("T/") + name, std::string(700, name[0]));
            tree.set_time(std::string("T/") + name, 2024, 5, 10, 12, 0, 0);
            record(std::string("C:\\T\\") + name);
        }
        // These runs check the records' own fields, as of a data file that
        // another program wrote: without its companion.
        forget_companion(tree);
        answer_waits();
    }
};

}  // namespace

TEST_F(batch_test, TestAllOnAMissingDataFile) {
    answer_waits();
    EXPECT_EQ(batch::test_all_files(test_support::program()), 1);
    EXPECT_TRUE(tree.exists("CRC.DAT"));
    EXPECT_EQ(s.messages(), strings({"All files passed CRC check."}));
    EXPECT_EQ(s.bells(), 1);
    EXPECT_TRUE(work_lines(end_message_wait()).empty());
    EXPECT_EQ(summary(last_wait()), summary_rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(test_support::row_text(last_wait(), 5, 15, 15), "╔");
    EXPECT_EQ(test_support::row_text(last_wait(), 17, 64, 64), "╝");
}

TEST_F(recorded_tree, AnUnchangedTreePasses) {
    const cells before = s.screen();
    EXPECT_EQ(batch::test_all_files(test_support::program()), 1);
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({"PASSED:          C:\\T\\A.TXT", "PASSED:          C:\\T\\B.TXT",
                       "PASSED:          C:\\T\\C.TXT"}));
    EXPECT_EQ(summary(last_wait()), summary_rows({3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.screen(), before);
}

namespace {

// Every cell of `shown` outside the box at rows `top`-`bottom`, columns
// 15-64, and outside row 25 (the key prompt), as in `under`.
int cells_changed_outside(const cells& shown, const cells& under, int top, int bottom) {
    int changed = 0;
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 80; ++col) {
            if (row >= top && row <= bottom && col >= 15 && col <= 64) continue;
            const std::size_t i = static_cast<std::size_t>((row - 1) * 80 + (col - 1));
            if (shown[i] != under[i]) ++changed;
        }
    return changed;
}

// The rows of a summary box at rows 5 on, its frame where it must be.
std::vector<std::string> box_lines(const cells& screen, int count) {
    EXPECT_EQ(row_text(screen, 5, 15, 15), "╔");
    EXPECT_EQ(row_text(screen, 5, 64, 64), "╗");
    EXPECT_EQ(row_text(screen, 6 + count, 15, 15), "╚");
    EXPECT_EQ(row_text(screen, 6 + count, 64, 64), "╝");
    std::vector<std::string> lines;
    for (int r = 6; r < 6 + count; ++r) lines.push_back(row_text(screen, r, 16, 39));
    EXPECT_EQ(row_text(screen, 6, 40, 63), std::string(24, ' '));
    return lines;
}

}  // namespace

// With the companion, T's summary box stands where and as it always has, at
// rows 5 to 17 with its eleven lines; the strong check's counts that are not
// zero follow, after its key, in a box of their own at the same place, and
// none when every one is zero.
TEST_F(batch_test, TheSummaryBoxStaysAndTheStrongCountsFollowInABoxOfTheirOwn) {
    tree.mkdir("T");
    for (const char* name : {"A.TXT", "B.TXT"}) {
        tree.write(std::string("T/") + name, std::string(700, name[0]));
        tree.set_time(std::string("T/") + name, 2024, 5, 10, 12, 0, 0);
        record(std::string("C:\\T\\") + name);
    }
    ASSERT_TRUE(tree.exists("CRC.SUM"));
    const cells under = s.screen();
    answer_waits();
    batch::test_all_files(test_support::program());
    ASSERT_GE(s.waits().size(), 2u);
    EXPECT_EQ(s.messages().back(), "All files passed CRC check.");
    const cells& part_box = s.waits().back().cells;  // no box after it: every strong count is 0
    EXPECT_EQ(box_lines(part_box, 11), summary_rows({2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cells_changed_outside(part_box, under, 5, 17), 0);

    ASSERT_EQ(::chmod(tree.host("T/A.TXT").c_str(), 0640), 0);
    session second;
    second.prepare_program_screen();
    second.console.on_idle_wait([] { return ' '; });
    const cells under_second = second.screen();
    batch::test_all_files(test_support::program());
    const std::size_t waits = second.waits().size();
    ASSERT_GE(waits, 3u);
    EXPECT_EQ(second.messages().back(), "1 file failed CRC check.");
    const cells& eleven = second.waits()[waits - 2].cells;
    EXPECT_EQ(box_lines(eleven, 11), summary_rows({2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cells_changed_outside(eleven, under_second, 5, 17), 0);
    const cells& strong = second.waits()[waits - 1].cells;
    EXPECT_EQ(box_lines(strong, 2),
              strings({"Mode Changed     :     1", "Ctime Changed    :     1"}));
    EXPECT_EQ(cells_changed_outside(strong, under_second, 5, 8), 0);
    EXPECT_EQ(second.screen(), under_second);
}

// A changed extended attribute gets its own line in T's work window and its
// own count in the strong box, beside the change time it moves; the file
// beside it still passes.
TEST_F(batch_test, AChangedExtendedAttributeHasItsOwnLineAndCount) {
    tree.mkdir("T");
    for (const char* name : {"A.TXT", "B.TXT"}) {
        tree.write(std::string("T/") + name, std::string(700, name[0]));
        tree.set_time(std::string("T/") + name, 2024, 5, 10, 12, 0, 0);
        record(std::string("C:\\T\\") + name);
    }
    ASSERT_EQ(::setxattr(tree.host("T/A.TXT").c_str(), "user.x", "1", 1, 0), 0);
    session second;
    second.prepare_program_screen();
    second.console.on_idle_wait([] { return ' '; });
    batch::test_all_files(test_support::program());
    const std::size_t waits = second.waits().size();
    ASSERT_GE(waits, 3u);
    EXPECT_EQ(second.messages().back(), "1 file failed CRC check.");
    EXPECT_EQ(work_lines(second.waits()[waits - 3].cells),
              strings({"CTIME CHANGE:    C:\\T\\A.TXT", "XATTR CHANGE:    C:\\T\\A.TXT",
                       "FAILED:          C:\\T\\A.TXT", "PASSED:          C:\\T\\B.TXT"}));
    EXPECT_EQ(box_lines(second.waits()[waits - 1].cells, 2),
              strings({"Ctime Changed    :     1", "Xattrs Changed   :     1"}));
}

TEST_F(recorded_tree, ADateOnlyChange) {
    tree.set_time("T/B.TXT", 2024, 5, 11, 12, 0, 0);
    batch::test_all_files(test_support::program());
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({"PASSED:          C:\\T\\A.TXT", "FILE DATE CHANGE:C:\\T\\B.TXT",
                       "CRC4 ERROR:      C:\\T\\B.TXT", "FAILED:          C:\\T\\B.TXT",
                       "PASSED:          C:\\T\\C.TXT"}));
    EXPECT_EQ(s.messages(), strings({"1 file failed CRC check."}));
    EXPECT_EQ(summary(last_wait()), summary_rows({3, 2, 1, 0, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(s.bells(), 1 + 3);
}

TEST_F(recorded_tree, EveryFieldChangedAndAMissingFile) {
    std::string changed(800, 'z');
    changed[3] = 'q';  // a first block of one repeated byte would sum to zero
    tree.write("T/A.TXT", changed);
    tree.set_time("T/A.TXT", 2025, 1, 2, 3, 4, 6);
    unlink(tree.host("T/C.TXT").c_str());
    batch::test_all_files(test_support::program());
    // At the pause after C's failure, the window shows every line.
    EXPECT_EQ(work_lines(s.waits()[1].cells),
              strings({"FILE DATE CHANGE:C:\\T\\A.TXT", "FILE TIME CHANGE:C:\\T\\A.TXT",
                       "FILE SIZE CHANGE:C:\\T\\A.TXT", "CRC1 ERROR:      C:\\T\\A.TXT",
                       "CRC2 ERROR:      C:\\T\\A.TXT", "CRC3 ERROR:      C:\\T\\A.TXT",
                       "CRC4 ERROR:      C:\\T\\A.TXT", "FAILED:          C:\\T\\A.TXT",
                       "PASSED:          C:\\T\\B.TXT", "DOS OPEN ERROR:  C:\\T\\C.TXT",
                       "FAILED:          C:\\T\\C.TXT"}));
    EXPECT_EQ(s.messages(), strings({"2 files failed CRC check."}));
    EXPECT_EQ(summary(last_wait()), summary_rows({3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(s.bells(), 2 + 3);
}

TEST_F(recorded_tree, DeletedDamagedAndTruncatedRecords) {
    std::string bytes = data();
    bytes[0] = 'N';                                       // A: deleted
    bytes[117 + 90] = '7';                                // B: damaged
    bytes += sound_record("C:\\T\\A.TXT").substr(0, 60);  // a truncated last record
    tree.write("CRC.DAT", bytes);
    s.console.press_at_poll(1, 'q');  // a key pressed meanwhile is read and dropped
    batch::test_all_files(test_support::program());
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({"CRC ENTRY ERROR: C:\\T\\B.TXT", "PASSED:          C:\\T\\C.TXT",
                       "CRC ENTRY ERROR: (a short tail of 60 bytes at offset 351)"}));
    EXPECT_EQ(s.messages(), strings({"All files passed CRC check."}));
    EXPECT_EQ(summary(last_wait()), summary_rows({3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(recorded_tree, EscapeStopsAfterTheCurrentRecord) {
    escape_once_lines_shown(s, 2);
    batch::test_all_files(test_support::program());
    s.console.on_poll(nullptr);
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({"PASSED:          C:\\T\\A.TXT", "PASSED:          C:\\T\\B.TXT"}));
    EXPECT_EQ(summary(last_wait()), summary_rows({2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(recorded_tree, AKeyTypedDuringAFailingFileIsTakenByItsPause) {
    unlink(tree.host("T/A.TXT").c_str());
    s.type_ahead({key_escape});
    batch::test_all_files(test_support::program());
    // The pause took the Escape; the run went on through every record.
    EXPECT_EQ(work_lines(end_message_wait()).size(), 4u);
}

TEST_F(recorded_tree, ReadAndCloseFailures) {
    platform::inject_fault(fault_op::read, 5, fault_target::data_file);
    batch::test_all_files(test_support::program());
    EXPECT_EQ(s.messages(), strings({"Error reading CRC file.", "All files passed CRC check."}));
    EXPECT_EQ(summary(last_wait()), summary_rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    session s2;
    s2.prepare_program_screen();
    s2.console.on_idle_wait([] { return ' '; });
    platform::inject_fault(fault_op::close, platform::dos_ebadf, fault_target::measured_file, 0,
                           "A.TXT");
    batch::test_all_files(test_support::program());
    EXPECT_EQ(s2.messages(), strings({"An attempt was made to close a file with an invalid handle.",
                                      "1 file failed CRC check."}));
    const std::vector<std::string> lines = work_lines(s2.waits()[s2.waits().size() - 2].cells);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              strings({"DOS CLOSE ERROR: C:\\T\\A.TXT", "FAILED:          C:\\T\\A.TXT"}));
}

TEST_F(recorded_tree, AFileThatCannotBeReadFailsOnTheWorkersAsInTurn) {
    // The fault is aimed at B's reads: measured ahead, B fails on its
    // worker and again in its turn; the other files are measured ahead.
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        platform::set_read_ahead_workers(workers);
        platform::inject_fault(fault_op::read, 5, fault_target::measured_file, 0, "B.TXT");
        batch::test_all_files(test_support::program());
        EXPECT_EQ(s2.messages(), strings({"1 file failed CRC check."}));
        const std::vector<std::string> lines = work_lines(s2.waits()[s2.waits().size() - 2].cells);
        EXPECT_EQ(lines, strings({"PASSED:          C:\\T\\A.TXT", "FAILED:          C:\\T\\B.TXT",
                                  "PASSED:          C:\\T\\C.TXT"}));
        if (workers > 1) {
            EXPECT_GT(platform::calls_made_ahead(), 0);
        } else {
            EXPECT_EQ(platform::calls_made_ahead(), 0);
        }
        platform::clear_faults();
    }
    platform::set_read_ahead_workers(0);
}

TEST_F(batch_test, ManyReportLinesScrollInTheWorkWindow) {
    tree.mkdir("T");
    for (int i = 0; i < 25; ++i) {
        const std::string name = "T/F" + std::to_string(10 + i) + ".TXT";
        tree.write(name, "x");
        record("C:\\" + std::string("T\\F") + std::to_string(10 + i) + ".TXT");
    }
    tree.write("T/F34.TXT", "changed");  // its pause shows the window whole
    answer_waits();
    batch::test_all_files(test_support::program());
    const std::vector<std::string> lines = work_lines(s.waits()[0].cells);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines.back(), "FAILED:          C:\\T\\F34.TXT");
}

TEST_F(recorded_tree, QuickCheckReadsOnlyTheFirstBlock) {
    std::string a(700, 'A');
    a[600] = 'x';  // after the first 512 bytes
    tree.write("T/A.TXT", a);
    tree.set_time("T/A.TXT", 2024, 5, 10, 12, 0, 0);
    std::string b(700, 'B');
    b[100] = 'x';  // inside the first block
    tree.write("T/B.TXT", b);
    tree.set_time("T/B.TXT", 2024, 5, 10, 12, 0, 0);
    EXPECT_EQ(batch::quick_check_all_files(test_support::program()), 1);
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({"PASSED:          C:\\T\\A.TXT", "CRC3 ERROR:      C:\\T\\B.TXT",
                       "CRC4 ERROR:      C:\\T\\B.TXT", "FAILED:          C:\\T\\B.TXT",
                       "PASSED:          C:\\T\\C.TXT"}));
    EXPECT_EQ(summary(last_wait()), summary_rows({3, 2, 1, 0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST_F(recorded_tree, QuickCheckSeesUpperCaseDigitsAndRingsItsExtraBells) {
    std::vector<std::string> records = test_support::records_of(data());
    records[0].replace(96, 4, "ABCD");  // CRC1 of A in upper case, resealed
    test_support::reseal(records[0]);
    records[1][90] = '7';  // B damaged
    tree.write("CRC.DAT", records[0] + records[1] + records[2]);
    batch::quick_check_all_files(test_support::program());
    const std::vector<std::string> lines = work_lines(end_message_wait());
    EXPECT_EQ(lines[0], "CRC1 ERROR:      C:\\T\\A.TXT");
    EXPECT_EQ(lines[3], "CRC ENTRY ERROR: C:\\T\\B.TXT");
    // One bell for A's failure, one after the entry error, one for the end message... three.
    EXPECT_EQ(s.bells(), 1 + 1 + 3);
    session s2;
    s2.prepare_program_screen();
    s2.console.on_idle_wait([] { return ' '; });
    platform::inject_fault(fault_op::read, 5, fault_target::data_file);
    batch::quick_check_all_files(test_support::program());
    EXPECT_EQ(s2.waits()[0].bells, 1);  // the bell before "Error reading CRC file."
}

namespace {

// Whether a writer could take the data file's lock now: no run of this
// process holds it.
bool writer_could_lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The program run from the command line on the tree's data file, as another
// user's A while this one reads a pause: its exit status.
int record_from_outside(const fixture_tree& tree, const std::string& dos_path,
                        const char* command_option = "--add-file") {
    const std::string command = "cd '" + tree.root() + "' && SUMWATCH_DRIVE_C='" + tree.root() +
                                "' ASAN_OPTIONS=detect_leaks=0 " SUMWATCH_BINARY " --wait 2 " +
                                command_option + " '" + dos_path + "' >/dev/null 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

// T and Q let the data file's lock go at every failure pause and take it
// again after: another copy records a file meanwhile. A file that only grew
// (or whose records changed) is read again from where the run stood, so
// every line is true of the file as it is; one that is no longer the run's
// ends the run with a line that says so.
TEST_F(recorded_tree, TAndQLetTheLockGoAtEachFailurePauseAndGoOnTrueToTheFile) {
    struct pause_case {
        const char* what;
        void (*at_pause)(fixture_tree& tree);
        std::vector<std::string> lines;       // after A's two
        const char* gone_at_start = nullptr;  // beside A
    };
    const pause_case cases[] = {
        {"B, gone when the run began, is put back",
         [](fixture_tree& tree) {
             // Under a name only the directory's listing after the pause can
             // match: what the run saw before it is not trusted after it.
             tree.write("T/b.txt", std::string(700, 'B'));
             tree.set_time("T/b.txt", 2024, 5, 10, 12, 0, 0);
         },
         {"PASSED:          C:\\T\\B.TXT", "PASSED:          C:\\T\\C.TXT"},
         "T/B.TXT"},
        {"another copy records a file",
         [](fixture_tree& tree) { EXPECT_EQ(record_from_outside(tree, "C:\\T\\NEW.TXT"), 0); },
         {"PASSED:          C:\\T\\B.TXT", "PASSED:          C:\\T\\C.TXT",
          "PASSED:          C:\\T\\NEW.TXT"}},
        {"another copy deletes B's record",
         [](fixture_tree& tree) {
             EXPECT_EQ(record_from_outside(tree, "C:\\T\\B.TXT", "--delete"), 0);
         },
         {"PASSED:          C:\\T\\C.TXT"}},
        {"nothing is written",
         [](fixture_tree&) {},
         {"PASSED:          C:\\T\\B.TXT", "PASSED:          C:\\T\\C.TXT"}},
        {"B is changed and recorded again",
         [](fixture_tree& tree) {
             tree.write("T/B.TXT", "b changed");
             EXPECT_EQ(record_from_outside(tree, "C:\\T\\B.TXT"), 0);
         },
         {"PASSED:          C:\\T\\B.TXT", "PASSED:          C:\\T\\C.TXT"}},
        {"the data file is replaced",
         [](fixture_tree& tree) {
             const std::string copy = tree.host("CRC.NEW");
             const std::string records = tree.read("CRC.DAT");
             FILE* f = std::fopen(copy.c_str(), "wb");
             ASSERT_NE(f, nullptr);
             std::fwrite(records.data(), 1, records.size(), f);
             std::fclose(f);
             ::chmod(copy.c_str(), 0600);
             ASSERT_EQ(::rename(copy.c_str(), tree.host("CRC.DAT").c_str()), 0);
         },
         {"CRC FILE CHANGED:replaced or removed during a wait; the run stops here"}},
        {"the data file is cut short",
         [](fixture_tree& tree) { ASSERT_EQ(::truncate(tree.host("CRC.DAT").c_str(), 0), 0); },
         {"CRC FILE CHANGED:cut short during a wait; the run stops here"}},
    };
    const std::string recorded = data();
    for (const int workers : {1, 4}) {
        for (const bool quick : {false, true}) {
            for (const pause_case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (quick ? ", Q" : ", T") + ", " +
                             std::to_string(workers) + " workers");
                tree.write("CRC.DAT", recorded);
                ::chmod(tree.host("CRC.DAT").c_str(), 0600);
                ::unlink(tree.host("CRC.SUM").c_str());
                tree.write("T/NEW.TXT", "new");
                ::unlink(tree.host("T/A.TXT").c_str());  // A fails: the run pauses
                if (c.gone_at_start != nullptr) ::unlink(tree.host(c.gone_at_start).c_str());
                session run;
                run.prepare_program_screen();
                platform::set_read_ahead_workers(workers);
                int pauses = 0, locked_waits = 0;
                run.console.on_idle_wait([&] {
                    if (!writer_could_lock(tree.host("CRC.DAT"))) ++locked_waits;
                    if (pauses++ == 0) c.at_pause(tree);
                    return ' ';
                });
                if (quick) {
                    batch::quick_check_all_files(test_support::program());
                } else {
                    batch::test_all_files(test_support::program());
                }
                platform::set_read_ahead_workers(0);
                EXPECT_EQ(locked_waits, 0);
                std::vector<std::string> expected = {"DOS OPEN ERROR:  C:\\T\\A.TXT",
                                                     "FAILED:          C:\\T\\A.TXT"};
                expected.insert(expected.end(), c.lines.begin(), c.lines.end());
                ASSERT_GE(run.waits().size(), 2u);
                EXPECT_EQ(work_lines(run.waits()[run.waits().size() - 2].cells), expected);
                ::unlink(tree.host("T/b.txt").c_str());
                for (const char* name : {"A", "B"}) {
                    tree.write(std::string("T/") + name + ".TXT", std::string(700, name[0]));
                    tree.set_time(std::string("T/") + name + ".TXT", 2024, 5, 10, 12, 0, 0);
                }
            }
        }
    }
}

// V lets the lock go at each page wait, and lists what the file holds after it.
TEST_F(batch_test, ViewListLetsTheLockGoAtEachPageWait) {
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += sound_record("C:\\F" + std::to_string(100 + i));
    tree.write("CRC.DAT", bytes);
    ::chmod(tree.host("CRC.DAT").c_str(), 0600);
    tree.write("NEW.TXT", "new");
    int waits = 0, locked_waits = 0;
    s.console.on_idle_wait([&] {
        if (!writer_could_lock(tree.host("CRC.DAT"))) ++locked_waits;
        if (waits++ == 0) {
            EXPECT_EQ(record_from_outside(tree, "C:\\NEW.TXT"), 0);
        }
        return ' ';
    });
    EXPECT_EQ(batch::view_file_list(test_support::program()), 0);
    ASSERT_EQ(s.waits().size(), 3u);  // two pages, then the end
    EXPECT_EQ(locked_waits, 0);
    // The name that waited is read again after the wait and heads the page.
    const std::vector<std::string> second_page = work_lines(s.waits()[1].cells);
    ASSERT_EQ(second_page.size(), 22u);
    EXPECT_EQ(second_page.front(), "C:\\F122");
    const std::vector<std::string> last_page = work_lines(s.waits()[2].cells);
    ASSERT_EQ(last_page.size(), 7u);
    EXPECT_EQ(last_page[5], "C:\\F149");
    EXPECT_EQ(last_page[6], "C:\\NEW.TXT");

    // A data file cut short during the wait ends the list, which says so.
    session cut;
    cut.prepare_program_screen();
    cut.console.on_idle_wait([&] {
        if (cut.console.waits() == 1) {
            EXPECT_EQ(::truncate(tree.host("CRC.DAT").c_str(), 117), 0);
        }
        return ' ';
    });
    EXPECT_EQ(batch::view_file_list(test_support::program()), 0);
    ASSERT_EQ(cut.waits().size(), 2u);
    EXPECT_EQ(work_lines(cut.waits()[1].cells),
              strings({"CRC FILE CHANGED:cut short during a wait; the run stops here"}));
}

TEST_F(batch_test, ViewListPagesTwentyTwoNames) {
    std::string bytes;
    for (int i = 0; i < 23; ++i) bytes += sound_record("C:\\F" + std::to_string(100 + i));
    std::string deleted = sound_record("C:\\GONE");
    deleted[0] = 'N';
    std::string damaged = sound_record("C:\\MY FILES\\DAMAGED.TXT");
    damaged[90] = '1';
    tree.write("CRC.DAT", deleted + damaged + bytes.substr(0, 21 * 117));
    answer_waits();
    EXPECT_EQ(batch::view_file_list(test_support::program()), 0);
    ASSERT_EQ(s.waits().size(), 1u);  // exactly 22 names: only the final wait
    const std::vector<std::string> page = work_lines(s.waits()[0].cells);
    ASSERT_EQ(page.size(), 22u);
    EXPECT_EQ(page[0], "C:\\MY FILES\\DAMAGED.TXT");
    EXPECT_EQ(page[21], "C:\\F120");
    session s2;
    s2.prepare_program_screen();
    s2.console.on_idle_wait([] { return ' '; });
    tree.write("CRC.DAT", bytes);
    batch::view_file_list(test_support::program());
    ASSERT_EQ(s2.waits().size(), 2u);
    EXPECT_EQ(work_lines(s2.waits()[1].cells), strings({"C:\\F122"}));
    session s3;
    s3.prepare_program_screen();
    tree.write("CRC.DAT", bytes + bytes);
    s3.keys({key_escape, ' '});
    batch::view_file_list(test_support::program());
    ASSERT_EQ(s3.waits().size(), 2u);
    EXPECT_EQ(work_lines(s3.waits()[1].cells), strings({"C:\\F122"}));  // written, then it stops
}

TEST_F(batch_test, ALinkToAFileTheUserMayNotLookAtGetsAnErrorLineNotSilence) {
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    const bool as_root = geteuid() == 0;
    tree.write("A.TXT", "a");
    tree.write("Z.TXT", "z");
    tree.mkdir("secret");
    tree.write("secret/F.TXT", "f");
    ASSERT_EQ(symlink("secret/F.TXT", tree.host("LINK.TXT").c_str()), 0);
    // Links that lead nowhere are recorded by their text; the one that may
    // lead to a file this user cannot look at is an error.
    ASSERT_EQ(symlink("NONE.TXT", tree.host("BROKEN.TXT").c_str()), 0);
    ASSERT_EQ(symlink("LOOP.TXT", tree.host("LOOP.TXT").c_str()), 0);
    ASSERT_EQ(symlink("A.TXT/X", tree.host("NOTDIR.TXT").c_str()), 0);
    chmod(tree.host("secret").c_str(), as_root ? 0700 : 0000);
    chmod(tree.root().c_str(), 0777);
    const std::string seen = test_support::run_as(user, [this] {
        answer_waits();
        std::string out;
        for (void (*command)(batch::program_state&) :
             {batch::add_files_recursive, batch::add_files_in_directory, batch::list_new_files}) {
            s.type("C:\\*.TXT", {key_enter});
            command(test_support::program());
            for (const std::string& line : work_lines(s.waits().back().cells)) out += line + "|";
            out += "\n";
        }
        return out;
    });
    EXPECT_EQ(seen,
              "ADDING:   C:\\A.TXT|ADDING:   C:\\BROKEN.TXT|ERROR:    C:\\LINK.TXT|"
              "ADDING:   C:\\LOOP.TXT|ADDING:   C:\\NOTDIR.TXT|ADDING:   C:\\Z.TXT|NO READ:  "
              "C:\\SECRET\\|\n"
              "UPDATED: C:\\A.TXT|UPDATED: C:\\BROKEN.TXT|ERROR:   C:\\LINK.TXT|"
              "UPDATED: C:\\LOOP.TXT|UPDATED: C:\\NOTDIR.TXT|UPDATED: C:\\Z.TXT|\n"
              "ERROR:    C:\\LINK.TXT|NO READ:  C:\\SECRET\\|\n");
    EXPECT_EQ(live_names(data()), strings({"C:\\A.TXT", "C:\\BROKEN.TXT", "C:\\LOOP.TXT",
                                           "C:\\NOTDIR.TXT", "C:\\Z.TXT"}));
}

TEST_F(batch_test, ADirectoryTheUserCannotReadIsNamedAndTheWalkGoesOn) {
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    const bool as_root = geteuid() == 0;
    for (const char* dir : {"A", "B", "C", "D", "E"}) {
        tree.mkdir(dir);
        tree.write(std::string(dir) + "/X.TXT", "x");
    }
    // B cannot be listed; D can be listed but its entries not looked at.
    chmod(tree.host("B").c_str(), as_root ? 0700 : 0000);
    chmod(tree.host("D").c_str(), as_root ? 0704 : 0400);
    chmod(tree.root().c_str(), 0777);
    const std::string seen = test_support::run_as(user, [this] {
        s.type("C:\\*.TXT", {key_enter});
        answer_waits();
        batch::add_files_recursive(test_support::program());
        std::string out =
            std::to_string(s.bells()) + " " + std::to_string(waits_after_dialog(s, "C:\\*.TXT"));
        for (const std::string& line : work_lines(s.waits().back().cells)) out += "|" + line;
        return out;
    });
    EXPECT_EQ(seen,
              "2 1|ADDING:   C:\\A\\X.TXT|NO READ:  C:\\B\\|ADDING:   C:\\C\\X.TXT"
              "|NO READ:  C:\\D\\|ADDING:   C:\\E\\X.TXT");
    EXPECT_EQ(live_names(data()), strings({"C:\\A\\X.TXT", "C:\\C\\X.TXT", "C:\\E\\X.TXT"}));
}

namespace {

// Every line M writes, read from the text buffer at the poll that follows it.
struct line_recorder {
    std::vector<std::string> lines;
    void attach(session& s) {
        s.console.on_poll([this](long) {
            const platform::cell* cells = platform::video_memory(platform::colour_segment);
            cells_copy.fill(0);
            std::copy(cells, cells + platform::screen_cells, cells_copy.begin());
            const std::vector<std::string> shown = work_lines(cells_copy);
            // Until the work window opens, the rows hold the dialog's frame.
            const bool work_line =
                !shown.empty() && shown.back()[0] >= 'A' && shown.back()[0] <= 'Z';
            if (!work_line) seen_rows = 0;
            if (!work_line || shown.size() < seen_rows) return;
            if (shown.size() == seen_rows && seen_rows < batch::work_rows) return;
            if (!lines.empty() && shown.back() == lines.back()) return;
            seen_rows = shown.size();
            lines.push_back(shown.back());
        });
    }
    test_support::cells cells_copy{};
    std::size_t seen_rows = 0;
};

std::string dos_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The record name of the file `relative` below `root` (drive C:): each step
// upper-cased, or its exact host name where an entry of its directory
// shares it ignoring case.
std::string record_name_of(const std::filesystem::path& root,
                           const std::filesystem::path& relative) {
    std::string name = "C:";
    std::filesystem::path directory = root;
    for (const std::filesystem::path& part : relative) {
        int same = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            same += dos_upper(entry.path().filename().string()) == dos_upper(part.string());
        name +=
            "\\" + (same > 1 ? platform::exact_step_of(part.string()) : dos_upper(part.string()));
        directory /= part;
    }
    return name;
}

}  // namespace

TEST_F(batch_test, MOverARealTreeWithCasePairsEndsWithEveryFileRecorded) {
    // pod and Pod side by side (as /usr/share/perl holds them) once looped M
    // for ever; twins of files and of directories at several depths.
    namespace fs = std::filesystem;
    const char* directories[] = {"PERL",          "PERL/pod",         "PERL/Pod",
                                 "PERL/pod/sub",  "PERL/Pod/sub",     "PERL/lib",
                                 "PERL/lib/Pod",  "PERL/lib/pod",     "PERL/lib/Pod/Simple",
                                 "PERL/lib/TEXT", "PERL/lib/Pod/Text"};
    for (const char* directory : directories) {
        tree.mkdir(directory);
        for (const char* file : {"a.pm", "A.pm", "perlfunc.pod", "Usage.pm", "README"})
            tree.write(std::string(directory) + "/" + file, directory);
    }
    const fs::path real = tree.host("PERL");
    setenv("SUMWATCH_DRIVE_D", tree.root().c_str(), 1);
    platform::reload_drive_map();
    test_support::use_data_file("D:\\CRC.DAT");
    line_recorder recorder;
    recorder.attach(s);
    s.type("C:\\PERL\\*.*", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    s.console.on_poll(nullptr);
    EXPECT_EQ(s.messages(), std::vector<std::string>{});
    const std::vector<std::string> recorded = live_names(data());
    std::set<std::string> passed_over;
    for (const std::string& line : recorder.lines) {
        if (line.rfind("ADDING:   ", 0) == 0) continue;
        std::string path = dos_upper(line.substr(10));
        if (path.back() == '\\') path.pop_back();
        passed_over.insert(path);
    }
    EXPECT_EQ(waits_after_dialog(s, "C:\\PERL\\*.*"), 1u);  // no pause
    const std::set<std::string> recorded_set(recorded.begin(), recorded.end());
    // Every file the walk can see is recorded, twins by their host names.
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(real); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        if (name[0] == '.' || it->is_symlink()) {
            if (it->is_directory()) it.disable_recursion_pending();
            if (name[0] == '.' || !fs::is_regular_file(it->path())) continue;
        }
        if (!it->is_regular_file()) continue;
        ++files;
        // A twin's step is its exact host name.
        const std::string dos = record_name_of(tree.root(), fs::relative(it->path(), tree.root()));
        EXPECT_EQ(recorded_set.count(dos), 1u) << dos;
    }
    EXPECT_EQ(files, std::size(directories) * 5);
    EXPECT_EQ(recorded.size(), files);
    EXPECT_TRUE(passed_over.empty());
    // T passes every file that M recorded.
    batch::test_all_files(test_support::program());
    EXPECT_EQ(summary(last_wait())[0],
              "Files Checked    : " + std::string(5 - std::to_string(recorded.size()).size(), ' ') +
                  std::to_string(recorded.size()));
    EXPECT_EQ(summary(last_wait())[2], "Files NOT Passed :     0");
    unsetenv("SUMWATCH_DRIVE_D");
}

namespace {

// What a run shows at each key wait and each poll, and its bells, as text:
// two runs that show the same give the same text.
std::string transcript_of(void (*run)(batch::program_state&), const char* mask, int workers,
                          const char* data_file = "C:\\CRC.DAT") {
    session s;
    test_support::use_data_file(data_file);
    s.prepare_program_screen();
    platform::set_read_ahead_workers(workers);
    platform::set_read_ahead_split_size(4096);
    std::vector<test_support::cells> screens;
    s.console.on_poll([&screens](long) {
        test_support::cells now{};
        const platform::cell* shown = platform::video_memory(platform::colour_segment);
        std::copy(shown, shown + platform::screen_cells, now.begin());
        if (screens.empty() || screens.back() != now) screens.push_back(now);
    });
    if (mask != nullptr) s.type(mask, {key_enter});
    s.console.on_idle_wait([] { return ' '; });
    run(test_support::program());
    s.console.on_poll(nullptr);
    std::string out;
    auto add = [&out](const test_support::cells& c) {
        for (int r = 1; r <= 25; ++r) out += row_text(c, r, 1, 80) + "\n";
    };
    for (const test_support::cells& c : screens) add(c);
    for (const platform::screen_snapshot& w : s.waits()) {
        out += "wait, bells " + std::to_string(w.bells) + "\n";
        add(w.cells);
    }
    return out + "bells " + std::to_string(s.bells()) + "\n";
}

// Two transcripts are the same; else the first line where they part.
void expect_same_transcript(const std::string& in_turn, const std::string& ahead) {
    if (in_turn == ahead) return;
    std::size_t at = 0, line = 1;
    while (at < in_turn.size() && at < ahead.size() && in_turn[at] == ahead[at]) {
        if (in_turn[at] == '\n') ++line;
        ++at;
    }
    const auto line_at = [](const std::string& t, std::size_t i) {
        const std::size_t from = t.rfind('\n', i == 0 ? 0 : i - 1);
        const std::size_t start = from == std::string::npos ? 0 : from + 1;
        return t.substr(start, t.find('\n', start) - start);
    };
    ADD_FAILURE() << "the transcripts part at line " << line
                  << ":\n  in turn: " << line_at(in_turn, at)
                  << "\n  ahead:   " << line_at(ahead, at);
}

}  // namespace

TEST_F(batch_test, MeasuringAheadOnWorkersShowsExactlyWhatMeasuringInTurnShows) {
    // Random trees of changed, missing, grown, unreadable and unchanged
    // files, and damaged records: T and Q with eight workers (each larger
    // file read in parts) against one, snapshot by snapshot, bell by bell.
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        fixture_tree t;
        test_support::use_data_file("C:\\CRC.DAT");
        const int files = 20 + static_cast<int>(rng() % 40);
        for (int i = 0; i < files; ++i) {
            const std::string name = "F" + std::to_string(i) + ".DAT";
            // Some larger than a worker's read, to be read in parts.
            const std::size_t size = i % 9 == 0 ? 300000 + rng() % 5000 : 1 + rng() % 3000;
            std::string contents(size, static_cast<char>('a' + i % 26));
            for (std::size_t k = 0; k < size; k += 97) contents[k] = static_cast<char>(rng());
            t.write(name, contents);
            t.set_time(name, 2020, 1, 1 + i % 28, 0, 0, 0);
        }
        {
            session quiet;
            quiet.console.on_idle_wait([] { return ' '; });
            quiet.type("C:\\*.DAT", {key_enter});
            batch::add_files_in_directory(test_support::program());
        }
        for (int i = 0; i < files; ++i) {
            const std::string name = "F" + std::to_string(i) + ".DAT";
            switch (rng() % 7) {
                case 0:
                    t.write(name, "changed");
                    t.set_time(name, 2020, 1, 1 + i % 28, 0, 0, 0);
                    break;
                case 1:
                    unlink(t.host(name).c_str());
                    break;
                case 2:
                    t.write(name, t.read(name) + "grown");
                    break;
                case 3:
                    unlink(t.host(name).c_str());
                    mkfifo(t.host(name).c_str(), 0644);  // no longer a file to read
                    break;
                default:
                    break;
            }
        }
        std::string bytes = t.read("CRC.DAT");
        if (bytes.size() > 300) bytes[117 * (rng() % (bytes.size() / 117)) + 90] ^= 1;  // damaged
        t.write("CRC.DAT", bytes);
        for (void (*command)(batch::program_state&) :
             {+[](batch::program_state& program) { batch::test_all_files(program); },
              +[](batch::program_state& program) { batch::quick_check_all_files(program); }}) {
            const std::string in_turn = transcript_of(command, nullptr, 1);
            const std::string ahead = transcript_of(command, nullptr, 8);
            EXPECT_NE(in_turn.find("FAILED:"), std::string::npos);
            expect_same_transcript(in_turn, ahead);
            EXPECT_EQ(t.read("CRC.DAT"), bytes);
        }
    }
}

namespace {

// A data file's lines, with the date, time and CRC4 of the records of the
// data file and its companion blanked: each is measured at its turn, but its
// time is that of its last write, a moment that differs from run to run.
std::vector<std::string> lines_of(const std::string& data) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at + crcfile::record_length <= data.size();
         at += crcfile::record_length) {
        std::string line = data.substr(at, crcfile::record_length);
        if (line.rfind("YC:\\D1\\ZZ.DAT ", 0) == 0 || line.rfind("YC:\\D1\\ZZ.SUM ", 0) == 0) {
            for (const crcfile::record_span span :
                 {crcfile::date_span, crcfile::time_span, crcfile::crc4_span})
                line.replace(span.offset, span.length, span.length, '-');
        }
        // The companion holds the change times of what was recorded, the
        // data file's own among them: its content differs from run to run too.
        if (line.rfind("YC:\\D1\\ZZ.SUM ", 0) == 0) {
            for (const crcfile::record_span span : {crcfile::crc1_span, crcfile::crc2_span})
                line.replace(span.offset, span.length, span.length, '-');
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(batch_test, FreeSlotsCostTestWithWorkersNoMoreThanTestInTurn) {
    // A data file of 200,000 deleted records between two live ones: T with
    // fifteen workers makes the reads that T in turn makes, and wakes its
    // workers for the two files only, never for the free slots between.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    tree.write("A0", "a");
    tree.write("A1", "b");
    std::string bytes = sound_record("C:\\A0");
    std::string deleted = sound_record("C:\\GONE");
    deleted[0] = 'N';
    bytes.reserve(202 * 117 * 1000);
    for (int i = 0; i < 200000; ++i) bytes += deleted;
    bytes += sound_record("C:\\A1");
    tree.write("CRC.DAT", bytes);
    const test_support::counted_run in_turn =
        test_support::count_syscalls(tree.root(), "SUMWATCH_WORKERS=1", "--test");
    const test_support::counted_run ahead =
        test_support::count_syscalls(tree.root(), "SUMWATCH_WORKERS=15", "--test");
    EXPECT_EQ(in_turn.status, 1);  // both records fail: their lines are made up
    EXPECT_EQ(ahead.status, 1);
    // Only the reads of the data file: the run's other reads (the looks at
    // the keyboard while it waits for a worker) follow how long it waits.
    const auto data_file_reads = [this](const char* workers) {
        const test_support::counted_run run = test_support::count_syscalls(
            tree.root(), workers, "--test", "-e trace=read,pread64 -P " + tree.host("CRC.DAT"));
        return run.of("read") + run.of("pread64");
    };
    const long reads_in_turn = data_file_reads("SUMWATCH_WORKERS=1");
    EXPECT_GT(reads_in_turn, 23400000 / (117 * 560));
    EXPECT_LE(data_file_reads("SUMWATCH_WORKERS=15"), reads_in_turn);
    // Starting and ending fifteen threads costs some; one wake for each of
    // the 6,600 batches of free slots cost thousands more.
    EXPECT_LT(ahead.of("futex"), 300) << ahead.of("futex");
    EXPECT_EQ(data_file_records(tree, "CRC.DAT"), bytes);
}

TEST_F(batch_test, EachRecordCostsOneOpenAndOneLookAtItsFileWhateverTheWorkers) {
    // 400 files in 20 directories two levels deep (T and Q once cost 2.75
    // openat, 6 newfstatat and 0.6 prlimit64 a record: the file reached by
    // O_PATH and opened again through /proc, every directory looked at once
    // a second at least). A record costs one openat of its file and one look
    // at it; a directory one open, its listing, and a few looks shared by the
    // workers, whichever of them meets it first.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    constexpr int dirs = 20, per_dir = 20, files = dirs * per_dir;
    for (int d = 0; d < dirs; ++d) {
        const std::string top = "W/T" + std::to_string(d / 5);
        const std::string dir = top + "/D" + std::to_string(d);
        if (d == 0) tree.mkdir("W");
        if (d % 5 == 0) tree.mkdir(top);
        tree.mkdir(dir);
        for (int f = 0; f < per_dir; ++f)
            tree.write(dir + "/F" + std::to_string(f), "file " + std::to_string(d * per_dir + f));
    }
    const test_support::counted_run added =
        test_support::count_syscalls(tree.root(), "", "--add 'C:\\W\\*.*' 'C:\\CRC.DAT'");
    ASSERT_EQ(added.status, 0);
    ASSERT_EQ(live_names(data()).size(), static_cast<std::size_t>(files));
    struct count_case {
        const char* what;
        const char* environment;
        const char* arguments;
        bool looks_counted;  // M looks at each entry from its directory as it walks, too
    };
    const count_case cases[] = {
        {"T in turn", "SUMWATCH_WORKERS=1", "--test 'C:\\CRC.DAT'", true},
        {"T, 15 workers", "SUMWATCH_WORKERS=15", "--test 'C:\\CRC.DAT'", true},
        {"Q, 15 workers", "SUMWATCH_WORKERS=15", "--quick 'C:\\CRC.DAT'", true},
        {"M again, 15 workers", "SUMWATCH_WORKERS=15", "--add 'C:\\W\\*.*' 'C:\\CRC.DAT'", false},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::counted_run run =
            test_support::count_syscalls(tree.root(), c.environment, c.arguments);
        EXPECT_EQ(run.status, 0);
        // The start (the program, the libraries, the data file, its
        // companion and the companion's extension file, the configuration of
        // libcrypto) costs about 60 opens and 50 looks; each directory,
        // reached by any of the workers beside the others, at most 8 of
        // each. (The extension file is opened for each 128 records read, 4
        // looks an open, so that a run holds no descriptor more for it.)
        const long opens = run.of("openat") + run.of("open");
        const long looks = run.of("newfstatat") + run.of("stat") + run.of("fstat");
        EXPECT_LE(opens, files + 8 * (dirs + 5) + 110) << opens;
        if (c.looks_counted) {
            EXPECT_LE(looks, files + 8 * (dirs + 5) + 110) << looks;
        }
        // The open-file limit is read at a run's start, not at each directory.
        EXPECT_LE(run.of("prlimit64") + run.of("getrlimit"), 12) << run.of("prlimit64");
        std::printf("[ calls   ] %s: %.2f openat, %.2f newfstatat a record, %ld prlimit64 in all\n",
                    c.what, static_cast<double>(opens) / files, static_cast<double>(looks) / files,
                    run.of("prlimit64"));
    }
}

TEST_F(batch_test, ARecordOfAMissingFileCostsOneOpen) {
    // 200 records whose files are gone: each cost T six listings of their
    // directory, a new reach of it from / and a read of the open-file
    // limit (its caches all forgotten to look again), and the companion
    // was closed and opened again around a pause that does not wait.
    if (!test_support::strace_available()) GTEST_SKIP() << "no strace";
    constexpr int files = 200;
    tree.mkdir("G");
    for (int i = 0; i < files; ++i) tree.write("G/F" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(
        test_support::count_syscalls(tree.root(), "", "--add 'C:\\G\\*.*' 'C:\\CRC.DAT'").status,
        0);
    for (int i = 0; i < files; ++i) ::unlink(tree.host("G/F" + std::to_string(i)).c_str());
    for (const char* workers : {"SUMWATCH_WORKERS=1", "SUMWATCH_WORKERS=15"}) {
        SCOPED_TRACE(workers);
        const test_support::counted_run run =
            test_support::count_syscalls(tree.root(), workers, "--test 'C:\\CRC.DAT'");
        EXPECT_EQ(run.status, 1);
        EXPECT_LE(run.of("getdents64"), 20) << run.of("getdents64");
        // One try on a worker, and one in its turn that tells the error.
        EXPECT_LE(run.of("openat") + run.of("open"), 2 * files + 100) << run.of("openat");
        EXPECT_LE(run.of("prlimit64"), 12) << run.of("prlimit64");
        EXPECT_LE(run.of("flock"), 12) << run.of("flock");
    }
}

TEST_F(batch_test, AddingWithWorkersShowsAndRecordsExactlyWhatAddingInTurnDoes) {
    // Random trees of new, recorded, changed and larger files (read in
    // parts), twins, a FIFO, a dangling link, a directory too deep to record
    // and the data file itself: M and N with eight workers against one,
    // line by line, snapshot by snapshot, bell by bell and byte by byte.
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fixture_tree t;
        // The data file is walked after many files are recorded.
        const char* data_file = "C:\\D1\\ZZ.DAT";
        const char* dirs[] = {"D0", "D0/S", "D1", "D1/S/T"};
        for (const char* d : {"D0", "D0/S", "D1", "D1/S", "D1/S/T"}) t.mkdir(d);
        std::vector<std::string> names;
        const int files = 30 + static_cast<int>(rng() % 30);
        for (int i = 0; i < files; ++i) {
            const std::string name = (i % 5 == 0 ? std::string() : std::string(dirs[i % 4]) + "/") +
                                     "f" + std::to_string(i) + (i % 4 == 0 ? "" : ".dat");
            const std::size_t size = i % 7 == 0 ? 300000 + rng() % 5000 : rng() % 3000;
            std::string contents(size, static_cast<char>('a' + i % 26));
            for (std::size_t k = 0; k < size; k += 89) contents[k] = static_cast<char>(rng());
            t.write(name, contents);
            t.set_time(name, 2021, 3, 1 + i % 28, 1, 2, 4);
            names.push_back(name);
        }
        for (const char* twin : {"D0/tw.dat", "D0/TW.DAT"}) t.write(twin, "twin");
        mkfifo(t.host("D0/pipe.dat").c_str(), 0644);
        symlink("nowhere", t.host("D1/gone.dat").c_str());
        const std::string deep = "D1/S/T/" + std::string(60, 'x');
        t.mkdir(deep);
        t.write(deep + "/far.dat", "far");
        {
            session quiet;
            test_support::use_data_file(data_file);
            quiet.console.on_idle_wait([] { return ' '; });
            quiet.type("C:\\D0\\*.*", {key_enter});
            batch::add_files_in_directory(test_support::program());
        }
        for (const std::string& name : names) {
            if (rng() % 4 != 0) continue;
            t.write(name, t.read(name) + "more");
            t.set_time(name, 2022, 5, 6, 7, 8, 10);
        }
        const std::string before = t.read("D1/ZZ.DAT");
        const std::string companion_before = t.read("D1/ZZ.SUM");
        const std::string extension_before = t.read("D1/ZZ.SXT");
        struct command_case {
            const char* mask;
            void (*run)(batch::program_state&);
        };
        for (const command_case c : {command_case{"C:\\*.*", batch::add_files_recursive},
                                     command_case{"C:\\D0\\*.*", batch::add_files_in_directory}}) {
            SCOPED_TRACE(c.mask);
            std::string seen[2];
            std::vector<std::string> data[2];
            const int workers[] = {1, 8};
            for (int w = 0; w < 2; ++w) {
                t.write("D1/ZZ.DAT", before);
                t.set_time("D1/ZZ.DAT", 2023, 1, 1, 0, 0, 0);
                t.write("D1/ZZ.SUM", companion_before);
                t.set_time("D1/ZZ.SUM", 2023, 1, 1, 0, 0, 0);
                t.write("D1/ZZ.SXT", extension_before);
                t.set_time("D1/ZZ.SXT", 2023, 1, 1, 0, 0, 0);
                seen[w] = transcript_of(c.run, c.mask, workers[w], data_file);
                data[w] = lines_of(t.read("D1/ZZ.DAT"));
                // The extension file, walked after the companion, holds the
                // companion's own entry, with the companion's change time
                // of that run: its record differs from run to run.
                std::erase_if(data[w], [](const std::string& line) {
                    return line.rfind("YC:\\D1\\ZZ.SXT ", 0) == 0;
                });
            }
            EXPECT_GT(std::count(seen[0].begin(), seen[0].end(), '\n'), 10 * 25);  // screens
            EXPECT_NE(seen[0].find("C:\\D0\\|74772E646174"), std::string::npos);   // a twin
            expect_same_transcript(seen[0], seen[1]);
            EXPECT_EQ(data[0], data[1]);
            const std::string recorded = t.read("D1/ZZ.DAT");
            EXPECT_NE(recorded.find("YC:\\D0\\F28 "), std::string::npos);  // read in parts
            if (c.run == batch::add_files_recursive) {
                EXPECT_NE(recorded.find("YC:\\D1\\ZZ.DAT "), std::string::npos);
            }
        }
    }
}

TEST_F(batch_test, ABatchReadsBackWhatItHoldsAsAScanDoesAndMeasuresItsDataFileWhole) {
    // M over recorded, changed, deleted and new files, a long name among
    // them, with the data file walked after twenty files: the index and a
    // plain scan (which reads the records the batch holds back through the
    // data file's handle) give the same data file and companion, whether a
    // durable point comes after every file or only at the end; the data
    // file's own record holds the length it had when it was measured.
    tree.mkdir("D");
    const std::string long_dir = std::string(70, 'L');
    tree.mkdir(long_dir);
    tree.write(long_dir + "/" + std::string(70, 'M') + ".TXT", "long");
    for (int i = 0; i < 40; ++i) tree.write("D/F" + std::to_string(100 + i) + ".TXT", "f");
    {
        session quiet;
        test_support::use_data_file("C:\\D\\F119.TZZ");
        quiet.console.on_idle_wait([] { return ' '; });
        quiet.type("C:\\D\\F10*.*", {key_enter});
        batch::add_files_recursive(test_support::program());
    }
    std::string recorded = data_file_records(tree, "D/F119.TZZ");
    ASSERT_EQ(recorded.size(), 10u * 117);
    recorded[117 * 3] = 'N';  // a free slot ahead of later records
    for (int i = 0; i < 10; i += 2) tree.write("D/F" + std::to_string(100 + i) + ".TXT", "changed");
    const std::string companion = tree.read("D/F119.SUM");
    struct run_case {
        const char* what;
        int interval;  // of the durable points: -1 only at the end, 0 after every file
        bool indexed;
        int workers;  // 1: each file measured, and its entry made, in its turn
    };
    const run_case cases[] = {
        {"indexed, one durable point", -1, true, 8},
        {"scanned, one durable point", -1, false, 8},
        {"indexed, a durable point a file", 0, true, 8},
        {"scanned, a durable point a file", 0, false, 8},
        {"in turn", -1, true, 1},
    };
    std::vector<std::string> results, entries;
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("D/F119.TZZ", recorded);
        tree.write("D/F119.SUM", companion);
        crcfile::forget_index();
        crcfile::record_index_enabled = c.indexed;
        platform::set_durable_interval(c.interval);
        platform::set_read_ahead_workers(c.workers);
        session quiet;
        test_support::use_data_file("C:\\D\\F119.TZZ");
        quiet.console.on_idle_wait([] { return ' '; });
        quiet.type("C:\\*.*", {key_enter});
        batch::add_files_recursive(test_support::program());
        crcfile::record_index_enabled = true;
        results.push_back(data_file_records(tree, "D/F119.TZZ"));
        entries.push_back(tree.read("D/F119.SUM"));
    }
    platform::set_durable_interval(100);
    platform::set_read_ahead_workers(0);
    // The data file's and companion's own records (and entries) hold their
    // times, which differ from run to run: all the others are alike.
    const auto others = [](std::string bytes, std::string entries) {
        for (std::size_t at = 0; at + 117 <= bytes.size(); at += 117) {
            if (bytes.compare(at + 1, 10, "C:\\D\\F119.") != 0) continue;
            bytes.replace(at, 117, 117, '-');
            const std::size_t entry =
                crcfile::companion_header_size + at / 117 * crcfile::entry_size;
            if (entry + crcfile::entry_size <= entries.size())
                entries.replace(entry, crcfile::entry_size, crcfile::entry_size, '-');
        }
        return bytes + entries;
    };
    const std::vector<std::string> names = live_names(results[0]);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // 40, the data file, its companion and extension file, the long name
    EXPECT_EQ(names.size(), 44u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(others(results[i], entries[i]) == others(results[0], entries[0]));
        // The data file's record, appended once it was measured: the length
        // it holds is where the record went, all the run had written before.
        const std::size_t at = results[i].find("YC:\\D\\F119.TZZ ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(std::stoul(results[i].substr(at + 86, 9)), at);
    }
}

TEST_F(batch_test, EscapeWithWorkersAheadDropsTheirWorkAndLeavesNoFileOpen) {
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    for (int i = 0; i < 40; ++i)
        tree.write("F" + std::to_string(i) + ".BIN", std::string(300000, 'x'));
    {
        session quiet;
        test_support::use_data_file("C:\\CRC.DAT");
        quiet.console.on_idle_wait([] { return ' '; });
        quiet.type("C:\\*.BIN", {key_enter});
        batch::add_files_in_directory(test_support::program());
    }
    const std::string recorded = tree.read("CRC.DAT");
    struct escape_case {
        const char* name;
        void (*run)(batch::program_state&);
        const char* mask;   // typed first, when the run asks for one
        std::size_t lines;  // on the screen when it ends
    };
    const escape_case cases[] = {
        {"T", +[](batch::program_state& program) { batch::test_all_files(program); }, nullptr, 2},
        {"M", batch::add_files_recursive, "C:\\*.BIN", 2},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("CRC.DAT", recorded);
        platform::forget_path_caches();
        const auto before = open_descriptors();
        session run;
        test_support::use_data_file("C:\\CRC.DAT");
        run.prepare_program_screen();
        platform::set_read_ahead_workers(8);
        platform::set_read_ahead_split_size(4096);  // each file in parts
        if (c.mask != nullptr) run.type(c.mask, {key_enter});
        run.console.on_idle_wait([] { return ' '; });
        escape_once_lines_shown(run, c.lines);
        c.run(test_support::program());
        run.console.on_poll(nullptr);
        platform::forget_path_caches();  // the directory handles it keeps
        EXPECT_EQ(open_descriptors(), before);
        const std::vector<std::string> shown =
            work_lines(run.waits()[run.waits().size() - (c.mask != nullptr ? 1 : 2)].cells);
        EXPECT_EQ(shown.size(), c.lines);
    }
    EXPECT_EQ(tree.read("CRC.DAT").size(), recorded.size());
}

TEST_F(batch_test, FilesTheUserCannotReadShowTheSameWithWorkersAheadAsInTurn) {
    // Another user (root reads everything): files it may not open, between
    // files it may, some read in parts; T, Q and M with eight workers and
    // with one.
    test_support::user_ids user;
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    for (int i = 0; i < 24; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        tree.write(name, std::string(i % 5 == 0 ? 200000 : 100 + i, static_cast<char>('a' + i)));
        tree.set_time(name, 2021, 6, 1 + i, 3, 4, 6);
    }
    {
        session quiet;
        test_support::use_data_file("C:\\CRC.DAT");
        quiet.console.on_idle_wait([] { return ' '; });
        quiet.type("C:\\*.BIN", {key_enter});
        batch::add_files_in_directory(test_support::program());
    }
    for (int i = 0; i < 24; i += 3) chmod(tree.host("F" + std::to_string(i) + ".BIN").c_str(), 0);
    chmod(tree.root().c_str(), 0777);
    const std::string recorded = data_file_records(tree, "CRC.DAT");
    struct command_case {
        const char* name;
        void (*run)(batch::program_state&);
        const char* mask;
    };
    const command_case cases[] = {
        {"T", +[](batch::program_state& program) { batch::test_all_files(program); }, nullptr},
        {"Q", +[](batch::program_state& program) { batch::quick_check_all_files(program); },
         nullptr},
        {"M", batch::add_files_recursive, "C:\\*.BIN"},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen[2];
        const int workers[] = {1, 8};
        for (int w = 0; w < 2; ++w) {
            tree.write("CRC.DAT", recorded);
            // That user's own: a data file others may write is never used.
            ASSERT_EQ(chown(tree.host("CRC.DAT").c_str(), user.uid, user.gid), 0);
            seen[w] = test_support::run_as(
                user, [&c, w, &workers] { return transcript_of(c.run, c.mask, workers[w]); });
        }
        ASSERT_FALSE(seen[0].empty());
        EXPECT_NE(seen[0].find("F3.BIN"), std::string::npos);
        expect_same_transcript(seen[0], seen[1]);
    }
}

// Root in a tree that another user can write: a directory swapped for a
// link, a file swapped for a link to a device or FIFO, and links in shared
// directories never take a run outside what it was asked to look at.

namespace {

// One run of M (or T) with a screen of its own, every key wait answered.
void run_alone(void (*command)(batch::program_state&), const char* mask, int workers) {
    session run;
    test_support::use_data_file("C:\\CRC.DAT");
    run.prepare_program_screen();
    platform::set_read_ahead_workers(workers);
    if (mask != nullptr) run.type(mask, {key_enter});
    run.console.on_idle_wait([] { return ' '; });
    command(test_support::program());
}

void run_tests(batch::program_state& program) {
    batch::test_all_files(program);
}

// Makes a path the user's, as if the user had made it (links included).
void give(const std::string& host, const test_support::user_ids& user) {
    ASSERT_EQ(lchown(host.c_str(), user.uid, user.gid), 0) << host;
}

// After a swapping loop: `first` as it was (not the link) and `second` the link.
void put_back(const std::string& first, const std::string& second) {
    struct stat info;
    if (lstat(first.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE), 0);
    }
}

}  // namespace

TEST_F(batch_test, RootsWalkNeverLeavesTheMaskWhileAUserSwapsADirectoryAndALink) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    chmod(tree.root().c_str(), 0755);
    tree.mkdir("SECRET");
    tree.write("SECRET/TOPSECRET.TXT", "the secret");
    chmod(tree.host("SECRET").c_str(), 0700);
    tree.mkdir("TREE");
    tree.mkdir("TREE/U");
    tree.mkdir("TREE/U/D");
    give(tree.host("TREE/U"), user);
    give(tree.host("TREE/U/D"), user);
    std::set<std::string> allowed;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "F" + std::to_string(10 + i) + ".TXT";
        tree.write("TREE/U/D/" + name, "file " + name);
        give(tree.host("TREE/U/D/" + name), user);
        allowed.insert("C:\\TREE\\U\\D\\" + name);
        allowed.insert("C:\\TREE\\U\\D.LINK\\" + name);  // the directory, while swapped
    }
    // The link itself, under either name, is recorded as the link it is, never followed.
    allowed.insert("C:\\TREE\\U\\D");
    allowed.insert("C:\\TREE\\U\\D.LINK");
    struct swap_case {
        const char* name;
        std::string target;  // of D.LINK
        int rounds;          // walks of M with the loop running
    };
    const swap_case cases[] = {
        {"a root-only directory", tree.host("SECRET"), 100},
        {"the root", "/", 60},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = tree.host("TREE/U/D.LINK");
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        give(link, user);
        tree.write("CRC.DAT", "");
        long exchanges = 0;
        {
            test_support::swapping_loop loop(user, tree.host("TREE/U"), "D", "D.LINK");
            ASSERT_TRUE(loop.running());
            for (int round = 0; round < c.rounds; ++round)
                run_alone(batch::add_files_recursive, "C:\\TREE\\U\\*.*", round % 2 == 0 ? 1 : 8);
            exchanges = loop.exchanges();
        }
        const std::vector<std::string> recorded = live_names(data());
        std::vector<std::string> outside;
        for (const std::string& name : recorded)
            if (allowed.count(name) == 0) outside.push_back(name);
        EXPECT_EQ(outside, std::vector<std::string>{});
        EXPECT_FALSE(recorded.empty());
        std::printf("[ swap    ] %s: %d walks, %ld exchanges, %zu names recorded, %zu outside\n",
                    c.name, c.rounds, exchanges, recorded.size(), outside.size());
        put_back(tree.host("TREE/U/D"), link);
    }
}

TEST_F(batch_test, NoDeviceOrFifoIsOpenedWhileAUserSwapsAFileAndALinkToOne) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    chmod(tree.root().c_str(), 0755);
    ASSERT_EQ(mkfifo(tree.host("FIFO").c_str(), 0666), 0);
    // A node of the null device of our own, so that no other program's
    // opens are counted.
    ASSERT_EQ(mknod(tree.host("NULLDEV").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    tree.mkdir("U");
    give(tree.host("U"), user);
    tree.write("U/F.TXT", "the user's file");
    give(tree.host("U/F.TXT"), user);
    record("C:\\U\\F.TXT");
    const std::string recorded = data();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* node : {"FIFO", "NULLDEV"})
        ASSERT_GE(inotify_add_watch(watch, tree.host(node).c_str(), IN_OPEN), 0);
    struct node_case {
        const char* name;
        const char* target;
    };
    const node_case cases[] = {{"a FIFO", "../FIFO"}, {"a device", "../NULLDEV"}};
    constexpr int rounds = 100;  // of T and of M each
    for (const node_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = tree.host("U/L");
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        give(link, user);
        long exchanges = 0;
        {
            test_support::swapping_loop loop(user, tree.host("U"), "F.TXT", "L");
            ASSERT_TRUE(loop.running());
            for (int round = 0; round < rounds; ++round) {
                const int workers = round % 2 == 0 ? 1 : 8;
                tree.write("CRC.DAT", recorded);
                run_alone(run_tests, nullptr, workers);
                run_alone(batch::add_files_recursive, "C:\\U\\*.*", workers);
            }
            exchanges = loop.exchanges();
        }
        const long opens = test_support::opens_seen(watch);
        EXPECT_EQ(opens, 0);
        std::printf("[ swap    ] %s: %d runs of T and %d of M, %ld exchanges, %ld opens\n", c.name,
                    rounds, rounds, exchanges, opens);
        put_back(tree.host("U/F.TXT"), link);
    }
    close(watch);
}

TEST_F(batch_test, ALinkInASharedDirectoryIsFollowedOnlyAsTheKernelsProtectedLinksRuleAllows) {
    test_support::user_ids user;
    if (geteuid() != 0 || !test_support::other_user(user)) GTEST_SKIP() << "needs root";
    chmod(tree.root().c_str(), 0755);
    tree.mkdir("TARGETS");
    tree.write("TARGETS/PIN.TXT", "12345678901");  // root's, for root only
    chmod(tree.host("TARGETS/PIN.TXT").c_str(), 0600);
    tree.write("TARGETS/MINE.TXT", "the user's");
    give(tree.host("TARGETS/MINE.TXT"), user);
    struct link_case {
        const char* dir;
        mode_t mode;     // of the directory the link is in
        bool dir_users;  // the directory is the user's (else root's)
        bool link_users;
        const char* target;
        const char* line;  // M's
    };
    const link_case cases[] = {
        {"P1", 01777, false, true, "PIN.TXT", "LINK:     C:\\P1\\L.TXT"},
        {"P2", 01777, false, true, "MINE.TXT", "ADDING:   C:\\P2\\L.TXT"},
        {"P3", 01777, false, false, "PIN.TXT", "ADDING:   C:\\P3\\L.TXT"},
        {"P4", 01777, false, false, "MINE.TXT", "ADDING:   C:\\P4\\L.TXT"},
        {"P5", 01777, true, true, "PIN.TXT", "ADDING:   C:\\P5\\L.TXT"},   // the user's own
        {"P6", 00777, false, true, "PIN.TXT", "ADDING:   C:\\P6\\L.TXT"},  // not sticky
        {"P7", 00755, true, true, "PIN.TXT", "ADDING:   C:\\P7\\L.TXT"},   // not shared
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.dir);
        tree.mkdir(c.dir);
        const std::string link = tree.host(std::string(c.dir) + "/L.TXT");
        ASSERT_EQ(symlink(tree.host(std::string("TARGETS/") + c.target).c_str(), link.c_str()), 0);
        if (c.link_users) give(link, user);
        if (c.dir_users) give(tree.host(c.dir), user);
        chmod(tree.host(c.dir).c_str(), c.mode);
        const std::string mask = std::string("C:\\") + c.dir + "\\*.*";
        session run;
        test_support::use_data_file("C:\\CRC.DAT");
        run.prepare_program_screen();
        run.type(mask, {key_enter});
        run.console.on_idle_wait([] { return ' '; });
        batch::add_files_recursive(test_support::program());
        EXPECT_EQ(work_lines(run.waits().back().cells), strings({c.line}));
        int handle = -1;
        const bool refused = std::strncmp(c.line, "LINK:", 5) == 0;
        const int opened = platform::dos_open_for_measuring(
            (std::string("C:\\") + c.dir + "\\L.TXT").c_str(), handle);
        EXPECT_EQ(opened, refused ? -1 : 0);
        if (refused) {
            EXPECT_EQ(platform::dos_errno, platform::dos_eacces);
        }
        if (opened == 0) platform::dos_close(handle);
    }
    {
        session run;  // N names it too
        test_support::use_data_file("C:\\CRC.DAT");
        run.prepare_program_screen();
        run.type("C:\\P1\\*.*", {key_enter});
        run.console.on_idle_wait([] { return ' '; });
        batch::add_files_in_directory(test_support::program());
        EXPECT_EQ(work_lines(run.waits().back().cells), strings({"LINK:    C:\\P1\\L.TXT"}));
    }
    const std::vector<std::string> recorded = live_names(data());
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "C:\\P1\\L.TXT"), 0);
    EXPECT_EQ(recorded.size(), 6u);
}

TEST_F(batch_test, ADirectorySwappedForAnotherBetweenItsListingAndItsEntryIsNamedNotWalked) {
    // T lists A and B; while the walk is in A, A is exchanged with Z, a
    // directory outside the mask with a subdirectory of its own.
    tree.mkdir("T");
    tree.mkdir("T/A");
    tree.write("T/A/X.TXT", "x");
    tree.mkdir("T/B");
    tree.write("T/B/Y.TXT", "y");
    tree.mkdir("Z");
    tree.write("Z/X.TXT", "z");
    tree.mkdir("Z/S");
    tree.write("Z/S/Q.TXT", "q");
    int start = 1;
    static std::array<char, batch::walk_path_capacity> path;
    batch::mask_walk w;
    ASSERT_EQ(batch::next_matching_file(w, start, "C:\\T\\*.TXT", path.data()),
              batch::walk_result::file);
    EXPECT_STREQ(path.data(), "C:\\T\\A\\X.TXT");
    ASSERT_EQ(renameat2(AT_FDCWD, tree.host("T/A").c_str(), AT_FDCWD, tree.host("Z").c_str(),
                        RENAME_EXCHANGE),
              0);
    std::vector<std::string> rest;
    using batch::walk_result;
    for (walk_result r; (r = batch::next_matching_file(w, start, "C:\\T\\*.TXT", path.data())) ==
                            walk_result::file ||
                        r == walk_result::skipped;)
        rest.push_back((r == walk_result::skipped ? "passed over " : "") +
                       std::string(path.data()));
    EXPECT_EQ(rest, strings({"passed over C:\\T\\A\\", "C:\\T\\B\\Y.TXT"}));
}

TEST_F(batch_test, OnTheScreenALongPathComesFromMAndIsShownCutAtTheWindowEdge) {
    const std::string dir = std::string(60, 'A') + "/" + std::string(60, 'B');
    tree.mkdir(dir.substr(0, 60));
    tree.mkdir(dir);
    tree.write(dir + "/FILE.TXT", "x");
    const std::string whole =
        "C:\\" + std::string(60, 'A') + "\\" + std::string(60, 'B') + "\\FILE.TXT";
    s.type("C:\\*.TXT", {key_enter});
    answer_waits();
    batch::add_files_recursive(test_support::program());
    EXPECT_EQ(work_lines(s.waits().back().cells),
              strings({("ADDING:   " + whole).substr(0, 78).c_str()}));
    EXPECT_EQ(batch::test_all_files(test_support::program()), 1);
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({("PASSED:          " + whole).substr(0, 78).c_str()}));
    EXPECT_EQ(batch::quick_check_all_files(test_support::program()), 1);
    EXPECT_EQ(work_lines(end_message_wait()),
              strings({("PASSED:          " + whole).substr(0, 78).c_str()}));
}
