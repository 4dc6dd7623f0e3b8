// The CRC record line, the CRC data file operations and recording one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "checksum/sha256.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"
#include "crcfile/companion_seal.h"
#include "crcfile/data_file.h"
#include "crcfile/entry_format.h"
#include "crcfile/measured_line.h"
#include "crcfile/record.h"
#include "crcfile/record_file.h"
#include "crcfile/record_index.h"
#include "crcfile/record_reader.h"
#include "crcfile/strong_check.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_io.h"
#include "dosfs/fault_injection.h"
#include "dosfs/file_meta.h"
#include "dosfs/named_entries.h"
#include "support/fixture.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"

using namespace crcfile;
using platform::fault_op;
using platform::fault_target;
using test_support::fixture_tree;
using test_support::live_names;
using test_support::record_line;
using test_support::records_of;
using test_support::session;
using test_support::sound_record;
using test_support::use_data_file;

namespace {

// A session on a fixture tree whose data file is C:\CRC.DAT.
struct data_file_test : test_support::program_test {
    // Joins the records with nothing between them, because a record carries its own carriage
    // return and line feed, and replaces the whole data file. A piece shorter than 117 bytes may
    // come last to make a short tail. An empty list leaves an empty file, not a missing one.
    void store(const std::vector<std::string>& records) {
        std::string bytes;
        for (const std::string& r : records) bytes += r;
        tree.write("CRC.DAT", bytes);
    }
};

}  // namespace

// Pins the layout the other tests index into: flag at 0, name at 1-64, date at 66, time at 77,
// size at 86, three CRCs at 96, 101 and 106, the fourth CRC at 111 and the line end at 115-116.
// Blanks separate the fields, so a record is 1 + 64 + 45 + 5 + 2 = 117 bytes.
TEST(RecordFormat, TheWorkedExampleByteForByte) {
    const std::string line =
        record_line("C:\\ABC.TXT", 4, 30, 1992, 10, 15, 42, 3, 0xfed9, 0x404a, 0x404a);
    // The name has 10 characters, so 54 blanks fill its 64 places; the blank that opens the next
    // literal is the separator at byte 65.
    const std::string expected = "YC:\\ABC.TXT" + std::string(54, ' ') +
                                 " 04/30/1992 10:15:42 000000003 fed9 404a 404a 2bee\r\n";
    EXPECT_EQ(line, expected);
    EXPECT_EQ(line.size(), 117u);
    EXPECT_TRUE(record_is_sound(line.c_str()));
}

// Fields filled to their width must neither run into their neighbours nor move them. A
// 64-character name leaves no padding, so the separator at byte 65 is the one thing between it and
// the date.
TEST(RecordFormat, FieldEdgeCases) {
    const std::string name64(64, 'N');
    const std::string full = record_line(name64, 1, 1, 1980, 0, 0, 0, 0, 0xffff, 0, 0);
    EXPECT_EQ(full.substr(1, 64), name64);
    EXPECT_EQ(full[65], ' ');
    EXPECT_EQ(full.substr(66, 19), "01/01/1980 00:00:00");
    EXPECT_EQ(full.substr(86, 24), "000000000 ffff 0000 0000");
    // Sizes of a billion bytes or more keep their last nine digits.
    const std::string big = record_line("C:\\BIG", 1, 1, 2000, 0, 0, 0, 1000000123LL, 1, 2, 3);
    EXPECT_EQ(big.size(), 117u);
    EXPECT_EQ(big.substr(86, 9), "000000123");
}

TEST(RecordFormat, TheCrcFourCheckSeesEverySingleByteChangeBeforeIt) {
    const std::string line =
        record_line("C:\\ABC.TXT", 4, 30, 1992, 10, 15, 42, 3, 0xfed9, 0x404a, 0x404a);
    // Byte 0 is left out because deleting a record changes its flag and nothing else, as the slot
    // reuse test shows. Byte 110 is the last blank before the fourth CRC, which stands at 111-114.
    for (int at = 1; at <= 110; ++at) {
        SCOPED_TRACE(at);
        std::string changed = line;
        // Flipping the lowest bit changes whatever byte is there, so no round can pass by writing
        // back the value it found: a blank (0x20) becomes '!' (0x21), '0' becomes '1'.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(record_is_sound(changed.c_str()));
    }
    std::string line_end = line;
    // Bytes 115 and 116 are the line end, behind the fourth CRC and outside what it covers, so a
    // record with another line end still counts as sound.
    line_end[115] = 'x';
    line_end[116] = 'y';
    EXPECT_TRUE(record_is_sound(line_end.c_str()));
    std::string upper = line;
    // The same number in capitals is refused, so the check compares the four characters as
    // lower-case hexadecimal text and not the value they stand for.
    upper.replace(111, 4, "2BEE");
    EXPECT_FALSE(record_is_sound(upper.c_str()));
}

// The name field has no terminator of its own: its end is found by going back over the padding, so
// blanks inside a name survive. A zero byte within the field also ends the name.
TEST(RecordFormat, ARecordNameDropsOnlyTheTrailingSpaces) {
    record_name name;
    name_of_record(sound_record("C:\\MY FILES\\A B.TXT").c_str(), name);
    EXPECT_STREQ(name.data(), "C:\\MY FILES\\A B.TXT");
    std::string zeroed = sound_record("C:\\ABCDEF.TXT");
    // Byte 5 of the record is the fifth character of the name field, as byte 0 is the flag. In
    // C:\ABCDEF.TXT that is the B, so C:\A is left.
    zeroed[5] = '\0';
    name_of_record(zeroed.c_str(), name);
    EXPECT_STREQ(name.data(), "C:\\A");
}

// Searching has a side effect: find_record creates the data file when there is none and still
// answers -1 for "not found". The append that follows therefore meets an empty file and writes at
// offset 0.
TEST_F(data_file_test, AMissingDataFileIsCreatedByASearchAndAnAppendStartsAtZero) {
    std::int64_t offset = 99;
    EXPECT_EQ(find_record(test_support::test_data_file(), "C:\\X.TXT", offset), -1);
    EXPECT_TRUE(tree.exists("CRC.DAT"));
    EXPECT_EQ(data(), "");
    const std::string line = sound_record("C:\\X.TXT");
    // append_record takes no record argument: it writes whatever stands in current_record. A
    // caller must fill that buffer first, and after any search in between, since searching reads
    // records into it.
    std::memcpy(test_support::test_data_file().current_record.data(), line.data(), record_length);
    EXPECT_EQ(append_record(test_support::test_data_file()), 0);
    EXPECT_EQ(data(), line);
    EXPECT_EQ(find_record(test_support::test_data_file(), "c:\\x.txt", offset), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_TRUE(s.messages().empty());
}

// append_record looks for a slot flagged N before it grows the file. With five records and the
// third deleted, the new line lands at offset 234 and the file stays at 5 * 117 bytes.
TEST_F(data_file_test, ADeletedSlotIsReusedWithoutGrowth) {
    store({sound_record("C:\\A"), sound_record("C:\\B"), sound_record("C:\\C"),
           sound_record("C:\\D"), sound_record("C:\\E")});
    // Deleting overwrites the flag at byte 0 and leaves the other 116 bytes as they were, so the
    // slots behind it keep their offsets.
    EXPECT_EQ(delete_record(test_support::test_data_file(), "C:\\C"), 0);
    std::vector<std::string> records = records_of(data());
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2][0], 'N');
    EXPECT_EQ(records[2].substr(1), sound_record("C:\\C").substr(1));  // only the flag changed
    const std::string line = sound_record("C:\\NEW");
    std::memcpy(test_support::test_data_file().current_record.data(), line.data(), record_length);
    EXPECT_EQ(append_record(test_support::test_data_file()), 0);
    records = records_of(data());
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2], line);
}

