#include "driver/watch_command.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/file_watch.h"
#include "driver/watch_findings.h"
#include "report/output_blocks.h"
#include "report/report.h"
#include "terminal/cp437.h"
#include "terminal/keyboard.h"
#include "terminal/terminal_signals.h"

namespace driver {
namespace {

using watch_clock = std::chrono::steady_clock;

// A burst of writes to a file is one change: its check waits until no
// event has come for this long.
constexpr auto settle_time = std::chrono::milliseconds(200);
// Events are read at most this often: a file written thousands of times a
// second costs a read of its folded events, not one for each write.
constexpr int batch_ms = 50;

// What the kernel offers is asked for the first; the option forces one.
enum class backend_choice { best, inotify, fanotify };

struct {
    int full_every = 3600;  // seconds between full checks without an event
    backend_choice backend = backend_choice::best;
} watch_options;

constexpr struct {
    const char* word;
    backend_choice choice;
} backend_words[] = {
    {"inotify", backend_choice::inotify},
    {"fanotify", backend_choice::fanotify},
};

bool wait_ends() {
    return platform::termination_requested() != 0;
}

void tell(const std::string& text) {
    report::write_standard_error("sumwatch: " + platform::cp437_to_locale(text) + "\n");
}

// What one watch holds between its checks.
struct watch_run {
    watch_run(batch::program_state& checked, const command_sink& sink, const watch_setup& given)
        : program(checked), blank(sink), setup(given) {}
    batch::program_state& program;
    const command_sink& blank;  // each check's sink starts as a copy of it
    const watch_setup& setup;
    platform::file_watch kernel;
    told_findings told;
    std::vector<std::string> tops;  // the host directories of the masks
    bool pending = false;           // a change waits for its check
    bool watch_again = false;       // a watched directory went: its replacement needs watching
    watch_clock::time_point last_event{}, last_full{};
};

// The host directory each configured mask stands in.
std::vector<std::string> mask_directories(const watch_setup& setup) {
    std::vector<std::string> tops;
    static std::array<char, platform::host_path_max> mask;
    for (int i = 0; setup.mask(i, mask); ++i) {
        std::string dos = mask.data();
        const std::size_t cut = dos.find_last_of("\\:");
        dos.resize(cut == std::string::npos ? 0 : cut + 1);
        platform::host_path host;
        if (dos.empty() || platform::resolve_dos_path(dos.c_str(), host) != 0) {
            tell(std::string(mask.data()) + ": its directory cannot be watched");
            continue;
        }
        std::string top = host.data();
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        bool known = false;
        for (const std::string& t : tops) known = known || t == top;
        if (!known) tops.push_back(top);
    }
    return tops;
}

// One --changes over everything, of which only what was not told before is reported.
void check_everything(watch_run& run) {
    command_sink sink = run.blank;
    finding_filter filter(sink, run.told);
    report::install_report_sink(&filter);
    run.setup.check(run.program, sink);
    filter.let_lines_through();
    report::install_report_sink(nullptr);
    sink.finish(false);
    run.pending = false;
    run.last_full = watch_clock::now();
}

// Watches every mask's tree; false, once told, when the host's limit is too low.
bool watch_trees(watch_run& run) {
    if (run.kernel.backend() == platform::watch_backend::inotify) {
        const std::size_t limit = platform::file_watch::inotify_watch_limit();
        std::size_t needed = 0;
        for (const std::string& top : run.tops)
            needed += platform::file_watch::count_directories(top.c_str(), limit + 1);
        if (limit != 0 && needed > limit) {
            tell("watching the masks needs " + std::to_string(needed) +
                 " inotify watches, but fs.inotify.max_user_watches is " + std::to_string(limit) +
                 "; raise it (sysctl fs.inotify.max_user_watches=" + std::to_string(needed * 2) +
                 ")");
            return false;
        }
    }
    for (const std::string& top : run.tops) {
        std::string failed_at;
        if (const int error = run.kernel.watch_tree(top.c_str(), failed_at)) {
            tell(failed_at + ": cannot be watched: " + std::strerror(error) +
                 (error == ENOSPC ? " (fs.inotify.max_user_watches is too low)" : ""));
            return false;
        }
    }
    return true;
}

// Whether a host directory is one of the masks' trees: a file system's
// mark tells of every directory on it.
bool under_a_mask(const watch_run& run, const char* directory) {
    const std::string_view path = directory;
    for (const std::string& top : run.tops)
        if (path.substr(0, top.size()) == top &&
            (path.size() == top.size() || path[top.size()] == '/' || top == "/"))
            return true;
    return false;
}

void on_event(void* context, const platform::watch_event& event) {
    auto& run = *static_cast<watch_run*>(context);
    if (event.change != platform::watch_change::overflow && !under_a_mask(run, event.directory))
        return;
    run.pending = true;
    run.last_event = watch_clock::now();
    switch (event.change) {
        case platform::watch_change::entry:
            break;
        case platform::watch_change::directory_new: {
            std::string failed_at;
            const std::string path = std::string(event.directory) + "/" + event.name;
            if (const int error = run.kernel.watch_tree(path.c_str(), failed_at))
                tell(failed_at + ": cannot be watched: " + std::strerror(error) +
                     "; checking everything");
        } break;
        case platform::watch_change::directory_gone:
            run.watch_again = true;
            break;
        case platform::watch_change::overflow:
            tell("the kernel dropped change events; checking everything");
            run.last_event = watch_clock::time_point{};  // at once: nothing is settling
            break;
    }
}

int open_backend(platform::file_watch& kernel) {
    if (watch_options.backend == backend_choice::inotify)
        return kernel.open(platform::watch_backend::inotify);
    if (watch_options.backend == backend_choice::fanotify)
        return kernel.open(platform::watch_backend::fanotify);
    if (geteuid() == 0 && kernel.open(platform::watch_backend::fanotify) == 0) return 0;
    return kernel.open(platform::watch_backend::inotify);
}

// Watches set again from the masks' tops: a replaced directory, a new configuration.
bool watch_afresh(watch_run& run) {
    run.tops = mask_directories(run.setup);
    const platform::watch_backend backend = run.kernel.backend();
    if (const int error = run.kernel.open(backend)) {
        tell(std::string("cannot watch for changes: ") + std::strerror(error));
        return false;
    }
    run.watch_again = false;
    return watch_trees(run);
}

// A file system fanotify cannot mark (one without file handles) is watched
// by directory instead, unless fanotify was asked for.
bool fall_back_to_inotify(watch_run& run) {
    if (watch_options.backend != backend_choice::best ||
        run.kernel.backend() != platform::watch_backend::fanotify ||
        run.kernel.open(platform::watch_backend::inotify) != 0)
        return false;
    tell("watching with inotify instead");
    return watch_trees(run);
}

void tell_watching(const watch_run& run) {
    const bool inotify = run.kernel.backend() == platform::watch_backend::inotify;
    const std::size_t count = run.kernel.watched();
    const char* what = inotify
                           ? (count == 1 ? " directory (inotify)" : " directories (inotify)")
                           : (count == 1 ? " file system (fanotify)" : " file systems (fanotify)");
    tell("watching " + std::to_string(count) + what);
}

}  // namespace

int take_watch_option(int argc, const char* const* argv, int& i, const char*& why) {
    if (std::strcmp(argv[i], "--full-every") == 0) {
        why = "--full-every needs a number of seconds (1 to 604800)";
        if (i + 1 >= argc) return -1;
        const char* text = argv[++i];
        long seconds = 0;
        for (const char* c = text; *c != '\0'; ++c) {
            if (*c < '0' || *c > '9' || seconds > 604800) return -1;
            seconds = seconds * 10 + (*c - '0');
        }
        if (*text == '\0' || seconds < 1 || seconds > 604800) return -1;
        watch_options.full_every = static_cast<int>(seconds);
        return 1;
    }
    if (std::strcmp(argv[i], "--watch-with") == 0) {
        why = "--watch-with takes inotify or fanotify";
        if (i + 1 >= argc) return -1;
        ++i;
        for (const auto& b : backend_words) {
            if (std::strcmp(argv[i], b.word) != 0) continue;
            watch_options.backend = b.choice;
            return 1;
        }
        return -1;
    }
    return 0;
}

void watch_for_changes(batch::program_state& program, command_sink& sink,
                       const watch_setup& setup) {
    watch_run run(program, sink, setup);
    platform::take_reload_signal();
    if (const int error = open_backend(run.kernel)) {
        sink.problem(report::problem_kind::directory,
                     (std::string("cannot watch for changes: ") + std::strerror(error)).c_str());
        return;
    }
    // Watched before the first check, so that nothing changed during it is missed.
    run.tops = mask_directories(setup);
    if (!watch_trees(run) && !fall_back_to_inotify(run)) {
        sink.problem(report::problem_kind::directory, "the masks cannot be watched");
        return;
    }
    check_everything(run);
    if (wait_ends()) return;
    tell_watching(run);
    const auto full_every = std::chrono::seconds(watch_options.full_every);
    while (!wait_ends()) {
        const auto now = watch_clock::now();
        auto until = run.pending ? run.last_event + settle_time : run.last_full + full_every;
        if (!run.pending) until = std::min(until, run.last_full + full_every);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        const platform::watch_wait woke = run.kernel.wait_for_events(
            static_cast<int>(std::max<long long>(0, wait.count())),
            [] { return platform::termination_requested() != 0 || platform::reload_requested(); });
        if (wait_ends()) break;
        if (platform::reload_requested()) {
            platform::clear_reload_request();
            if (!setup.reload()) tell("the configuration was not read again; the old one stays");
            if (!watch_afresh(run)) {
                sink.problem(report::problem_kind::directory, "the masks cannot be watched");
                return;
            }
            tell_watching(run);
            check_everything(run);
            continue;
        }
        if (woke == platform::watch_wait::failed) {
            sink.problem(report::problem_kind::directory,
                         "the kernel's change events cannot be read");
            return;
        }
        const auto event_before = run.last_event;
        if (woke == platform::watch_wait::events && !run.kernel.take_events(on_event, &run)) {
            tell("the kernel's change events could not be read; checking everything");
            run.pending = true;
        }
        // A run of events under the masks waits, and so does a read of
        // events that were all elsewhere on a marked file system (a busy
        // disk is thousands a second); a lone write after a quiet spell is
        // read at once and checked as soon as it settles.
        const bool run_of_events =
            run.last_event != event_before &&
            run.last_event - event_before < std::chrono::milliseconds(batch_ms);
        if (run_of_events ||
            (woke == platform::watch_wait::events && run.last_event == event_before))
            run.kernel.pause(batch_ms, [] { return platform::termination_requested() != 0; });
        const auto after = watch_clock::now();
        if ((run.pending && after - run.last_event >= settle_time) ||
            after - run.last_full >= full_every) {
            if (run.watch_again && !watch_afresh(run)) {
                sink.problem(report::problem_kind::directory, "the masks cannot be watched");
                return;
            }
            check_everything(run);
        }
    }
}

}  // namespace driver
