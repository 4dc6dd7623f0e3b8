#include "driver/command_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "batch/add_many.h"
#include "batch/exclusions.h"
#include "batch/export_digests.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "crcfile/companion_seal.h"
#include "crcfile/data_file.h"
#include "crcfile/default_data_file.h"
#include "dosfs/data_file_lock.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_io.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_presence.h"
#include "dosfs/host_names.h"
#include "dosfs/name_limits.h"
#include "dosfs/process_start.h"
#include "driver/configuration.h"
#include "driver/metrics_file.h"
#include "driver/report_writers.h"
#include "driver/self_check.h"
#include "driver/single_file.h"
#include "driver/update_command.h"
#include "driver/watch_command.h"
#include "report/output_blocks.h"
#include "report/report.h"
#include "screen/file_dialog.h"
#include "screen/file_waits.h"
#include "sumwatch_version.h"
#include "terminal/cp437.h"
#include "terminal/keyboard.h"
#include "terminal/system_log.h"
#include "terminal/terminal_signals.h"

namespace driver {
namespace {

void make_baseline(batch::program_state& program);
int run_configured_command(command_line& line);
void report_changes(batch::program_state& program);
void accept_updates(batch::program_state& program);
void watch_changes(batch::program_state& program);

// The commands the command line runs: the menu's own.
constexpr struct command_option {
    const char* option;
    bool takes_name;
    bool only_reads;  // never creates the data file: a missing one ends the run
    const char* reported_as;
    void (*run)(batch::program_state& program);
} command_options[] = {
    {"--test", false, true, "test",
     [](batch::program_state& program) { batch::test_all_files(program); }},
    {"--quick", false, true, "quick",
     [](batch::program_state& program) { batch::quick_check_all_files(program); }},
    {"--add", true, false, "add", batch::add_files_recursive},
    {"--add-dir", true, false, "add-dir", batch::add_files_in_directory},
    {"--add-file", true, false, "add-file", add_single_file},
    {"--check", true, true, "check", check_single_file},
    {"--delete", true, false, "delete", delete_file_record},
    {"--search", true, true, "search", search_file_record},
    {"--compute", true, false, "compute", compute_and_display},
    {"--list", false, true, "list",
     [](batch::program_state& program) { batch::view_file_list(program); }},
    {"--new", true, true, "new", batch::list_new_files},
    // The configuration's own: its masks, its data file.
    {"--init", false, false, "init", make_baseline},
    {"--changes", false, true, "changes", report_changes},
    {"--update", false, true, "update", accept_updates},
    {"--watch", false, true, "changes", watch_changes},
    {"--export-sha256", false, true, "export",
     [](batch::program_state& program) { batch::export_sha256(program); }},
};

// How each command takes a host path given for its name.
constexpr struct {
    void (*run)(batch::program_state& program);
    platform::host_path_use use;
} host_path_uses[] = {
    {batch::add_files_recursive, platform::host_path_use::mask},
    {batch::add_files_in_directory, platform::host_path_use::mask},
    {batch::list_new_files, platform::host_path_use::mask},
};

constexpr const char* usage_text =
    "Usage: sumwatch [CRC-DATA-FILE]\n"
    "       sumwatch COMMAND [OPTION...] [CRC-DATA-FILE]\n"
    "Records files' dates, times, sizes and checksums while they are clean, and\n"
    "reports every change later. Without a command it runs full-screen.\n"
    "\n"
    "Commands, each run once without the terminal:\n"
    "  --test             test every recorded file (the menu's T)\n"
    "  --quick            quick check of every recorded file (Q)\n"
    "  --add MASK         add the files of a mask, recursing (M)\n"
    "  --add-dir MASK     add the files of a mask in one directory (N)\n"
    "  --add-file NAME    add or update one file (A)\n"
    "  --check NAME       check one file field by field (F)\n"
    "  --delete NAME      delete the record of a file (D)\n"
    "  --search NAME      tell whether a file has a record (S)\n"
    "  --compute NAME     show CRC1:CRC2 of any file (C)\n"
    "  --list             list the recorded files (V)\n"
    "  --new MASK         list the files under a mask that have no record\n"
    "  --export-sha256    the recorded files' SHA-256 as sha256sum -c reads them\n"
    "  --init             make the first baseline: the configuration's masks\n"
    "  --changes          test every record and look for new files under the\n"
    "                     configuration's masks; print only what changed\n"
    "  --update [NAME...] accept what changed under the configuration's masks, or\n"
    "                     only the names and masks given: print and record it\n"
    "  --watch            --changes, then again at each change the kernel tells of,\n"
    "                     each change once, until SIGTERM (SIGHUP: read the\n"
    "                     configuration again); --full-every SECONDS (3600) checks\n"
    "                     everything anyway; --watch-with inotify|fanotify\n"
    "\n"
    "Options:\n"
    "  --config FILE      the configuration (data file, drives, masks to record or\n"
    "                     exclude); without it every command reads\n"
    "                     /etc/sumwatch/sumwatch.conf when it is there and no data\n"
    "                     file is given (--init, --changes and --update with no\n"
    "                     names need one)\n"
    "  --json             JSON Lines instead of text\n"
    "  --key FILE         seal entries with, and check seals against, the key in\n"
    "                     FILE (mode 0600, 64 hex digits; or SUMWATCH_KEY names it)\n"
    "  --metrics FILE     the run's counts as a Prometheus text file, replaced whole\n"
    "  --paths host       name files by their host paths in text reports\n"
    "  --syslog           send the summary and each failure to the system log too\n"
    "                     (tag sumwatch, facility authpriv)\n"
    "  --wait SECONDS     wait at most this long for a data file another process\n"
    "                     holds (default 60), then exit 3\n"
    "  -h, --help         this text;  --version  the version\n"
    "\n"
    "Names and masks are DOS paths, quoted: sumwatch --test 'C:\\SUMWATCH\\CRC.DAT'.\n"
    "Absolute host paths (/etc/hosts, '/usr/bin/*') are taken too, through the\n"
    "deepest drive that holds them; there a name needs no dot for no extension.\n"
    "The CRC data file is \\CRC.DAT on the current drive unless one is given\n"
    "(after --, when its name begins with -).\n"
    "\n"
    "Exit status: 0 all well; 1 a file did not pass, was not found, is new or was\n"
    "not recorded; 2 a usage error; 3 the data file could not be opened or read,\n"
    "the program file failed its self-check, or another error stopped the run;\n"
    "128+N after signal N.\n";

command_line usage_error(const std::string& text) {
    report::write_standard_error("sumwatch: " + text + "\nTry 'sumwatch --help'.\n");
    return {.mode = command_line_mode::done, .status = exit_usage};
}

command_line answered(const char* text) {
    if (!report::write_standard_output(text)) {
        const int error = errno != 0 ? errno : EIO;
        report::write_standard_error(std::string("sumwatch: write error: ") + std::strerror(error) +
                                     "\n");
        return {.mode = command_line_mode::done, .status = exit_stopped};
    }
    return {.mode = command_line_mode::done, .status = exit_all_well};
}

bool logging = false;  // --syslog, once the log is open

// A line on standard error that ends the run, in the system log too under
// --syslog: a nightly run that could not check is a finding. Names in it go
// out as their glyphs.
void tell_stopped(const std::string& text) {
    report::write_standard_error("sumwatch: " + platform::cp437_to_locale(text) + "\n");
    if (logging)
        platform::write_system_log(platform::log_level::error, platform::cp437_to_utf8(text));
}

int lock_wait_limit = 60;  // seconds
std::chrono::steady_clock::time_point lock_wait_began;

std::string lock_holder_text() {
    const long holder = platform::dos_lock_holder();
    return holder != 0 ? "process " + std::to_string(holder) : std::string("another process");
}

// The data file as the command line or the configuration gave it, when that
// was a host path, and the DOS path made of it, by which it is opened; else
// nullptr both.
struct {
    const char* given = nullptr;
    const char* dos = nullptr;
} data_file_as_given;

// A file of the data file's directory (the data file, its companion) named
// as the data file was given, as its glyphs: the user is told of the path
// typed, not of the DOS path made of it.
std::string named_as_given(const char* dos_path) {
    const std::string_view path = dos_path;
    if (data_file_as_given.given == nullptr) return platform::cp437_to_locale(path);
    const std::string_view given = data_file_as_given.given, dos = data_file_as_given.dos;
    if (path == dos) return platform::cp437_to_locale(given);
    // Without a directory part, find_last_of gives npos, and npos + 1 is 0.
    const std::size_t dos_directory = dos.find_last_of("\\/:") + 1;
    const std::size_t given_directory = given.find_last_of('/') + 1;
    if (path.substr(0, dos_directory) != dos.substr(0, dos_directory) ||
        path.find_first_of("\\/:", dos_directory) != std::string_view::npos)
        return platform::cp437_to_locale(path);
    return platform::cp437_to_locale(std::string(given.substr(0, given_directory)) +
                                     std::string(path.substr(dos_directory)));
}

// Tells on standard error that another process holds the data file, and
// gives up once the wait has lasted --wait seconds: a run from cron must
// never hang behind a lock that anyone who may read the file can take.
bool lock_wait_on_standard_error(const char* dos_path, platform::lock_wait_phase phase) {
    const std::string seconds = std::to_string(lock_wait_limit) + " s";
    if (phase == platform::lock_wait_phase::started) {
        lock_wait_began = std::chrono::steady_clock::now();
        report::write_standard_error("sumwatch: " + named_as_given(dos_path) + " is locked by " +
                                     lock_holder_text() + "; waiting at most " + seconds + ".\n");
    }
    if (phase == platform::lock_wait_phase::ended) return true;
    if (std::chrono::steady_clock::now() - lock_wait_began < std::chrono::seconds(lock_wait_limit))
        return true;
    report::write_standard_error("sumwatch: " + named_as_given(dos_path) + " is still locked by " +
                                 lock_holder_text() + " after " + seconds + "; giving up.\n");
    return false;
}

// A count of seconds as --wait takes it: 0 to a day; -1 when it is not one.
int wait_seconds_of(const char* text) {
    int seconds = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || seconds > 86400) return -1;
        seconds = seconds * 10 + (*c - '0');
    }
    return *text == '\0' || seconds > 86400 ? -1 : seconds;
}