TEST_F(data_file_test, SearchKeysAreUpperCasedPaddedAndALongerNameIsNeverCut) {
    // 3 + 70 = 73 characters, past the 64 of the name field. The third stored record holds the
    // first 64 of them, the near match a cut key would wrongly hit.
    const std::string long_name = "C:\\" + std::string(70, 'L');
    store({sound_record("C:\\DIR\\FILE.EXT"), sound_record("c:\\lower.txt"),
           sound_record(long_name.substr(0, 64))});
    struct search_case {
        std::string key;
        int result;
        std::int64_t offset;
    };
    const search_case cases[] = {
        {"C:\\DIR\\FILE.EXT", 0, 0},
        {"c:\\dir\\file.ext", 0, 0},
        {"C:\\DIR\\FILE.EXT   ", 0, 0},
        {"c:\\lower.txt", -1, 234},  // a stored lower-case name is never found
        // A longer name is not the record of its first 64 characters.
        {long_name, -1, 351},
        {long_name.substr(0, 64) + "ZZZ", -1, 351},
        {"C:\\NONE", -1, 351},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.key);
        // A value no search gives, so an offset of 0 after a hit must have been set by find_record
        // and cannot be left over from before the call.
        std::int64_t offset = -7;
        EXPECT_EQ(find_record(test_support::test_data_file(), c.key.c_str(), offset), c.result);
        // The offset says where the record is only after a result of 0, so it is compared in that
        // case alone.
        if (c.result == 0) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

// A live record that fails its check ends the search with -2, because the name in it cannot be
// relied on: it might be the one looked for. The offset then points at the damaged slot, which
// lets delete_record free it whatever name was asked for.
TEST_F(data_file_test, ADamagedRecordStopsEverySearchAndIsTheOneDeleted) {
    std::string damaged = sound_record("C:\\BAD");
    // Byte 90 lies among the size digits at 86-94. The fourth CRC is left as it was and no longer
    // agrees with the line.
    damaged[90] = '9';
    std::string deleted_bad = sound_record("C:\\OLD");
    deleted_bad[0] = 'N';
    deleted_bad[90] = '9';  // a free slot is never checked
    store({deleted_bad, damaged, sound_record("C:\\GOOD")});
    answer_waits();
    std::int64_t offset = 0;
    EXPECT_EQ(find_record(test_support::test_data_file(), "C:\\GOOD", offset), -2);
    // Slot 1, not slot 0: the first slot has the same damage but carries the flag N, so the search
    // passes over it without checking it.
    EXPECT_EQ(offset, 117);
    EXPECT_EQ(s.messages(), std::vector<std::string>{
                                "C:\\GOOD Warning:  Existing CRC table entry fails CRC check."});
    // The name is not stored anywhere. The delete succeeds because its search stops at the damaged
    // record, and that is the slot it marks.
    EXPECT_EQ(delete_record(test_support::test_data_file(), "C:\\ANYTHING"), 0);
    const std::vector<std::string> records = records_of(data());
    EXPECT_EQ(records[1][0], 'N');
    EXPECT_EQ(records[2][0], 'Y');
    // With the damaged slot freed, the search gets as far as the third record. Before the delete
    // the same call ended at offset 117.
    EXPECT_EQ(find_record(test_support::test_data_file(), "C:\\GOOD", offset), 0);
}

// A data file cut off in the middle of a record would put the next record off the 117-byte grid
// that all offsets rely on. append_record first fills the tail up to a whole slot flagged N, then
// writes the new record behind it.
TEST_F(data_file_test, AShortTailBecomesADeletedSlotAndTheNextRecordStartsOnTheGrid) {
    struct tail_case {
        std::string tail;
        std::string padded;  // the slot the tail becomes
    };
    const std::string b = sound_record("C:\\B");
    // Each padded slot adds up to 117 bytes: 1 + 114 + 2 for the lone flag, 1 + 49 + 65 + 2 for 50
    // bytes, 1 + 115 + 1 for 116 bytes. In the last case byte 115 is the carriage return, already
    // there, so just the line feed is added.
    const tail_case cases[] = {
        {"Y", "N" + std::string(114, ' ') + "\r\n"},
        {b.substr(0, 50), "N" + b.substr(1, 49) + std::string(65, ' ') + "\r\n"},
        {b.substr(0, 116), "N" + b.substr(1, 115) + "\n"},  // only its line feed was missing
    };
    for (const tail_case& c : cases) {
        SCOPED_TRACE(c.tail.size());
        store({sound_record("C:\\A"), c.tail});
        const std::string line = sound_record("C:\\NEW");
        std::memcpy(test_support::test_data_file().current_record.data(), line.data(),
                    record_length);
        EXPECT_EQ(append_record(test_support::test_data_file()), 0);
        const std::string bytes = data();
        // Three slots: the record of C:\A, the filled tail at 117 and the new record at 234. The
        // new record does not go into the filled slot during the same append, which keeps the
        // bytes of the tail.
        ASSERT_EQ(bytes.size(), 3u * 117);
        EXPECT_EQ(bytes.substr(117, 117), c.padded);  // nothing the tail held is lost
        EXPECT_EQ(bytes.substr(234), line);
        std::int64_t offset = 0;
        // This also reads C:\NEW back into current_record, so the append below has a record to
        // write without another copy.
        EXPECT_EQ(find_record(test_support::test_data_file(), "C:\\NEW", offset), 0);
        EXPECT_EQ(offset, 234);
        // The padded slot is free for the append after.
        EXPECT_EQ(append_record(test_support::test_data_file()), 0);
        EXPECT_EQ(data().size(), 3u * 117);
    }
}

// Each row makes one low-level step fail and states what the operation returns, which boxes it
// shows and, below, that the data file keeps its bytes. The results differ by operation: find and
// append give crc_open_failed when the file cannot be opened, while write_record_at gives -1.
TEST_F(data_file_test, FailuresOfTheDataFileOperations) {
    struct failure_case {
        const char* what;
        fault_op op;
        // The number of matching calls let through before the fault strikes. The row for
        // positioning before the write uses 1: the first seek of append_record, for its read,
        // succeeds and the second one fails.
        int skip;
        // A plain function pointer, so the lambdas in the table can capture nothing; they reach
        // the data file through test_data_file() instead.
        int (*operation)();
        int result;
        std::vector<std::string> messages;
    };
    static const std::string line = sound_record("C:\\NEW");
    // Two rows need care. A failed close is reported but does not spoil a search that has its
    // answer, so the result stays 0. The row for a record not found gets its outcome from the
    // name, as C:\NONE is not among the two stored records.
    const failure_case cases[] = {
        {"find: open",
         fault_op::open,
         0,
         [] {
             std::int64_t o;
             return find_record(test_support::test_data_file(), "C:\\A", o);
         },
         crc_open_failed,
         {"Error opening CRC data file."}},
        {"find: read",
         fault_op::read,
         0,
         [] {
             std::int64_t o;
             return find_record(test_support::test_data_file(), "C:\\A", o);
         },
         1,
         {"Error reading CRC file."}},
        {"find: positioning",
         fault_op::seek,
         0,
         [] {
             std::int64_t o;
             return find_record(test_support::test_data_file(), "C:\\A", o);
         },
         1,
         {"Error reading CRC file."}},
        {"find: close",
         fault_op::close,
         0,
         [] {
             std::int64_t o;
             return find_record(test_support::test_data_file(), "C:\\A", o);
         },
         0,
         {"An attempt was made to close a file with an invalid handle."}},
        {"write: open",
         fault_op::open,
         0,
         [] { return write_record_at(test_support::test_data_file(), 0); },
         -1,
         {"Error opening CRC data file."}},
        {"write: positioning",
         fault_op::seek,
         0,
         [] { return write_record_at(test_support::test_data_file(), 0); },
         -1,
         {"An error occurred finding a CRC record at a given offset."}},
        {"write: write",
         fault_op::write,
         0,
         [] { return write_record_at(test_support::test_data_file(), 0); },
         -1,
         {"An error occurred writing a CRC record."}},
        {"append: open",
         fault_op::open,
         0,
         [] { return append_record(test_support::test_data_file()); },
         crc_open_failed,
         {"An error occurred opening the CRC file."}},
        {"append: read",
         fault_op::read,
         0,
         [] { return append_record(test_support::test_data_file()); },
         -1,
         {"Error reading CRC file."}},
        {"append: positioning for the write",
         fault_op::seek,
         1,
         [] { return append_record(test_support::test_data_file()); },
         -1,
         {"An error occurred positioning for the write."}},
        {"append: write",
         fault_op::write,
         0,
         [] { return append_record(test_support::test_data_file()); },
         -1,
         {"An error occurred writing a CRC record."}},
        {"delete: not found",
         fault_op::find,
         0,
         [] { return delete_record(test_support::test_data_file(), "C:\\NONE"); },
         -1,
         {"C:\\NONE Error: Record in the CRC file was not found."}},
        {"delete: not written",
         fault_op::write,
         0,
         [] { return delete_record(test_support::test_data_file(), "C:\\A"); },
         -1,
         {"An error occurred writing a CRC record.",
          "C:\\A Error: CRC entry HAS NOT been deleted."}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two live records and no free slot, with a different line waiting in current_record. A
        // write that slipped through would change a record or lengthen the file, so comparing all
        // the bytes afterwards catches it.
        const std::string before = sound_record("C:\\A") + sound_record("C:\\B");
        tree.write("CRC.DAT", before);
        std::memcpy(test_support::test_data_file().current_record.data(), line.data(),
                    record_length);
        // A session of its own for each row, so that the messages compared are those of this row
        // and do not pile up from the rows before.
        session s2;
        s2.prepare_program_screen();
        // The error boxes wait for a key. The answer must be in place before the operation runs,
        // as nothing else in the loop supplies one.
        s2.console.on_idle_wait([] { return ' '; });
        platform::inject_fault(c.op, 5, fault_target::data_file, c.skip);
        EXPECT_EQ(c.operation(), c.result);
        EXPECT_EQ(s2.messages(), c.messages);
        EXPECT_EQ(data(), before);  // nothing half-written
        // A fault that stayed armed could strike in the next row, while its data file is being
        // prepared or in a step that row does not mean to fail.
        platform::clear_faults();
    }
}

// The result tells the two outcomes apart: 0 for a record added, 1 for one updated. The update
// uses the same slot, so an unchanged file gives back the same 117 bytes.
TEST_F(data_file_test, RecordingAddsThenUpdatesInPlace) {
    tree.write("FILE.TXT", "abc");
    // A fixed time makes the whole line predictable. Content, size and time are those of the
    // worked example above, so its three CRCs reappear; the name differs, and with it the fourth
    // CRC.
    tree.set_time("FILE.TXT", 1992, 4, 30, 10, 15, 42);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\FILE.TXT"), 0);
    const std::string first = data();
    EXPECT_EQ(first,
              record_line("C:\\FILE.TXT", 4, 30, 1992, 10, 15, 42, 3, 0xfed9, 0x404a, 0x404a));
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\FILE.TXT"), 1);
    EXPECT_EQ(data(), first);  // the old slot is freed and filled again
    EXPECT_TRUE(s.messages().empty());
    EXPECT_EQ(s.bells(), 0);
}

// Follows record_file through its stages: the existence test, measuring, writing the new line,
// freeing the old one. The boxes come from the inside out, the failing step's own message first
// and the one of record_file, which names the file, after it.
TEST_F(data_file_test, RecordingFailuresShowTheirBoxesInOrder) {
    tree.write("FILE.TXT", "abc");
    tree.mkdir("DIR");
    std::string damaged = sound_record("C:\\BAD");
    damaged[90] = '9';
    std::string freed = sound_record("C:\\GONE");
    freed[0] = 'N';
    struct record_case {
        const char* what;
        const char* name;
        // The records in the data file before the call. In the rows for a missing file, a damaged
        // record and a directory, the name or these records bring about the outcome, not the
        // fault.
        std::vector<std::string> stored;
        fault_op op;
        fault_target target;
        int skip;
        int result;
        std::vector<std::string> messages;
        // The names of the slots still flagged Y afterwards, in file order. Being live does not
        // mean being sound: C:\BAD is damaged and is still listed.
        std::vector<std::string> live_after;
    };
    const std::vector<std::string> eacces = {"The given path name is a directory or",
                                             "an attempt was made to open a read-only file for",
                                             "writing or a sharing violation occured."};
    // The order of the writes shows in two rows. The new line is written before the old record is
    // freed, so when the second write fails (skip 1) both records of C:\FILE.TXT are live and none
    // is lost. With no earlier free slot the new line goes over the old one in a single write, and
    // a failure there leaves the old record.
    const record_case cases[] = {
        {"file missing",
         "C:\\NONE.TXT",
         {},
         fault_op::find,
         fault_target::any,
         0,
         -1,
         {"File: C:\\NONE.TXT  Could not be found.", "C:\\NONE.TXT The file was not found."},
         {}},
        {"a damaged record before it",
         "C:\\FILE.TXT",
         {damaged},
         fault_op::find,
         fault_target::any,
         0,
         0,
         {"C:\\FILE.TXT Warning:  Existing CRC table entry fails CRC check."},
         {"C:\\BAD", "C:\\FILE.TXT"}},
        {"a directory's name",
         "C:\\DIR",
         {},
         fault_op::find,
         fault_target::any,
         0,
         -1,
         {"C:\\DIR File error occurred during read."},
         {}},
        {"read failure while measuring",
         "C:\\FILE.TXT",
         {},
         fault_op::read,
         fault_target::measured_file,
         0,
         -1,
         {"C:\\FILE.TXT An error occurred during CRC computation."},
         {}},
        {"date and time unavailable",
         "C:\\FILE.TXT",
         {},
         fault_op::file_time,
         fault_target::measured_file,
         0,
         0,
         {"Error obtaining file date and time."},
         {"C:\\FILE.TXT"}},
        {"new record not written",
         "C:\\FILE.TXT",
         {},
         fault_op::write,
         fault_target::data_file,
         0,
         -1,
         {"An error occurred writing a CRC record.",
          "C:\\FILE.TXT An error occurred while writing a CRC record."},
         {}},
        {"update in place not written: the old record stays",
         "C:\\FILE.TXT",
         {sound_record("C:\\FILE.TXT")},
         fault_op::write,
         fault_target::data_file,
         0,
         -1,
         {"An error occurred writing a CRC record.",
          "C:\\FILE.TXT An error occurred while writing a CRC record."},
         {"C:\\FILE.TXT"}},
        {"new line written into an earlier slot, old record not marked deleted",
         "C:\\FILE.TXT",
         {freed, sound_record("C:\\FILE.TXT")},
         fault_op::write,
         fault_target::data_file,
         1,
         1,
         {"An error occurred writing a CRC record.",
          "C:\\FILE.TXT Error: CRC entry HAS NOT been deleted."},
         {"C:\\FILE.TXT", "C:\\FILE.TXT"}},
        {"measuring fails: the old record stays as it was",
         "C:\\FILE.TXT",
         {sound_record("C:\\FILE.TXT")},
         fault_op::read,
         fault_target::measured_file,
         0,
         -1,
         {"C:\\FILE.TXT An error occurred during CRC computation."},
         {"C:\\FILE.TXT"}},
        {"a durable write fails (a full disk shows only there)",
         "C:\\FILE.TXT",
         {},
         fault_op::commit,
         fault_target::data_file,
         0,
         -1,
         {"An error occurred writing a CRC record.",
          "C:\\FILE.TXT An error occurred while writing a CRC record."},
         {}},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.stored);
        session s2;
        s2.prepare_program_screen();
        s2.console.on_idle_wait([] { return ' '; });
        platform::inject_fault(c.op, 5, c.target, c.skip);
        EXPECT_EQ(record_file(test_support::test_data_file(), c.name), c.result);
        EXPECT_EQ(s2.messages(), c.messages);
        EXPECT_EQ(live_names(data()), c.live_after);
        // However a row ends, the file must consist of whole slots, or the offset of each later
        // record would be wrong.
        EXPECT_EQ(data().size() % 117, 0u);
        // A row that fails with one record stored must leave that record byte for byte; the names
        // compared above would not show a changed date, size or CRC.
        if (c.result == -1 && c.stored.size() == 1) {
            EXPECT_EQ(data(), c.stored[0]);  // untouched
        }
        platform::clear_faults();
    }
}

// Covers two orders: the explanation of a directory's error against the box of record_file, and
// the existence test against the opening of the data file.
TEST_F(data_file_test, ADirectoryIsExplainedAndAMissingFileLeavesTheDataFileUnopened) {
    tree.mkdir("DIR");
    answer_waits();
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\DIR"), -1);
    const auto& waits = s.waits();
    ASSERT_EQ(waits.size(), 2u);
    // The second wait is the one that shows the explanation, three lines long; the first belongs
    // to the message before it.
    EXPECT_EQ(test_support::explanation_in(waits[1].cells).size(), 3u);
    EXPECT_EQ(waits[0].bells, 1);  // the bell comes before record_file's own box
    tree.write("CRC.DAT", "");
    // The file is removed outright, so that its absence at the end can be put down to the call
    // below. An earlier recording may have created it.
    unlink(tree.host("CRC.DAT").c_str());
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\NONE.TXT"), -1);
    // A search creates a missing data file, so no file here means that record_file gave up on
    // C:\NONE.TXT before it searched.
    EXPECT_FALSE(tree.exists("CRC.DAT"));
}

// A directory standing in the data file's place makes each attempt to open it fail. The boxes
// follow the calls: the search, then the append that is still tried, then record_file itself. The
// result is crc_open_failed and not the usual -1.
TEST_F(data_file_test, ADataFileThatCannotBeCreatedGivesThreeBoxes) {
    tree.write("FILE.TXT", "abc");
    tree.mkdir("CRC.DAT");
    answer_waits();
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\FILE.TXT"), crc_open_failed);
    EXPECT_EQ(s.messages(),
              (std::vector<std::string>{
                  "Error opening CRC data file.", "An error occurred opening the CRC file.",
                  "C:\\FILE.TXT An error occurred while writing a CRC record."}));
}

// Two ends of the range: a path too long for any record is refused with a message before the data
// file is touched, and a file of more than a billion bytes still gives a record of 117 bytes.
TEST_F(data_file_test, PathsPastTheLongestRecordedNameAreRefusedAndHugeFilesKeepTheGrid) {
    const std::string dir = std::string(220, 'D') + "/" + std::string(220, 'E');
    // The outer directory, the first 220 characters of dir, has to exist before the inner one can
    // be made in it.
    tree.mkdir(dir.substr(0, 220));
    tree.mkdir(dir);
    tree.write(dir + "/F.TXT", "x");
    answer_waits();
    std::string long_path = "C:\\" + dir + "\\F.TXT";
    // dir joins its two parts with a slash for the host; at index 3 + 220 it becomes the backslash
    // of a DOS path. The length is then 3 + 220 + 1 + 220 + 6 = 450.
    long_path[3 + 220] = '\\';
    ASSERT_EQ(long_path.size(), 450u);
    EXPECT_EQ(record_file(test_support::test_data_file(), long_path.c_str()), -1);
    EXPECT_EQ(s.messages(),
              std::vector<std::string>{long_path + " The file name is too long to record."});
    EXPECT_FALSE(tree.exists("CRC.DAT"));
    const int fd = open(tree.host("SPARSE").c_str(), O_CREAT | O_WRONLY, 0644);
    // Extending an empty file with ftruncate sets its size without writing the data, so the file
    // reads as 1000000123 zero bytes and takes next to no disk space.
    ASSERT_EQ(ftruncate(fd, 1000000123LL), 0);
    close(fd);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\SPARSE"), 0);
    const std::string bytes = data();
    // One record: the refused long path left nothing behind. Its size field holds 1000000123
    // modulo a billion.
    ASSERT_EQ(bytes.size(), 117u);
    EXPECT_EQ(bytes.substr(86, 9), "000000123");
}

// A directory counts as existing, and the attributes are how a caller tells it from a file. For a
// missing name check_file_exists shows the box itself, so a caller's own message comes as a second
// one.
TEST_F(data_file_test, ExistenceTestAcceptsDirectories) {
    tree.mkdir("DIR");
    unsigned attributes = 0;
    EXPECT_EQ(check_file_exists("C:\\DIR", attributes), 0);
    EXPECT_EQ(attributes, platform::attr_directory);
    answer_waits();
    EXPECT_NE(check_file_exists("C:\\NONE", attributes), 0);
    EXPECT_EQ(s.messages(), std::vector<std::string>{"File: C:\\NONE  Could not be found."});
}

namespace {

// One operation run twice on files with the same bytes: on CRC.DAT with the
// index, and on REF.DAT by plain scans.
struct twin_outcome {
    // The result and the messages are filled for each kind of operation. The offset and the record
    // are set by a search alone and otherwise stay at -1 and empty, alike on both sides, so
    // comparing them does no harm.
    int result;
    std::int64_t offset;
    std::string record;
    std::vector<std::string> messages;
};

}  // namespace

// Runs the same random operation on two copies of the data file, one through the index and one by
// scanning, and demands the same result, offset, record, messages and bytes. The scan is the
// reference: the index may save time but must not change an answer.
TEST_F(data_file_test, TheIndexAlwaysAnswersAsAPlainScan) {
    const std::vector<std::string> names = {"C:\\F0.TXT", "C:\\F1.TXT", "C:\\F2.TXT",
                                            "C:\\F3.TXT", "C:\\F4.TXT", "C:\\F5.TXT"};
    // The six files exist on the tree, so record_file gets past its existence test and really adds
    // or updates a record.
    for (std::size_t i = 0; i < names.size(); ++i)
        tree.write("F" + std::to_string(i) + ".TXT", "x");
    tree.write("CRC.DAT", "");
    answer_waits();
    // With a fixed seed the 600 steps are the same in each run, so a failing step number can be
    // run again. The engine's sequence is laid down by the C++ standard, and pick reduces it by a
    // plain remainder, where the results of a library distribution may differ between
    // implementations.
    std::mt19937 rng(20261222);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto run_twin = [&](const char* path, bool indexed, int kind, const std::string& name) {
        use_data_file(path);
        record_index_enabled = indexed;
        // Both runs share one session whose messages pile up, so the count before the call marks
        // where the messages of this operation begin.
        const std::size_t before = s.messages().size();
        twin_outcome out{0, -1, "", {}};
        switch (kind) {
            // The kinds are 0 to record the file, 1 to delete its record and anything else to
            // search. The search alone copies current_record, since it is the one whose contents
            // are part of its answer.
            case 0:
                out.result = record_file(test_support::test_data_file(), name.c_str());
                break;
            case 1:
                out.result = delete_record(test_support::test_data_file(), name.c_str());
                break;
            default:
                out.result = find_record(test_support::test_data_file(), name.c_str(), out.offset);
                out.record = std::string(test_support::test_data_file().current_record.data(),
                                         record_length);
                break;
        }
        const std::vector<std::string> all = s.messages();
        out.messages.assign(all.begin() + static_cast<long>(before), all.end());
        // The switch is global, so it is turned on again after a scan; left off, later indexed
        // runs would be scans too and the comparison would show nothing.
        record_index_enabled = true;
        return out;
    };
    // Changes made by another program, to both files alike.
    auto outside_change = [&](int kind) {
        std::string bytes = data_file_records(tree, "CRC.DAT");
        // Whole records only; a short tail is not counted. The changes that choose a slot need at
        // least one, because pick(0) would divide by zero.
        const std::size_t slots = bytes.size() / 117;
        switch (kind) {
            case 0:
                // After a short tail this record starts off the 117-byte grid. Both ways of
                // reading must then make the same of it.
                bytes += sound_record(names[pick(6)]);
                break;
            case 1: {
                std::string damaged = sound_record(names[pick(6)]);
                damaged[90] = '7';
                bytes += damaged;
                break;
            }
            case 2:
                // Frees a slot by its flag alone, as delete_record does, but without the index
                // being told.
                if (slots > 0) bytes[117 * pick(static_cast<int>(slots))] = 'N';
                break;
            case 3:
                // pick gives 0 to slots - 1, so at least one record goes, and a short tail with
                // it. The file may end up empty.
                if (slots > 0)
                    bytes.resize(117 * static_cast<std::size_t>(pick(static_cast<int>(slots))));
                break;
            case 4:
                if (slots > 0)
                    bytes.replace(117 * pick(static_cast<int>(slots)), 117,
                                  sound_record(names[pick(6)]));
                break;
            case 5:
                bytes += sound_record(names[0]).substr(0, 40);
                break;  // a short last record
            default:
                if (bytes.size() % 117 != 0) bytes.resize(bytes.size() - bytes.size() % 117);
                break;
        }
        // In place, as an editor or a script writes it: the same inode.
        std::fstream main(tree.host("CRC.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        main.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream's buffer. It has to come before the truncate, or bytes still
        // in the buffer could be written after the file had been cut and lengthen it again.
        main.close();
        // Writing over a file never shortens it, so after the changes that remove bytes the old
        // end is cut off here.
        truncate(tree.host("CRC.DAT").c_str(), static_cast<off_t>(bytes.size()));
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // About one step in five changes the file behind the program's back and runs no operation.
        // The next indexed step must notice, or it answers from what the file held before.
        if (pick(5) == 0) {
            outside_change(pick(7));
            continue;
        }
        // REF.DAT is made afresh from CRC.DAT in each step, so both operations start from the same
        // bytes and a difference comes from this step alone.
        tree.write("REF.DAT", data_file_records(tree, "CRC.DAT"));
        const int kind = pick(3);
        const std::string name = names[pick(6)];
        const twin_outcome indexed = run_twin("C:\\CRC.DAT", true, kind, name);
        const twin_outcome scanned = run_twin("C:\\REF.DAT", false, kind, name);
        ASSERT_EQ(indexed.result, scanned.result);
        ASSERT_EQ(indexed.offset, scanned.offset);
        ASSERT_EQ(indexed.record, scanned.record);
        ASSERT_EQ(indexed.messages, scanned.messages);
        // The same answers are not enough: the bytes must agree too, as an index could lead a
        // record into another free slot than a scan would choose.
        ASSERT_EQ(data_file_records(tree, "CRC.DAT"), data_file_records(tree, "REF.DAT"));
    }
}

// skip_deleted_records is a shortcut past runs of free slots. The test reads each layout twice,
// slot by slot and with skipping, and compares the logs after taking the deleted slots out of the
// first.
TEST_F(data_file_test, PassingOverDeletedRecordsLeavesWhatReadingThemInTurnLeaves) {
    // Runs of deleted records across the reader's blocks (560 records),
    // damage, a live record, a short tail: every other slot comes out at the
    // same offset with the same bytes, and the buffer holds what reading
    // every slot would have left in it.
    struct layout_case {
        const char* what;
        std::vector<int> runs;  // deleted records before each kept slot
        bool short_tail;
    };
    // The runs are placed around the block size. {3, 1200, 2} is 3 deleted, C:\K0, 1200 deleted,
    // the damaged C:\K1 and 2 deleted, so the long run spans more than two blocks of 560; {560,
    // 560, 0} starts with a run that fills one block to its last slot.
    const layout_case cases[] = {
        {"none deleted", {0, 0, 0}, false},
        {"a run across a block", {3, 1200, 2}, false},
        {"a block of them exactly", {560, 560, 0}, true},
        {"deleted up to the end", {1, 2000}, false},
        {"deleted up to a short tail", {1, 559}, true},
    };
    std::string deleted = sound_record("C:\\GONE");
    deleted[0] = 'N';
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            for (int k = 0; k < c.runs[i]; ++k) {
                std::string d = deleted;
                d[5] = static_cast<char>('A' + k % 26);  // each tells which it was
                bytes += d;
            }
            // No kept slot follows the last run. The file ends there, or goes on with the short
            // tail, so the skipping also has to cope with meeting the end.
            if (i + 1 == c.runs.size()) break;
            std::string kept = sound_record("C:\\K" + std::to_string(i));
            if (i % 2 == 1) kept[116] = 'x';  // damage
            bytes += kept;
        }
        if (c.short_tail) bytes += sound_record("C:\\T").substr(0, 50);
        tree.write("CRC.DAT", bytes);
        // Reads the open data file to its end and logs each call of next_record as offset, length
        // and buffer. The mark on the first record kept is the same in both ways of reading,
        // provided the skipped bytes are added to the offset.
        const auto read_all = [&](bool skipping) {
            std::vector<std::string> seen;
            // Being static, the reader keeps its contents from one call to the next, so
            // start_reading has to put it back to the beginning for the new handle.
            static record_reader reader;
            EXPECT_EQ(open_crc_data_file(test_support::test_data_file(), platform::data_use::read),
                      0);
            start_reading(reader, test_support::test_data_file().crc_file_handle);
            crc_record into{};
            std::int64_t at = 0;
            for (;;) {
                if (skipping) {
                    // Returns how many bytes of deleted records were passed over, a whole number
                    // of slots. Without adding it to the offset, the slots behind a run would be
                    // logged too early in the file.
                    const std::int64_t passed = skip_deleted_records(reader, into.data());
                    EXPECT_EQ(passed % record_length, 0);
                    at += passed;
                }
                const long got = next_record(reader, into.data());
                // The log line is written before the test for the end, so the last call, which
                // returns 0, is logged too. That entry compares what the buffer holds after the
                // last read, also where the file ends in a run of deleted records.
                seen.push_back(std::to_string(at) + ":" + std::to_string(got) + ":" +
                               std::string(into.data(), record_length));
                if (got <= 0) break;
                at += got;
            }
            platform::dos_close(test_support::test_data_file().crc_file_handle);
            return seen;
        };
        const std::vector<std::string> in_turn = read_all(false), passing = read_all(true);
        // An entry such as 117:117:N... is a whole slot with the flag N. Those are dropped;
        // damaged records, a short tail with its length of 50 and the entry of the last call stay.
        std::vector<std::string> kept;
        for (const std::string& line : in_turn)
            if (line.find(":117:N") == std::string::npos) kept.push_back(line);
        EXPECT_EQ(passing, kept);
    }
}

// Shows what happens to values that do not fit. A long name is cut to 64 characters, the date is
// held to its digits (month 100 gives 99, day -1 gives 00, year 10000 gives 9999), a negative size
// becomes 0, and a large one wraps: 12345678901 leaves 345678901.
TEST(RecordFormat, LiteralLinesForNamesAndNumbersAtTheirEdges) {
    struct line_case {
        const char* what;
        std::string name;
        int month, day, year, hour, minute, second;
        std::int64_t size;
        std::uint16_t crc1, crc2, crc3;
        std::string first_110;  // bytes 0-109: all but CRC4 and the line end
    };
    const line_case cases[] = {
        {"a name cut at 64", std::string(70, 'L'), 12, 31, 2107, 23, 59, 58, 999999999, 0xffff,
         0xabcd, 0x0001,
         "Y" + std::string(64, 'L') + " 12/31/2107 23:59:58 999999999 ffff abcd 0001"},
        {"a per cent sign is no format", "C:\\MY FILES\\100%S.TXT", 4, 30, 1992, 10, 15, 42, 3,
         0xfed9, 0x404a, 0x404a,
         "YC:\\MY FILES\\100%S.TXT" + std::string(43, ' ') +
             " 04/30/1992 10:15:42 000000003 fed9 404a 404a"},
        {"a date that could not be read", "C:\\X", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         "YC:\\X" + std::string(60, ' ') + " 00/00/0000 00:00:00 000000000 0000 0000 0000"},
        {"a size of a billion and more", "", 1, 2, 2003, 4, 5, 6, 12345678901LL, 0x00a0, 0x0b00,
         0xc000, "Y" + std::string(64, ' ') + " 01/02/2003 04:05:06 345678901 00a0 0b00 c000"},
        {"values beyond their fields keep the layout", "C:\\X", 100, -1, 10000, 24, 60, 99, -5, 1,
         2, 3, "YC:\\X" + std::string(60, ' ') + " 99/00/9999 24:60:99 000000000 0001 0002 0003"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = record_line(c.name, c.month, c.day, c.year, c.hour, c.minute,
                                             c.second, c.size, c.crc1, c.crc2, c.crc3);
        ASSERT_EQ(line.size(), 117u);
        EXPECT_EQ(line.substr(0, 110), c.first_110);
        EXPECT_EQ(line[110], ' ');
        EXPECT_EQ(line.substr(115), "\r\n");
        // Even a line built from values out of range gets a fourth CRC that fits it, so it is not
        // taken for a damaged record later.
        EXPECT_TRUE(record_is_sound(line.c_str()));
    }
}

namespace {

// The entry the companion holds for the record in slot `slot` of the data
// file, as T reads it: false when there is none that matches the record.
bool entry_of_slot(const data_file_test& t, int slot, companion_entry& entry) {
    // Takes the record's bytes from the data file as it is now, because an entry counts only if it
    // matches them. The slot must lie within the file; its number times 117 is the offset that
    // read_entry is given.
    const std::string records = t.data();
    const int handle = open_companion_for_reading(test_support::test_data_file());
    // No companion to open means no entry, which is an ordinary answer here and not an error.
    if (handle < 0) return false;
    const bool found =
        read_entry(handle, std::int64_t{slot} * record_length,
                   records.substr(static_cast<std::size_t>(slot) * record_length).c_str(), entry);
    close_companion(handle);
    return found;
}

std::string hex(const checksum::sha256_digest& d) {
    checksum::sha256_text text;
    checksum::digest_to_text(d, text);
    return text.data();
}

}  // namespace

// The last extension is replaced, and only in the last part of the path: the dot in C:\A.B\CRC
// belongs to a directory. A data file that already ends in .SUM gets a second .SUM, since
// otherwise the companion would be the data file itself.
TEST(Companion, ItsNameIsTheDataFilesWithTheExtensionSum) {
    const struct {
        const char* data_file;
        const char* companion;
    } cases[] = {
        {"\\CRC.DAT", "\\CRC.SUM"},     {"C:\\VAR\\LIB\\CRC.DAT", "C:\\VAR\\LIB\\CRC.SUM"},
        {"C:\\DATA", "C:\\DATA.SUM"},   {"C:\\A.B\\CRC", "C:\\A.B\\CRC.SUM"},
        {"C:\\X.SUM", "C:\\X.SUM.SUM"}, {"C:/ETC/BASE.LST", "C:/ETC/BASE.SUM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_file);
        companion_name name;
        companion_path(c.data_file, name);
        EXPECT_STREQ(name.data(), c.companion);
    }
}

namespace {
// Declared here because the next test uses it before its definition. Both unnamed namespaces of a
// source file are the same namespace, so this names the function defined below.
companion_entry entry_with_every_field();
}  // namespace

TEST(Companion, AnEntryKeepsEveryFieldAndATornOneIsNone) {
    // Starts from the full entry and removes the seal and the long name, which leaves the entry of
    // an unsealed record with a short name.
    companion_entry e = entry_with_every_field();
    e.sealed = false;
    e.seal = {};
    e.long_name_length = 0;
    e.long_name = {};
    const std::string record = sound_record("C:\\BIN\\DASH");
    // Binding stores the tie to the 117 bytes of the record in the entry, so it must happen before
    // encoding.
    bind_entry(record.c_str(), e);
    entry_bytes bytes;
    encode_entry(e, bytes);
    companion_entry back;
    ASSERT_TRUE(decode_entry(bytes, back));
    EXPECT_TRUE(entry_matches(back, record.c_str()));
    EXPECT_EQ(differing_strong_fields(e, back), 0u);
    // A time before 1970 and a group number with its top bit set come back with the right sign,
    // which a conversion through the wrong integer type would spoil.
    EXPECT_EQ(back.ctime_sec, -5);
    EXPECT_EQ(back.gid, 0xfffffffeu);
    // Any byte changed (a torn write, a hand edit) makes it no entry.
    for (const int at : {0, 8, 40, 200, 600, 1023}) {
        SCOPED_TRACE(at);
        entry_bytes torn = bytes;
        torn[static_cast<std::size_t>(at)] ^= 1;
        EXPECT_FALSE(decode_entry(torn, back));
    }
    // Bound to its record's 117 bytes: another line, or this one changed, is not its record.
    std::string other = record;
    // Byte 100 is the blank between the first and the second CRC, so it turns into '0'. The choice
    // of two digits makes sure that the byte changes whatever it was.
    other[100] = other[100] == '0' ? '1' : '0';
    EXPECT_FALSE(entry_matches(e, other.c_str()));
    EXPECT_FALSE(entry_matches(e, sound_record("C:\\BIN\\SH").c_str()));
}

namespace {

// An entry with every field set to a value of its own, so that a field put
// at another place, of another length or in another byte order shows.
companion_entry entry_with_every_field() {
    companion_entry e;
    e.content = checksum::sha256_of("content", 7);
    e.type = entry_type::link_to_regular;
    e.mode = 04755;
    e.uid = 1000;
    e.gid = 0xfffffffe;
    // Four different byte values, so swapped or shifted bytes show in the literal below; a number
    // such as 1 would hide some of them.
    e.links = 0x01020304;
    e.ctime_sec = -5;
    e.ctime_nsec = 999999999;
    e.caps = checksum::sha256_of("caps", 4);
    e.acl = checksum::sha256_of("acl", 3);
    e.link_digest = checksum::sha256_of("link", 4);
    // The length is a value apart from the text: the next line fills the whole room with L, with
    // no zero to end it.
    e.link_length = 300;
    std::memset(e.link_text.data(), 'L', entry_link_text_room);
    e.record_digest = checksum::sha256_of("record", 6);
    std::memset(e.record_name.data(), ' ', e.record_name.size());
    // The 11 characters go over a field filled with blanks, as the name stands in a record, and no
    // terminating zero is stored.
    std::memcpy(e.record_name.data(), "C:\\BIN\\DASH", 11);
    e.sealed = true;
    e.seal = checksum::sha256_of("seal", 4);
    e.long_name_length = 70;
    // 70 letters that run through the alphabet, from A to R in the third round, so a name moved by
    // some places differs from the right one.
    for (int i = 0; i < 70; ++i)
        e.long_name[static_cast<std::size_t>(i)] = static_cast<char>('A' + i % 26);
    return e;
}

// Bytes [from, to) of an entry, 32 to a line.
std::string hex_lines(const entry_bytes& bytes, std::size_t from = 0, std::size_t to = entry_size) {
    std::string out;
    // Two hexadecimal digits and the zero that snprintf puts behind them.
    char pair[3];
    for (std::size_t at = from; at < to; ++at) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[at]);
        out += pair;
        // Lines are counted from the start of the range and not of the entry, so a range beginning
        // at a multiple of 32 prints in the same rows as the expected text.
        if ((at - from) % 32 == 31) out += '\n';
    }
    return out;
}

}  // namespace

// The bytes a SWENTRY1 entry has always had: companions written by every
// earlier program read the same, and this one keeps writing them so, as the
// first part of every entry it writes.
TEST(Companion, AVersionOneEntryIsWrittenByteForByteAsItAlwaysWas) {
    entry_bytes bytes;
    encode_entry(entry_with_every_field(), bytes);
    const char* const every_field =
        "5357454e5452593102014600ed090000e8030000feffffff04030201ffc99a3b\n"
        "fbffffffffffffffed7002b439e9ac845f22357d822bac1444730fbdb6016d3e\n"
        "c9432297b9ec9f73709523528f4df152c0cfbb352eda593872fd6bd72543de62\n"
        "ca8d1f0b4c19cdb62344f08e51026cf9ab687357a588e941f1a861cfed582729\n"
        "11c2288a7ab1f52bb1b1bdb480c61d075300d9bff7d9cb69cf31695ea048e478\n"
        "facadf426e8d0fb070ce871f8a3d3fb449bc3c3ace6547cef02dfc74ffe48d91\n"
        "2532a724bfdbe5b9433a5c42494e5c4441534820202020202020202020202020\n"
        "2020202020202020202020202020202020202020202020202020202020202020\n"
        "20202020202020202c014c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c\n"
        "4c4c4c4c4c4c4c4cf0f668bf610e5cf9f11d2aa50f924ada10797100e8f05de0\n"
        "85842ddb6370a8674142434445464748494a4b4c4d4e4f505152535455565758\n"
        "595a4142434445464748494a4b4c4d4e4f505152535455565758595a41424344\n"
        "45464748494a4b4c4d4e4f505152000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "0000000000000000000000000000000000000000000000000000000000000000\n"
        "6a9a65b30b4e5d6c8e1067fda74e462c59092b7113c30a201af6ada81c90155c\n";
    EXPECT_EQ(hex_lines(bytes), every_field);
    // An empty entry: the magic, zeros, and its own digest.
    encode_entry(companion_entry{}, bytes);
    // The first line is 16 digits of magic and 48 zeros, which makes 32 bytes.
    std::string empty = "5357454e54525931" + std::string(48, '0') + "\n";
    // 30 lines of zeros follow the first one. 31 * 32 = 992, so the digest of the entry takes the
    // last line, bytes 992 to 1023.
    for (int line = 1; line < 31; ++line) empty += std::string(64, '0') + "\n";
    empty += "14cc7bc169b5f3d5b45e1733caa3305d4c61086bfffa5629a79f892a234b771b\n";
    EXPECT_EQ(hex_lines(bytes), empty);
}

namespace {

// Every field of version 2 set too: the host path, the tree's fields, the
// extension's seal, the digest of the other extended attributes.
companion_entry extended_entry_with_every_field() {
    // Version 2 adds to version 1's fields and replaces none of them, so the first part of the
    // encoded entry can be compared with that of the plain entry.
    companion_entry e = entry_with_every_field();
    e.extension_sealed = true;
    e.tree_held = true;
    e.tree_part_power = 24;
    e.tree_root = checksum::sha256_of("tree", 4);
    e.extension_seal = checksum::sha256_of("extension seal", 14);
    // The path goes in through its function, which sets the length together with the text and
    // takes a path whole or not at all.
    give_entry_host_path("/Usr/Bin/Tac.Bin", e);
    e.xattrs = checksum::sha256_of("xattrs", 6);
    return e;
}

}  // namespace

// Version 2's part, which the extension file holds: its fields where
// doc/companion.md puts them, zeros where it has none, and its digest over
// the whole entry, version 1's part with it.
TEST(Companion, AVersionTwoEntryIsWrittenByteForByte) {
    entry_bytes bytes;
    encode_entry(extended_entry_with_every_field(), bytes);
    entry_bytes v1_only;
    encode_entry(entry_with_every_field(), v1_only);
    // The first 1,024 bytes do not depend on the added fields. This is what lets a program that
    // knows only version 1 go on reading the entry.
    EXPECT_EQ(std::memcmp(bytes.data(), v1_only.data(), entry_size), 0);
    // 1024 SWENTRY2, 1032 flags, 1033 the part size, 1034 the host path's
    // length, 1040 the tree's root, 1072 the extension's seal, 1104 the host path.
    EXPECT_EQ(hex_lines(bytes, 1024, 1152),
              "5357454e545259320318100000000000dc9c5edb8b2d479e697b4b0b8ab874f3\n"
              "2b325138598ce9e7b759eb82921106228023473d865e5529f5484787ab5f03d5\n"
              "a8aa419ec87b98d851ea9c318e2daa032f5573722f42696e2f5461632e42696e\n"
              "0000000000000000000000000000000000000000000000000000000000000000\n");
    std::string zeros;
    // From 1152 to 1856 there are 704 bytes, 22 lines of 32: the unused rest of the room for the
    // host path must be zeros.
    for (int line = 0; line < (1856 - 1152) / 32; ++line) zeros += std::string(64, '0') + "\n";
    EXPECT_EQ(hex_lines(bytes, 1152, 1856), zeros);
    // 1872 the digest of the other extended attributes: SHA-256 of "xattrs".
    EXPECT_EQ(hex_lines(bytes, 1856, 1920),
              "00000000000000000000000000000000cd8fc3946657016e2ac333e20faea5d6\n"
              "719d1eb4e834845763a8180c0a8452c600000000000000000000000000000000\n");
    zeros.clear();
    // Three lines of zeros lead up to the digest of the entry at 2016, the last 32 of its 2048
    // bytes.
    for (int line = 0; line < (2016 - 1920) / 32; ++line) zeros += std::string(64, '0') + "\n";
    EXPECT_EQ(hex_lines(bytes, 1920, 2016), zeros);
    // Worked out over the bytes above apart from the code (Python's hashlib).
    EXPECT_EQ(hex_lines(bytes, 2016, 2048),
              "e29facefa1293828452500b65034d728050338058be07b8f08c6c65bb0648da4\n");
}

// A device's entry: version 1's type byte 3 (neither a regular file nor a
// link to one), version 2's kind at 1856 and its device number at 1864.
// The bytes and both digests were worked out apart from the code (Python's
// hashlib over the layout doc/companion.md gives).
TEST(Companion, ADevicesKindAndNumberAreWrittenByteForByte) {
    companion_entry e;
    // Version 1 has no type for a device, so its part says "other" and the kind and number go into
    // version 2's part. Both must be set for the two parts to agree.
    e.type = entry_type::other;
    e.kind = platform::entry_kind::character_device;
    e.device_number = 0x103;  // 1,3: /dev/null
    e.mode = 0620;
    e.gid = 5;
    entry_bytes bytes;
    encode_entry(e, bytes);
    EXPECT_EQ(hex_lines(bytes, 0, 32),
              "5357454e54525931030000009001000000000000050000000000000000000000\n");
    EXPECT_EQ(hex_lines(bytes, 992, 1024),
              "7227190b09b5ab853cc371b50bbd8a5cdfc1b39b1df5b3d6196c3b22853c9a31\n");
    EXPECT_EQ(hex_lines(bytes, 1856, 1888),
              "0500000000000000030100000000000000000000000000000000000000000000\n");
    EXPECT_EQ(hex_lines(bytes, 2016, 2048),
              "b7d8e2e32e9b80aeafca54c4c869b75d86534ab8e976a886c5449f73e1a4f23e\n");
    companion_entry back;
    ASSERT_TRUE(decode_entry(bytes, back));
    EXPECT_TRUE(back == e);
    value_text shown;
    // The table of strong fields is indexed by the value of the enumerator, so its order must
    // follow the enumeration. The type field puts the kind and the device number together into one
    // text.
    strong_fields[static_cast<std::size_t>(strong_field::type)].show(back, shown);
    EXPECT_STREQ(shown.data(), "character device 1,3");
    // Read as version 1 alone (its extension gone), it is still no regular file.
    std::fill(bytes.begin() + extension_part_at, bytes.end(), std::uint8_t{0});
    ASSERT_TRUE(decode_entry(bytes, back));
    // What is left says that this is not a regular file but no longer which kind it is, so the
    // kind must be unknown and not a guess.
    EXPECT_EQ(kind_of(back), platform::entry_kind::unknown);
    EXPECT_EQ(back.type, entry_type::other);
}

TEST(Companion, AVersionTwoEntryReadsBackAsItWasWritten) {
    companion_entry longest = extended_entry_with_every_field();
    // Bytes 1104 to 1855 are 752 places, so a path of 751 leaves one for a closing zero. The bytes
    // added run from 0x80 to 0xf7, none of them a zero that would end the path early.
    std::string path = "/";
    while (path.size() < 751) path += std::string(1, static_cast<char>(0x80 + path.size() % 120));
    give_entry_host_path(path.c_str(), longest);
    ASSERT_EQ(longest.host_path_length, 751);
    companion_entry unsealed = extended_entry_with_every_field();
    unsealed.extension_sealed = false;
    unsealed.extension_seal = {};
    companion_entry extended_without_xattrs = extended_entry_with_every_field();
    extended_without_xattrs.xattrs = {};
    const struct {
        const char* what;
        companion_entry entry;
    } cases[] = {
        {"every field", extended_entry_with_every_field()},
        {"the longest host path, bytes that are not UTF-8", longest},
        {"not sealed", unsealed},
        {"the extended attributes not taken", extended_without_xattrs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        entry_bytes bytes;
        encode_entry(c.entry, bytes);
        companion_entry back;
        ASSERT_TRUE(decode_entry(bytes, back));
        EXPECT_TRUE(back == c.entry);
        std::array<char, entry_host_path_room> shown{};
        // entry_host_path copies the path out with a zero at its end and answers false when the
        // entry holds none, as in the last check of this test.
        ASSERT_TRUE(entry_host_path(back, shown));
        EXPECT_EQ(std::string(shown.data()),
                  std::string(c.entry.host_path.data(), c.entry.host_path_length));
    }
    // A path the entry cannot hold whole is not held at all, never cut.
    companion_entry too_long = extended_entry_with_every_field();
    // One byte more, 752, is refused. The entry already held another path, and the length of 0
    // shows that this one is given up too and is not left in place as if it belonged to the file.
    give_entry_host_path((path + "x").c_str(), too_long);
    EXPECT_EQ(too_long.host_path_length, 0);
    std::array<char, entry_host_path_room> shown{};
    EXPECT_FALSE(entry_host_path(too_long, shown));
}

// An older program rewriting a record writes its version 1 part alone: the
// extension, bound to the bytes it was written with, is not taken with it.
TEST(Companion, AnOlderProgramsWriteOfVersionOnesPartIsReadAsVersionOne) {
    entry_bytes bytes;
    encode_entry(extended_entry_with_every_field(), bytes);
    companion_entry rewritten_by_v1 = entry_with_every_field();
    rewritten_by_v1.links = 9;
    entry_bytes v1;
    encode_entry(rewritten_by_v1, v1);
    // Replaces the first 1,024 bytes and leaves the rest. Version 2's digest covers the whole
    // entry, so it no longer holds, and decode_entry falls back to version 1 with its new link
    // count of 9.
    std::memcpy(bytes.data(), v1.data(), entry_size);
    companion_entry back;
    ASSERT_TRUE(decode_entry(bytes, back));
    EXPECT_TRUE(back == rewritten_by_v1);
    EXPECT_EQ(back.host_path_length, 0);
    std::array<char, entry_host_path_room> shown{};
    EXPECT_FALSE(entry_host_path(back, shown));
}

TEST(Companion, AVersionOneEntryReadsBackAsItWasWritten) {
    entry_bytes bytes;
    encode_entry(entry_with_every_field(), bytes);
    companion_entry back;
    ASSERT_TRUE(decode_entry(bytes, back));
    // The buffer has room for version 2's part as well, but with none of its fields set the entry
    // read back must equal one that never had them.
    EXPECT_TRUE(back == entry_with_every_field());
}

// Values at the ends of their ranges go through encoding and back. Equality of the whole entry is
// the main check; differing_strong_fields must then find no difference either.
TEST(Companion, EveryEntryDecodesToWhatWasEncoded) {
    companion_entry regular = entry_with_every_field();
    regular.type = entry_type::regular;
    // A regular file has no link, so the three link fields are emptied along with the change of
    // type.
    regular.link_digest = {};
    regular.link_length = 0;
    regular.link_text = {};
    regular.sealed = false;
    regular.seal = {};
    regular.long_name_length = 0;
    regular.long_name = {};
    companion_entry extremes = regular;
    extremes.mode = 07777;
    extremes.uid = 0;
    extremes.gid = 0xffffffff;
    extremes.links = 0xffffffff;
    extremes.ctime_sec = std::numeric_limits<std::int64_t>::min();
    // Not a time a file can have, but it shows that the field is read back as a signed number over
    // its whole range.
    extremes.ctime_nsec = std::numeric_limits<std::int32_t>::min();
    companion_entry late = regular;
    late.ctime_sec = std::numeric_limits<std::int64_t>::max();
    late.ctime_nsec = std::numeric_limits<std::int32_t>::max();
    companion_entry short_link = entry_with_every_field();
    // Emptied first, or the L's of the full entry would stand behind the 13 characters of the
    // path.
    short_link.link_text = {};
    std::memcpy(short_link.link_text.data(), "/usr/bin/dash", 13);
    short_link.link_length = 13;
    companion_entry longest_name = entry_with_every_field();
    // The name fills its room to the last byte, which leaves no zero at the end. A reader has to
    // go by the length and must not look for a terminator.
    longest_name.long_name_length = entry_long_name_room;
    std::memset(longest_name.long_name.data(), 'W', entry_long_name_room);
    const struct {
        const char* what;
        companion_entry entry;
    } cases[] = {
        {"empty", companion_entry{}},
        {"every field", entry_with_every_field()},
        {"a regular file, not sealed", regular},
        {"the extremes of each integer", extremes},
        {"the latest times", late},
        {"a short link text", short_link},
        {"the longest long name", longest_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        entry_bytes bytes;
        encode_entry(c.entry, bytes);
        companion_entry back;
        ASSERT_TRUE(decode_entry(bytes, back));
        EXPECT_TRUE(back == c.entry);
        EXPECT_EQ(differing_strong_fields(c.entry, back), 0u);
    }
}

TEST(Companion, ATornClearedOrUnknownVersionEntryIsNoEntry) {
    entry_bytes bytes;
    encode_entry(entry_with_every_field(), bytes);
    companion_entry back;
    // Any one byte of version 1's part changed, wherever it is.
    for (std::size_t at = 0; at < static_cast<std::size_t>(entry_size); ++at) {
        entry_bytes torn = bytes;
        torn[at] ^= 0x80;
        if (decode_entry(torn, back)) ADD_FAILURE() << "byte " << at << " changed still decodes";
    }
    // Torn across: the first half of one entry over another's second half.
    entry_bytes other;
    encode_entry(companion_entry{}, other);
    entry_bytes spliced = bytes;
    // Each half comes from an entry that is valid by itself. The digest at 992 belongs to the
    // second half and was made over another first half, so the mixture is refused.
    std::memcpy(spliced.data() + 512, other.data() + 512, 512);
    EXPECT_FALSE(decode_entry(spliced, back));
    // Version 2's part changed: the entry is read as version 1, without it.
    for (const std::size_t at : {std::size_t{1024}, std::size_t{1034}, std::size_t{1104},
                                 std::size_t{2015}, std::size_t{2047}}) {
        SCOPED_TRACE(at);
        entry_bytes torn = bytes;
        torn[at] ^= 0x80;
        ASSERT_TRUE(decode_entry(torn, back));
        EXPECT_EQ(back.host_path_length, 0);
        EXPECT_FALSE(has_extension_fields(back));
    }
    // Cleared, or never written.
    entry_bytes zeros{};
    EXPECT_FALSE(decode_entry(zeros, back));
    // Another version's magic, its digest made to hold: a version this
    // program does not know is none.
    for (const char* magic : {"SWENTRY0", "SWENTRY2", "SWENTRY9", "swentry1"}) {
        SCOPED_TRACE(magic);
        entry_bytes unknown = bytes;
        std::memcpy(unknown.data(), magic, 8);
        // The digest is made again over bytes 0-991 and stored at 992, so it fits the changed
        // magic. Without that the entry would be refused for its digest, and the test would say
        // nothing about the magic.
        const checksum::sha256_digest self = checksum::sha256_of(unknown.data(), 992);
        std::memcpy(unknown.data() + 992, self.data(), self.size());
        EXPECT_FALSE(decode_entry(unknown, back));
        // After a refusal the caller's entry is empty, so values from an earlier decode cannot be
        // taken for those of this one.
        EXPECT_TRUE(back == companion_entry{});
    }
}

// Each strong field tells a change of its own value and of nothing else; the
// seal is verified, never compared.
TEST(Companion, EachStrongFieldSeesItsOwnChangeOnly) {
    // Each row changes one member of a full entry and names the strong field that must report it.
    // Several members can feed one field: the digest of a link counts as type, and seconds and
    // nanoseconds both count as ctime.
    const struct {
        strong_field field;
        void (*change)(companion_entry&);
    } cases[] = {
        {strong_field::digest, [](companion_entry& e) { e.content[31] ^= 1; }},
        {strong_field::type, [](companion_entry& e) { e.type = entry_type::regular; }},
        {strong_field::type, [](companion_entry& e) { e.link_digest[0] ^= 1; }},
        {strong_field::mode, [](companion_entry& e) { e.mode ^= 01000; }},
        {strong_field::owner, [](companion_entry& e) { e.uid += 1; }},
        {strong_field::group, [](companion_entry& e) { e.gid += 1; }},
        {strong_field::links, [](companion_entry& e) { e.links += 1; }},
        {strong_field::caps, [](companion_entry& e) { e.caps[0] ^= 1; }},
        {strong_field::acl, [](companion_entry& e) { e.acl[0] ^= 1; }},
        {strong_field::ctime, [](companion_entry& e) { e.ctime_nsec += 1; }},
        {strong_field::ctime, [](companion_entry& e) { e.ctime_sec += 1; }},
        {strong_field::xattrs, [](companion_entry& e) { e.xattrs[0] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strong_fields[static_cast<std::size_t>(c.field)].name);
        companion_entry changed = extended_entry_with_every_field();
        c.change(changed);
        // The result is a set of bits, and comparing it with a single bit checks both things at
        // once: the right field is reported and no other is.
        EXPECT_EQ(differing_strong_fields(extended_entry_with_every_field(), changed),
                  strong_bit(c.field));
    }
    // An entry written before the digest was taken (zeros) holds none to
    // compare: neither side's zeros are a change.
    companion_entry before = extended_entry_with_every_field();
    // Zeros stand for "not taken". If they counted as a difference, entries recorded before this
    // digest existed would all be reported as changed.
    before.xattrs = {};
    EXPECT_EQ(differing_strong_fields(before, extended_entry_with_every_field()), 0u);
    EXPECT_EQ(differing_strong_fields(extended_entry_with_every_field(), before), 0u);
    companion_entry unsealed = entry_with_every_field();
    // The seal and its flag differ here and the result is still 0. The verdict on a seal comes
    // from check_strong, which takes account of the key.
    unsealed.sealed = false;
    unsealed.seal = {};
    EXPECT_EQ(differing_strong_fields(entry_with_every_field(), unsealed), 0u);
}

// doc/companion.md gives the bytes of versions 1 and 2 for every other
// reader: each field of the tables the code walks stands there at its place.
TEST(Companion, TheDocumentGivesEachFieldOfEveryVersionWhereTheCodePutsIt) {
    std::string source = __FILE__;
    // Cuts the path of this source file at its last "tests/", which leaves the root of the
    // sources. The path the compiler was given must contain that directory.
    source.erase(source.rfind("tests/"));
    std::ifstream in(source + "doc/companion.md");
    ASSERT_TRUE(in) << source;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const entry_version* v1 = find_entry_version(entry_versions(), 1);
    ASSERT_NE(v1, nullptr);
    // Writes a field's place as the document does, with the last byte included: offset 0 and
    // length 8 give 0-7, and a single byte is given by its number alone.
    const auto span_of = [](int at, int length) {
        return length == 1 ? std::to_string(at)
                           : std::to_string(at) + "-" + std::to_string(at + length - 1);
    };
    // A cell of the first column may hold one span or several separated by commas. The patterns
    // match a span that stands alone, first or last in its cell; one in the middle of three would
    // not be found.
    const auto documented = [&](const std::string& span) {
        return text.find("\n| " + span + " |") != std::string::npos ||
               text.find("\n| " + span + ", ") != std::string::npos ||
               text.find(", " + span + " |") != std::string::npos;
    };
    EXPECT_TRUE(documented(span_of(0, 8)));
    EXPECT_NE(text.find("| 0-7 | `" + std::string(v1->magic.data(), 8) + "` |"), std::string::npos);
    for (const entry_field& f : v1->fields) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(documented(span_of(f.at, f.length))) << span_of(f.at, f.length);
    }
    EXPECT_TRUE(documented(span_of(v1->self_digest_at, 32)));
    // And version 2's, in the table of its own part.
    const entry_version* v2 = find_entry_version(entry_versions(), 2);
    ASSERT_NE(v2, nullptr);
    EXPECT_NE(text.find("| " + span_of(v2->magic_at, 8) + " | `" +
                        std::string(v2->magic.data(), 8) + "` |"),
              std::string::npos);
    for (const entry_field& f : v2->fields) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(documented(span_of(f.at, f.length))) << span_of(f.at, f.length);
    }
    EXPECT_TRUE(documented(span_of(v2->self_digest_at, 32)));
}

namespace {

// A version as a later program would add it: version 1's bytes whole, then
// its own, here one field (the link count once more, at a place of its own).
constexpr entry_field extension_fields[] = {
    {.at = 1032,
     .length = 4,
     .what = "the link count",
     .coding = little_endian<&companion_entry::links>},
};
// Sets the second part behind version 1's 1,024 bytes: magic at 1024, one field at 1032 and the
// digest in the last 32 of 2,048 bytes. The member extends names the version whose part comes
// first and has to hold too.
entry_version extended_version() {
    return {.number = 2,
            .magic = {'S', 'W', 'E', 'N', 'T', 'R', 'Y', '2'},
            .magic_at = entry_size,
            .length = 2 * entry_size,
            .self_digest_at = 2 * entry_size - 32,
            .extends = 1,
            .fields = extension_fields};
}

}  // namespace

TEST(Companion, ALaterVersionKeepsVersionOneReadableAndFallsBackToIt) {
    // The test passes a table of its own, the program's version 1 and the made-up version 2, so it
    // exercises the walk over the table and not the program's real second version.
    const std::array<entry_version, 2> known = {entry_versions()[0], extended_version()};
    const companion_entry x = entry_with_every_field();
    std::array<std::uint8_t, 2 * entry_size> bytes{};
    ASSERT_TRUE(encode_entry_as(known, 2, x, bytes));
    companion_entry back;
    const entry_version* read = decode_known_entry(known, bytes, back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->number, 2);
    EXPECT_TRUE(back == x);
    // Its first 1,024 bytes are the version 1 entry, which this program reads as before.
    entry_bytes v1{};
    encode_entry(x, v1);
    EXPECT_EQ(std::memcmp(bytes.data(), v1.data(), entry_size), 0);

    // An older program writes its version 1 entry over the first part alone:
    // the later part, bound to other bytes, is not taken with it.
    companion_entry newer = x;
    newer.links = 7;
    encode_entry(newer, v1);
    std::array<std::uint8_t, 2 * entry_size> rewritten = bytes;
    std::memcpy(rewritten.data(), v1.data(), entry_size);
    read = decode_known_entry(known, rewritten, back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->number, 1);
    EXPECT_TRUE(back == newer);
    // The later part torn: version 1's part still counts; version 1's torn: nothing does.
    std::array<std::uint8_t, 2 * entry_size> torn = bytes;
    // Byte 1500 lies in the second part, behind 1024. Version 1's digest does not reach it, so the
    // first part is still good by itself.
    torn[1500] ^= 1;
    read = decode_known_entry(known, torn, back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->number, 1);
    // Starts again from undamaged bytes, so that the first part alone is torn. The later version
    // extends version 1 and is worth nothing without it.
    torn = bytes;
    torn[100] ^= 1;
    EXPECT_EQ(decode_known_entry(known, torn, back), nullptr);
    // Only the versions this program knows are written, each into bytes it fills.
    EXPECT_FALSE(encode_entry_as(entry_versions(), 3, x, bytes));
    EXPECT_TRUE(encode_entry_as(entry_versions(), 2, x, bytes));  // its 2,048 bytes exactly
    // The version that encode_entry writes must be one the table knows, or entries would be
    // written that the program could not read back.
    EXPECT_EQ(find_entry_version(entry_versions(), written_entry_version)->number, 2);
}

// Three recordings fill slots 0 to 2, and each companion entry is then compared with what the
// system says about the file. The link in slot 2 shows that mode and content come from the file it
// leads to, while the link's own text is kept beside them.
TEST_F(data_file_test, RecordingWritesTheEntryOfItsSlotFromTheDescriptorMeasured) {
    tree.write("A.TXT", "first");
    tree.write("B.TXT", "abc");
    ASSERT_EQ(chmod(tree.host("B.TXT").c_str(), 04751), 0);
    ASSERT_EQ(symlink(tree.host("B.TXT").c_str(), tree.host("L.TXT").c_str()), 0);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\B.TXT"), 0);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\L.TXT"), 0);
    struct stat info;
    // Taken after the recordings. The times can still agree, because reading a file does not alter
    // its change time; a recording that touched the owner, mode or links of the file would show
    // here.
    ASSERT_EQ(stat(tree.host("B.TXT").c_str(), &info), 0);
    companion_entry e;
    ASSERT_TRUE(entry_of_slot(*this, 1, e));
    EXPECT_EQ(hex(e.content), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(e.type, entry_type::regular);
    EXPECT_EQ(e.mode, 04751u);
    EXPECT_EQ(e.uid, info.st_uid);
    EXPECT_EQ(e.gid, info.st_gid);
    // A symbolic link adds nothing to the link count of its target, so the count stays at 1 with
    // L.TXT present.
    EXPECT_EQ(e.links, 1u);
    EXPECT_EQ(e.ctime_sec, info.st_ctim.tv_sec);
    EXPECT_EQ(e.ctime_nsec, info.st_ctim.tv_nsec);
    EXPECT_EQ(e.caps, platform::meta_digest{});
    // A link: the file it leads to, and the link's own text.
    ASSERT_TRUE(entry_of_slot(*this, 2, e));
    EXPECT_EQ(e.type, entry_type::link_to_regular);
    EXPECT_EQ(std::string(e.link_text.data()), tree.host("B.TXT"));
    EXPECT_EQ(e.mode, 04751u);
    ASSERT_TRUE(entry_of_slot(*this, 0, e));
    EXPECT_EQ(hex(e.content), hex(checksum::sha256_of("first", 5)));
    // The slot of the companion is that of the record: 1 KiB after a 1 KiB header.
    EXPECT_EQ(tree.read("CRC.SUM").size(), 4u * 1024u);
}

// The entry must go with its record, since the slot will be used again and an entry left behind
// would lie beside another file's record.
TEST_F(data_file_test, DeletingARecordTakesItsEntryAwayAndAReusedSlotGetsItsOwn) {
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    tree.write("C.TXT", "c");
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\B.TXT"), 0);
    EXPECT_EQ(delete_record(test_support::test_data_file(), "C:\\A.TXT"), 0);
    companion_entry e;
    EXPECT_FALSE(entry_of_slot(*this, 0, e));
    // The cleared entry is zeros, not a stale entry waiting for a record.
    const std::string sum = tree.read("CRC.SUM");
    // Slot 0 starts behind the 1,024 bytes of the header.
    EXPECT_EQ(sum.substr(1024, 1024), std::string(1024, '\0'));
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\C.TXT"), 0);  // into the free slot 0
    ASSERT_TRUE(entry_of_slot(*this, 0, e));
    EXPECT_EQ(hex(e.content), hex(checksum::sha256_of("c", 1)));
    // The neighbour in slot 1 keeps its entry through the delete and the reuse of slot 0.
    ASSERT_TRUE(entry_of_slot(*this, 1, e));
    EXPECT_EQ(hex(e.content), hex(checksum::sha256_of("b", 1)));
}

// An entry speaks for the exact 117 bytes it was bound to. A record changed without the companion
// being written loses its entry, so old strong values are not applied to new ones.
TEST_F(data_file_test, ARecordRewrittenWithoutItsEntryHasNone) {
    tree.write("A.TXT", "a");
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\A.TXT"), 0);
    companion_entry e;
    ASSERT_TRUE(entry_of_slot(*this, 0, e));
    // Another program (or an intruder) rewrites the record to a new file's values.
    std::string line = data();
    line.replace(86, 9, "000000002");
    // Works out the fourth CRC again, so the changed line is sound as a record. What rejects the
    // entry is then its tie to the old bytes and not a damaged line.
    test_support::reseal(line);
    tree.write("CRC.DAT", line);
    EXPECT_FALSE(entry_of_slot(*this, 0, e));
    // Recording it again gives it its entry.
    tree.write("A.TXT", "ab");
    // The result 1 says that the rewritten record was found and updated in its slot; the new entry
    // is bound to the new line.
    EXPECT_EQ(record_file(test_support::test_data_file(), "C:\\A.TXT"), 1);
    ASSERT_TRUE(entry_of_slot(*this, 0, e));
    EXPECT_EQ(hex(e.content), hex(checksum::sha256_of("ab", 2)));
}

// T and F judge a file measured now by one policy: the fields that differ
// from its entry, and its seal by whether it was sealed and whether the key
// is given now.
TEST_F(data_file_test, TheStrongCheckJudgesTheEntryAndItsSealOneWay) {
    tree.write("KEY", std::string(64, 'a'));
    ASSERT_EQ(chmod(tree.host("KEY").c_str(), 0600), 0);
    std::array<char, 512> why{};
    tree.write("PLAIN.TXT", "plain");
    tree.write("SEALED.TXT", "sealed");
    ASSERT_EQ(record_file(test_support::test_data_file(), "C:\\PLAIN.TXT"), 0);
    // The key is loaded between the two recordings, so the first entry is written without a seal
    // and the second with one. It is forgotten again so that each row decides whether there is a
    // key.
    ASSERT_TRUE(load_seal_key(tree.host("KEY").c_str(), why)) << why.data();
    ASSERT_EQ(record_file(test_support::test_data_file(), "C:\\SEALED.TXT"), 0);
    forget_seal_key();
    const std::string records = data();
    const unsigned seal = strong_bit(strong_field::seal), mode = strong_bit(strong_field::mode);
    constexpr int plain = 0, sealed = 1;
    // The rules for the seal in short: sealed with the key given is verified; sealed without the
    // key is unchecked and no difference; with the key given, an entry that was never sealed, or
    // no entry at all, counts as a difference in the seal.
    const struct {
        const char* what;
        int slot;
        bool key_now, companion, mode_changed;
        bool has_entry;
        unsigned differing;
        bool held, unchecked;
    } cases[] = {
        {"unchanged", plain, false, true, false, true, 0, false, false},
        {"its mode changed", plain, false, true, true, true, mode, false, false},
        {"sealed, no key given", sealed, false, true, false, true, 0, false, true},
        {"sealed, the key given", sealed, true, true, false, true, 0, true, false},
        {"sealed, the key given, its mode changed", sealed, true, true, true, true, mode, true,
         false},
        {"never sealed, the key given", plain, true, true, false, true, seal, false, false},
        {"no companion", plain, false, false, false, false, 0, false, false},
        {"no companion, the key given", sealed, true, false, false, false, seal, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string record =
            records.substr(std::size_t{record_length} * c.slot, record_length);
        // The stored entry itself serves as what is measured now, so the two agree in all fields
        // until the mode is changed on purpose.
        companion_entry now;
        ASSERT_TRUE(entry_of_slot(*this, c.slot, now));
        if (c.mode_changed) now.mode ^= 0100;
        // The key has to be loaded before check_strong runs, which is not handed a key and works
        // with the one loaded at the time.
        if (c.key_now) {
            ASSERT_TRUE(load_seal_key(tree.host("KEY").c_str(), why)) << why.data();
        }
        // A handle of -1 stands for a companion that could not be opened. check_strong then
        // reports no entry.
        const int companion =
            c.companion ? open_companion_for_reading(test_support::test_data_file()) : -1;
        strong_verdict verdict;
        check_strong(companion, std::int64_t{record_length} * c.slot, record.c_str(), now, verdict);
        close_companion(companion);
        // The loaded key outlives the row, so it is dropped here, or the next row without a key
        // would be judged as if it had one.
        forget_seal_key();
        EXPECT_EQ(verdict.has_entry, c.has_entry);
        EXPECT_EQ(verdict.differing, c.differing);
        EXPECT_EQ(verdict.seal_held, c.held);
        EXPECT_EQ(verdict.seal_unchecked, c.unchecked);
    }
    // A file its descriptor told nothing of differs from its entry, never
    // matches it by chance: its type is none.
    measured_file file;
    crc_record line;
    companion_entry now;
    // The file was never opened, so there is no descriptor to measure. The call fails, and the
    // entry it hands back must not look like that of a real file.
    EXPECT_FALSE(build_measured("C:\\PLAIN.TXT", file, nullptr, line, &now));
    EXPECT_EQ(now.type, entry_type::none);
    const int companion = open_companion_for_reading(test_support::test_data_file());
    strong_verdict verdict;
    check_strong(companion, 0, records.c_str(), now, verdict);
    close_companion(companion);
    // The type "none" differs from the recorded regular file, so a failed measurement is reported
    // as a change.
    EXPECT_NE(verdict.differing & strong_bit(strong_field::type), 0u);
}

// A name longer than the 64 places of the field is recorded under a key that fills them: 47
// characters of the name, a tilde and 16 letters, 47 + 1 + 16 = 64. The start of the name stays
// readable and the letters tell long names with the same start apart.
TEST(LongNameKey, APrefixATildeAndSixteenLettersOfTheDigestOfTheWholeName) {
    const std::string name = "C:\\USR\\SHARE\\DOC\\" + std::string(60, 'X') + "\\README.TXT";
    long_key key;
    make_long_key(name.c_str(), 0, key);
    const std::string k(key.data(), key.size());
    EXPECT_EQ(k.substr(0, 48), name.substr(0, 47) + "~");
    // The first 8 bytes of the SHA-256 of the name, a half byte a letter from a (0) to p (15).
    const checksum::sha256_digest d = checksum::sha256_of(name.data(), name.size());
    std::string letters;
    for (int i = 0; i < 8; ++i) {
        // The high half of each byte comes first. A byte 0x5a, for example, gives 'a' + 5 = f and
        // 'a' + 10 = k.
        letters += static_cast<char>('a' + (d[static_cast<std::size_t>(i)] >> 4));
        letters += static_cast<char>('a' + (d[static_cast<std::size_t>(i)] & 15));
    }
    EXPECT_EQ(k.substr(48), letters);
    EXPECT_TRUE(is_long_key(key.data()));
    EXPECT_TRUE(key_is_of(key.data(), name.c_str()));
    // The same key whatever the case typed; another name, or a later variant, another key.
    std::string lower = name;
    // The cast matters: tolower is undefined for a negative value, which a plain char above 127
    // can be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    long_key again, other, next;
    make_long_key(lower.c_str(), 0, again);
    make_long_key((name + "X").c_str(), 0, other);
    make_long_key(name.c_str(), 1, next);
    EXPECT_EQ(again, key);
    EXPECT_NE(other, key);
    EXPECT_NE(next, key);
    // key_is_of accepts the key of a later variant as well, which is needed because a name moves
    // on to one when its first key is taken.
    EXPECT_TRUE(key_is_of(next.data(), name.c_str()));
    EXPECT_FALSE(key_is_of(other.data(), name.c_str()));
    // A name as typed or walked (upper case) is never a key.
    const std::string upper_key = [&] {
        // In capitals the letters behind the tilde no longer mark a key. Since search names are
        // upper-cased, a typed name that looks like a key cannot be mistaken for one.
        std::string u = k;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    EXPECT_FALSE(is_long_key(upper_key.c_str()));
    // Skips the flag, so that the test sees the 64 characters of the name field; a short name
    // padded with blanks is no key.
    EXPECT_FALSE(is_long_key(sound_record("C:\\A.TXT").c_str() + 1));
}

namespace {

// Every long name's first key is the same one; later variants are the real digests.
bool one_first_key(const char*, int variant, std::uint8_t* eight) {
    // Answering false leaves the eight bytes alone and lets the real digest be used; true says
    // that they have been filled in here. Later variants must differ, or two colliding names would
    // have no key left to part them.
    if (variant != 0) return false;
    std::memset(eight, 0x5a, 8);
    return true;
}

// A tree with two nested directories of 60 characters each, deep enough that any file in the inner
// one has a DOS path longer than the 64 places of a record name.
struct long_name_test : data_file_test {
    const std::string dir = std::string(60, 'D') + "/" + std::string(60, 'E');
    std::string dos(const std::string& file) const {
        std::string d = "C:\\" + dir + "\\" + file;
        // dir is written with a slash for the host, while the program is given DOS paths, so the
        // slash becomes a backslash.
        for (char& c : d) c = c == '/' ? '\\' : c;
        return d;
    }
    long_name_test() {
        tree.mkdir(dir.substr(0, 60));
        tree.mkdir(dir);
    }
    // The hook is global and would outlive the test, giving later tests the forced key. Resetting
    // it in the destructor covers a test that stops at a failed ASSERT too.
    ~long_name_test() override { set_long_key_digest_hook(nullptr); }
};

}  // namespace

// The hook forces the collision that real digests would hardly ever give. The second name must
// then take its next variant, and recording, finding, updating and deleting either file must leave
// the record of the other alone.
TEST_F(long_name_test, TwoLongNamesThatShareAKeyKeepARecordEach) {
    set_long_key_digest_hook(one_first_key);
    tree.write(dir + "/ONE.TXT", "one");
    tree.write(dir + "/TWO.TXT", "two");
    const std::string one = dos("ONE.TXT"), two = dos("TWO.TXT");
    long_key first_one, first_two;
    make_long_key(one.c_str(), 0, first_one);
    make_long_key(two.c_str(), 0, first_two);
    ASSERT_EQ(first_one, first_two);  // the same prefix, the same digest
    EXPECT_EQ(record_file(test_support::test_data_file(), one.c_str()), 0);
    // The result 0 means added. A 1 here would mean that the record of the first name had been
    // taken for this one and overwritten.
    EXPECT_EQ(record_file(test_support::test_data_file(), two.c_str()), 0);
    const std::vector<std::string> names = live_names(data());
    ASSERT_EQ(names.size(), 2u);
    long_key second_two;
    make_long_key(two.c_str(), 1, second_two);
    EXPECT_EQ(names[0], std::string(first_one.data(), 64));
    EXPECT_EQ(names[1], std::string(second_two.data(), 64));
    // Each finds its own record, and an update stays in it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::int64_t offset = -1;
        EXPECT_EQ(find_record(test_support::test_data_file(), one.c_str(), offset), 0);
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(find_record(test_support::test_data_file(), two.c_str(), offset), 0);
        EXPECT_EQ(offset, 117);
        tree.write(dir + "/ONE.TXT", "one" + std::to_string(round));
        tree.write(dir + "/TWO.TXT", "two" + std::to_string(round));
        // Updated in the opposite order to the first recording. Each update stays in its own slot,
        // so neither the names nor their order change.
        EXPECT_EQ(record_file(test_support::test_data_file(), two.c_str()), 1);
        EXPECT_EQ(record_file(test_support::test_data_file(), one.c_str()), 1);
        EXPECT_EQ(live_names(data()), names);
    }
    // Deleting one leaves the other, still found under its key.
    EXPECT_EQ(delete_record(test_support::test_data_file(), one.c_str()), 0);
    std::int64_t offset = -1;
    EXPECT_EQ(find_record(test_support::test_data_file(), one.c_str(), offset), -1);
    // The first key of this name is no longer in the file, yet its record stands under the second.
    // The search has to go on to the next variant and must not stop at the missing one.
    EXPECT_EQ(find_record(test_support::test_data_file(), two.c_str(), offset), 0);
    EXPECT_EQ(offset, 117);
    EXPECT_EQ(live_names(data()), std::vector<std::string>{names[1]});
    // Added again, the first takes the free first key.
    EXPECT_EQ(record_file(test_support::test_data_file(), one.c_str()), 0);
    // The record comes back under the free first key and into the free slot 0, so the list is as
    // it was. The second name is not moved up to its first key.
    EXPECT_EQ(live_names(data()), names);
    EXPECT_TRUE(s.messages().empty());
}

// The 64 places of the record hold just the key, so the whole name is kept in the companion entry.
// whole_name_of_record fetches it from there and says where it found it.
TEST_F(long_name_test, ALongNameIsRecordedUnderItsKeyWithTheWholeNameInItsEntry) {
    tree.write(dir + "/FILE.TXT", "content");
    const std::string name = dos("FILE.TXT");
    // 3 + 60 + 1 + 60 + 1 + 8 characters, for C:\, the two directories, their separators and
    // FILE.TXT.
    ASSERT_EQ(name.size(), 133u);
    EXPECT_EQ(record_file(test_support::test_data_file(), name.c_str()), 0);
    const std::string line = data();
    ASSERT_EQ(line.size(), 117u);
    long_key key;
    make_long_key(name.c_str(), 0, key);
    EXPECT_EQ(line.substr(1, 64), std::string(key.data(), 64));
    EXPECT_TRUE(record_is_sound(line.c_str()));
    companion_entry e;
    ASSERT_TRUE(entry_of_slot(*this, 0, e));
    EXPECT_EQ(e.long_name_length, name.size());
    EXPECT_EQ(std::string(e.long_name.data(), e.long_name_length), name);
    // The bytes: the length at 10-11, the name from 552.
    const std::string sum = tree.read("CRC.SUM");
    // The low byte of the length, enough for 133. The cast is needed because a signed char would
    // show that value as negative. The first 1,024 bytes of the companion are its header.
    EXPECT_EQ(static_cast<unsigned char>(sum[1024 + 10]), name.size());
    EXPECT_EQ(sum.substr(1024 + 552, name.size()), name);
    record_name whole;
    const int handle = open_companion_for_reading(test_support::test_data_file());
    EXPECT_EQ(whole_name_of_record(handle, 0, line.c_str(), whole), name_found::entry);
    close_companion(handle);
    EXPECT_EQ(std::string(whole.data()), name);
    // Recording again finds the record by its long name and updates it in place, so the file stays
    // at one slot.
    EXPECT_EQ(record_file(test_support::test_data_file(), name.c_str()), 1);
    EXPECT_EQ(data().size(), 117u);
}

TEST(LongNameKey, ASealCoversTheWholeLongName) {
    // Another name put in a sealed entry in place of the recorded one (as a
    // name that gives the same key could be) fails the seal.
    fixture_tree tree;
    tree.write("KEY", std::string(64, 'a'));
    ASSERT_EQ(chmod(tree.host("KEY").c_str(), 0600), 0);
    std::array<char, 512> why{};
    ASSERT_TRUE(load_seal_key(tree.host("KEY").c_str(), why)) << why.data();
    const std::string one = "C:\\" + std::string(70, 'D') + "\\ONE.TXT";
    const std::string other = "C:\\" + std::string(70, 'D') + "\\TWO.TXT";
    // The record line is the same for both names, which agree in their first 64 characters.
    // Whatever makes the seal fail below must therefore come from the entry.
    const std::string record = sound_record(one.substr(0, 64));
    companion_entry e;
    e.type = entry_type::regular;
    e.long_name_length = static_cast<std::uint16_t>(one.size());
    std::memcpy(e.long_name.data(), one.data(), one.size());
    bind_entry(record.c_str(), e);
    // Sealing comes last: the fields and the tie to the record have to be set already, since the
    // seal speaks for them as they stand at this moment.
    seal_entry(e, record.c_str());
    EXPECT_TRUE(seal_holds(e, record.c_str()));
    companion_entry forged = e;
    // Both names have the same length, so the recorded length still fits and the changed letters
    // alone break the seal.
    std::memcpy(forged.long_name.data(), other.data(), other.size());
    EXPECT_FALSE(seal_holds(forged, record.c_str()));
    // A short name's seal covers what it always did.
    companion_entry plain = e;
    // With a length of 0 the entry has no long name, and the seal is made again over this form.
    // The letter put into the unused room below is then not covered by it.
    plain.long_name_length = 0;
    plain.long_name.fill('\0');
    seal_entry(plain, record.c_str());
    companion_entry plain_other = plain;
    plain_other.long_name[0] = 'X';  // not part of a short name's entry
    EXPECT_TRUE(seal_holds(plain_other, record.c_str()));
    // The key is kept outside the test's own objects, so it must be dropped here, or recordings in
    // later tests would be sealed.
    forget_seal_key();
}
