// The system log (syslog(3)), where journald or rsyslog, and whatever
// gathers a fleet's logs from them, receive what a run found.
#pragma once

#include <string_view>

namespace platform {

enum class log_level { error, warning, notice };

// Opens the log for this run: tag "sumwatch", facility authpriv (what
// only administrators read: a report names the files of the machine).
void open_system_log();
// One entry; the text is never a format, and holds no control byte.
void write_system_log(log_level level, std::string_view text);
void close_system_log();

}  // namespace platform