// A run that only reads must not create the data file: after a typo in a
// crontab, an empty new one would pass every night. False, after a line on
// standard error with the host's reason, when it is not there.
bool data_file_is_there(const char* dos_path) {
    const platform::entry_presence presence = platform::dos_entry_presence(dos_path);
    if (presence.error == 0) return true;
    std::array<char, platform::host_path_max + 160> text;
    platform::describe_absence(dos_path, presence, text.data(), text.size());
    tell_stopped(text.data());
    return false;
}

}  // namespace

command_line read_command_line(int argc, const char* const* argv) {
    command_line line;
    bool options_ended = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-') {
            if (line.command >= 0 && command_options[line.command].run == accept_updates) {
                if (line.update_name_count == static_cast<int>(line.update_names.size()))
                    return usage_error("--update takes at most 64 names and masks");
                line.update_names[static_cast<std::size_t>(line.update_name_count++)] = arg;
                continue;
            }
            if (positional++ == 0) line.data_file = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            return answered(usage_text);
        } else if (std::strcmp(arg, "--version") == 0) {
            return answered("sumwatch " SUMWATCH_VERSION "\n");
        } else if (std::strcmp(arg, "--json") == 0) {
            line.json = true;
        } else if (std::strcmp(arg, "--syslog") == 0) {
            line.system_log = true;
        } else if (std::strcmp(arg, "--config") == 0) {
            if (i + 1 >= argc) return usage_error("--config needs a file");
            line.config_file = argv[++i];
        } else if (std::strcmp(arg, "--paths") == 0) {
            const bool known = i + 1 < argc && (std::strcmp(argv[i + 1], "host") == 0 ||
                                                std::strcmp(argv[i + 1], "dos") == 0);
            if (!known) return usage_error("--paths takes host or dos");
            line.host_paths = std::strcmp(argv[++i], "host") == 0;
        } else if (std::strcmp(arg, "--metrics") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] != '/')
                return usage_error("--metrics needs the absolute path of a file");
            line.metrics_file = argv[++i];
        } else if (std::strcmp(arg, "--key") == 0) {
            if (i + 1 >= argc) return usage_error("--key needs the name of a key file");
            line.key_file = argv[++i];
        } else if (std::strcmp(arg, "--wait") == 0) {
            if (i + 1 >= argc || (line.wait_seconds = wait_seconds_of(argv[++i])) < 0)
                return usage_error("--wait needs a number of seconds (at most 86400)");
        } else if (const char* why = nullptr;
                   const int taken = take_watch_option(argc, argv, i, why)) {
            if (taken < 0) return usage_error(why);
        } else {
            int row = -1;
            for (int c = 0; c < static_cast<int>(std::size(command_options)); ++c)
                if (std::strcmp(arg, command_options[c].option) == 0) row = c;
            if (row < 0) return usage_error(std::string("unknown option '") + arg + "'");
            if (line.command >= 0) return usage_error("give one command at a time");
            line.command = row;
            if (command_options[row].takes_name) {
                if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a name");
                line.name = argv[++i];
                if (!platform::is_host_path(line.name) &&
                    std::strlen(line.name) > platform::longest_recorded_name)
                    return usage_error("the name is longer than " +
                                       std::to_string(platform::longest_recorded_name) +
                                       " characters");
            }
        }
    }
    if (line.data_file != nullptr && !platform::is_host_path(line.data_file) &&
        std::strlen(line.data_file) > platform::longest_data_file_name)
        return usage_error("the CRC data file name is longer than " +
                           std::to_string(platform::longest_data_file_name) + " characters");
    if (line.command < 0) {
        if (line.json) return usage_error("--json goes with a command");
        return line;  // the full-screen program, as ever: later names are not looked at
    }
    if (positional > 1) return usage_error("give at most one CRC data file");
    line.mode = command_line_mode::command;
    return line;
}

namespace {

// A host path typed for a name, a mask or the data file, as the DOS path
// that names it: false, after a line on standard error and with the exit
// status, when it cannot be one.
bool take_host_path(const char*& typed, platform::host_path_use use, std::size_t longest,
                    std::array<char, platform::host_path_max>& dos, int& status) {
    if (typed == nullptr || !platform::is_host_path(typed)) return true;
    const int error = platform::dos_path_of_host_path(typed, use, dos.data(), dos.size());
    const std::string shown_typed = typed;
    if (error == platform::dos_enoent) {
        tell_stopped(shown_typed + ": no mapped drive holds it (SUMWATCH_DRIVE_x)");
        status = exit_stopped;
        return false;
    }
    if (error != 0 || std::strlen(dos.data()) > longest) {
        const std::string why =
            error != 0 ? ": no DOS path can name it"
                       : ": its DOS name is longer than " + std::to_string(longest) + " characters";
        tell_stopped(shown_typed + why);
        status = exit_usage;
        return false;
    }
    typed = dos.data();
    return true;
}

configuration settings;
command_sink* running_sink = nullptr;

// Why the configuration, or a directory above it or a drive it maps, is not
// taken; `%s` is the part at fault, when that is not the file itself.
constexpr struct {
    platform::path_problem problem;
    const char* of_file;
    const char* of_part;
} untrusted_texts[] = {
    {platform::path_problem::link, "a symbolic link, which is never followed",
     "%s on its path is a symbolic link, which is never followed"},
    {platform::path_problem::others_link, "",
     "%s is a symbolic link another user owns, which is never followed"},
    {platform::path_problem::foreign_owner, "owned by another user, so it is not taken",
     "%s above it is owned by another user, so it is not taken"},
    {platform::path_problem::group_writable, "its group may write it, so it is not taken",
     "its group may write %s above it, so it is not taken"},
    {platform::path_problem::world_writable, "anyone may write it, so it is not taken",
     "anyone may write %s above it, so it is not taken"},
    {platform::path_problem::not_regular, "not a regular file", ""},
};

// Whether a configured mask's last part, holding no wild card, names a
// directory (or nothing at all): a site names a tree as /etc, and that
// must never become a walk of all of C:\ for files named ETC.
bool names_a_tree(const char* mask) {
    const char* last = std::strrchr(mask, '\\');
    last = last != nullptr ? last + 1 : mask;
    if (std::strpbrk(last, "*?") != nullptr) return false;
    if (*last == '\0') return true;
    return platform::dos_directory_presence(mask).error != ENOTDIR;
}

// A configured mask as the DOS mask the walk takes (a bare directory as
// the mask of its tree); false once it was told why it cannot be one.
bool configured_mask(const char* typed, std::array<char, platform::host_path_max>& mask) {
    int status = 0;
    if (!take_host_path(typed, platform::host_path_use::mask, platform::longest_recorded_name, mask,
                        status))
        return false;
    if (typed != mask.data()) std::snprintf(mask.data(), mask.size(), "%s", typed);
    if (!names_a_tree(mask.data())) return true;
    // The dot a host path's last part was given as a name goes: it is a directory.
    std::size_t length = std::strlen(mask.data());
    while (length > 0 && mask[length - 1] == '.') --length;
    if (length > 0 && mask[length - 1] == '\\') --length;
    if (length + 5 > mask.size()) return false;
    std::memcpy(mask.data() + length, "\\*.*", 5);
    return true;
}

batch::exclusions excluded;

// The configuration's exclude masks, for the walks: false, after a line on
// standard error and with the exit status, when one names no DOS path.
bool take_exclusions(int& status) {
    excluded = batch::exclusions{};
    for (int i = 0; i < settings.exclusion_count; ++i) {
        const char* typed = settings.exclusions[static_cast<std::size_t>(i)].data();
        static std::array<char, platform::host_path_max> mask;
        if (!configured_mask(typed, mask)) {
            status = exit_usage;
            return false;
        }
        if (!batch::add_exclusion(excluded, mask.data())) {
            tell_stopped(std::string(typed) + ": an exclude line names no DOS mask");
            status = exit_usage;
            return false;
        }
    }
    return true;
}

// Why a file of settings could not be read, where the host's words would mislead.
std::string settings_file_error(const platform::path_verdict& verdict) {
    for (const auto& t : untrusted_texts) {
        if (t.problem != verdict.problem) continue;
        if (!verdict.above) return t.of_file;
        std::array<char, platform::host_path_max + 100> text;
        std::snprintf(text.data(), text.size(), t.of_part, verdict.at.data());
        return text.data();
    }
    return verdict.error == EFBIG ? "longer than 64 KiB" : std::strerror(verdict.error);
}

// Reads the configuration the run names (else the packaged one: for the
// commands that need one, and, when it is there, for every command that
// names no data file of its own, so that `sumwatch --check /usr/bin/ls`
// checks against the baseline the units keep), maps its drives and gives
// the data file it names: false, after a line on standard error and with
// the exit status, when it cannot.
bool take_configuration(command_line& line, int& status) {
    const auto run = command_options[line.command].run;
    const bool needed = run == make_baseline || run == report_changes || run == watch_changes ||
                        (run == accept_updates && line.update_name_count == 0);
    const bool optional = line.config_file == nullptr && !needed;
    if (optional && line.data_file != nullptr) return true;
    const char* file = line.config_file != nullptr ? line.config_file : default_configuration_file;
    static std::array<char, longest_configuration + 1> text;
    const std::string shown_file = file;
    std::size_t length = 0;
    platform::path_verdict verdict;
    if (platform::read_settings_file(file, text.data(), text.size(), length, verdict) != 0) {
        // Not there is no configuration; one that is there and cannot be
        // taken is told, never passed over.
        if (optional && verdict.problem == platform::path_problem::host_error &&
            verdict.error == ENOENT)
            return true;
        tell_stopped(shown_file + ": " + settings_file_error(verdict));
        status = exit_stopped;
        return false;
    }
    std::array<char, 200> why;
    // All of it: a zero byte is a line's fault, never the end of the settings.
    if (const int number = parse_configuration(std::string_view(text.data(), length), settings,
                                               why.data(), why.size())) {
        tell_stopped(shown_file + ":" + std::to_string(number) + ": " + why.data());
        status = exit_usage;
        return false;
    }
    for (int i = 0; i < settings.drive_count; ++i) {
        const auto& drive = settings.drives[static_cast<std::size_t>(i)];
        if (platform::map_drive(drive.letter, drive.directory.data(), verdict) != 0) {
            // The host's own words name the directory, as its tools do.
            const std::string directory = verdict.problem == platform::path_problem::host_error
                                              ? std::string(drive.directory.data()) + ": "
                                              : std::string();
            tell_stopped(shown_file + ":" + std::to_string(drive.line) + ": " + directory +
                         settings_file_error(verdict));
            status = exit_stopped;
            return false;
        }
    }
    if (line.data_file == nullptr && settings.data_file[0] != '\0')
        line.data_file = settings.data_file.data();
    return take_exclusions(status);
}

// --init: the first baseline, M over each configured mask. A data file that
// already holds records is left alone: recording over it would take every
// change since it was made as the new truth without a word.
void make_baseline(batch::program_state& program) {
    const char* data_file = program.crc_data_path.data();
    const platform::entry_presence presence = platform::dos_entry_presence(data_file);
    if (presence.error == 0) {
        int handle = -1;
        std::int64_t length = 0;
        if (platform::dos_open_data_file(data_file, handle, platform::data_use::peek) == 0) {
            length = platform::dos_file_length(handle);
            platform::dos_close(handle);
        }
        if (length != 0) {
            running_sink->problem(
                report::problem_kind::data_file,
                (std::string(presence.host.data()) +
                 " already holds a baseline; --add records changes into it, or remove it first")
                    .c_str());
            return;
        }
    } else if (const int error = platform::make_data_file_directory(data_file)) {
        std::array<char, platform::host_path_max + 160> why;
        platform::entry_presence missing = presence;
        missing.error = error;
        platform::describe_absence(data_file, missing, why.data(), why.size());
        running_sink->problem(report::problem_kind::data_file, why.data());
        return;
    }
    // A user who may not write the data file is told once, not once a
    // mask and a file (as another user than root runs it).
    crcfile::data_file data(data_file);
    crcfile::create_data_file_if_missing(data);
    int handle = -1;
    if (platform::dos_open_data_file(data_file, handle, platform::data_use::write) != 0) {
        std::array<char, platform::host_path_max + 160> why;
        if (!platform::describe_data_file_failure(data_file, why.data(), why.size()))
            std::snprintf(why.data(), why.size(), "%s: the data file cannot be written", data_file);
        running_sink->problem(report::problem_kind::data_file,
                              (std::string(why.data()) + "; --init must write it").c_str());
        return;
    }
    platform::dos_close(handle);
    if (settings.mask_count == 0)
        running_sink->problem(report::problem_kind::usage, "the configuration has no record line");
    for (int i = 0; i < settings.mask_count; ++i) {
        static std::array<char, platform::host_path_max> mask;
        if (!configured_mask(settings.masks[static_cast<std::size_t>(i)].data(), mask)) {
            running_sink->problem(report::problem_kind::usage, "a record line names no DOS path");
            return;
        }
        running_sink->begin_command("add", mask.data());
        batch::add_files_recursive(program);
    }
}

// --changes: T, then each configured mask walked for files without a
// record, reported as what changed alone.
void report_changes(batch::program_state& program) {
    running_sink->report_only_changes();
    running_sink->begin_command("test", nullptr);
    batch::test_all_files(program);
    for (int i = 0; i < settings.mask_count; ++i) {
        // A data file that could not be read has been told: the walks would tell it again.
        if (running_sink->exit_status() >= exit_stopped) return;
        static std::array<char, platform::host_path_max> mask;
        if (!configured_mask(settings.masks[static_cast<std::size_t>(i)].data(), mask)) {
            running_sink->problem(report::problem_kind::usage, "a record line names no DOS path");
            return;
        }
        running_sink->begin_command("new", mask.data());
        batch::list_new_files(program);
    }
}

// --update's names and masks, as DOS paths (host paths taken through their drives).
const command_line* update_line = nullptr;
static_assert(std::tuple_size_v<decltype(command_line::update_names)> == most_update_names);

// Whether a name given holds a wild card in its last part.
bool names_a_mask(const char* typed) {
    const char* last = std::strrchr(typed, platform::is_host_path(typed) ? '/' : '\\');
    return std::strpbrk(last != nullptr ? last : typed, "*?") != nullptr;
}

// --update: what the configuration's masks cover, or the names and masks given.
void accept_updates(batch::program_state& program) {
    static update_scope scope;
    scope = update_scope{};
    const int given = update_line != nullptr ? update_line->update_name_count : 0;
    for (int i = 0; i < (given > 0 ? given : settings.mask_count); ++i) {
        // The names given are DOS paths by now (take_host_paths).
        const char* typed = given > 0 ? update_line->update_names[static_cast<std::size_t>(i)]
                                      : settings.masks[static_cast<std::size_t>(i)].data();
        // A name given that is no directory is that file alone, never a walk for its name.
        if (given > 0 && !names_a_mask(typed) &&
            platform::dos_directory_presence(typed).error != 0) {
            if (!add_update_name(scope, typed)) {
                running_sink->problem(report::problem_kind::usage,
                                      (std::string(typed) + ": no record can name it").c_str());
                return;
            }
            continue;
        }
        static std::array<char, platform::host_path_max> mask;
        if (!configured_mask(typed, mask)) {
            running_sink->problem(report::problem_kind::usage, "a mask names no DOS path");
            return;
        }
        if (!add_update_mask(scope, mask.data())) {
            running_sink->problem(report::problem_kind::usage,
                                  (std::string(typed) + ": names no DOS mask").c_str());
            return;
        }
    }
    update_records(program, *running_sink, scope);
}

// --watch: the configuration read again on SIGHUP, as the run began.
command_line line_as_given;

bool reload_configuration() {
    command_line line = line_as_given;
    int status = 0;
    return take_configuration(line, status);
}

bool configured_mask_at(int index, std::array<char, platform::host_path_max>& mask) {
    return index < settings.mask_count &&
           configured_mask(settings.masks[static_cast<std::size_t>(index)].data(), mask);
}

void watch_changes(batch::program_state& program) {
    const watch_setup setup = {
        .check =
            [](batch::program_state& checked, command_sink& sink) {
                command_sink* const outer = running_sink;
                running_sink = &sink;
                report_changes(checked);
                running_sink = outer;
            },
        .reload = reload_configuration,
        .mask = configured_mask_at,
    };
    watch_for_changes(program, *running_sink, setup);
}

// The command line with its host paths taken as DOS paths.
bool take_host_paths(command_line& line, int& status) {
    static std::array<char, platform::host_path_max> name, data_file;
    platform::host_path_use use = platform::host_path_use::name;
    for (const auto& u : host_path_uses)
        if (u.run == command_options[line.command].run) use = u.use;
    const char* typed_data_file = line.data_file;
    data_file_as_given = {};
    if (!take_host_path(line.name, use, platform::longest_recorded_name, name, status) ||
        !take_host_path(line.data_file, platform::host_path_use::name,
                        platform::longest_data_file_name, data_file, status))
        return false;
    if (line.data_file != typed_data_file) data_file_as_given = {typed_data_file, line.data_file};
    static std::array<std::array<char, platform::host_path_max>, most_update_names> update_names;
    for (int i = 0; i < line.update_name_count; ++i) {
        const char*& typed = line.update_names[static_cast<std::size_t>(i)];
        const platform::host_path_use as =
            names_a_mask(typed) ? platform::host_path_use::mask : platform::host_path_use::name;
        if (!take_host_path(typed, as, platform::longest_recorded_name,
                            update_names[static_cast<std::size_t>(i)], status))
            return false;
    }
    return true;
}

run_counts found_counts;  // the run's, once its report is out

int run_checked_command(const command_line& line, batch::program_state& program) {
    const command_option& command = command_options[line.command];
    if (command.only_reads && !data_file_is_there(program.crc_data_path.data()))
        return exit_stopped;
    command_sink sink(command.reported_as, line.name, line.json);
    update_line = &line;
    sink.show_host_paths(line.host_paths);
    if (line.system_log) sink.send_to_system_log();
    report::install_report_sink(&sink);
    running_sink = &sink;
    report::gather_standard_output(true);
    command.run(program);
    running_sink = nullptr;
    sink.finish(platform::termination_requested() != 0);
    found_counts = sink.counts();
    report::gather_standard_output(false);
    report::install_report_sink(nullptr);
    platform::set_lock_wait_notice(nullptr);
    if (const int sig = platform::termination_requested()) return exit_after_signal(sig);
    return sink.exit_status();
}

}  // namespace

int run_command(const command_line& given) {
    // Names go out in the locale's character set.
    std::setlocale(LC_ALL, "");
    command_line line = given;
    if (line.system_log) {
        platform::open_system_log();
        logging = true;
    }
    // A program that is not the one that was built may report anything: the
    // report still runs, and the run ends as one that something stopped.
    const char* self_check_failed = self_check_warning(check_own_executable());
    if (self_check_failed != nullptr) tell_stopped(self_check_failed);
    int status = run_configured_command(line);
    if (self_check_failed != nullptr && status < exit_after_signal(1))
        status = std::max(status, exit_stopped);
    // Also when the run could not check: a monitor must see that too.
    if (line.metrics_file != nullptr) {
        if (const int error =
                write_metrics_file(line.metrics_file, found_counts, status <= exit_check_failed)) {
            tell_stopped(std::string(line.metrics_file) + ": " + std::strerror(error));
            if (status < exit_after_signal(1)) status = std::max(status, exit_stopped);
        }
    }
    if (logging) platform::close_system_log();
    logging = false;
    return status;
}

namespace {

int run_configured_command(command_line& line) {
    line_as_given = line;
    if (int status = 0; !take_configuration(line, status) || !take_host_paths(line, status))
        return status;
    platform::request_termination_on_signals();
    lock_wait_limit = line.wait_seconds;
    platform::set_lock_wait_notice(lock_wait_on_standard_error);
    screen::install_file_wait_hooks();
    // The program's state, which the command is handed.
    batch::program_state program;
    if (excluded.count > 0) program.excluded = &excluded;
    batch::use_data_file_name(
        program, line.data_file != nullptr ? line.data_file : crcfile::default_crc_data_path);
    return run_checked_command(line, program);
}

}  // namespace

int load_seal_key(const command_line& line) {
    const char* path = line.key_file != nullptr ? line.key_file : std::getenv("SUMWATCH_KEY");
    if (path == nullptr || *path == '\0') return 0;
    std::array<char, 512> why{};
    if (crcfile::load_seal_key(path, why)) return 0;
    report::write_standard_error("sumwatch: " + platform::cp437_to_locale(why.data()) + "\n");
    return exit_usage;
}

}  // namespace driver
