#include "terminal/system_log.h"

#include <syslog.h>

#include <string>

namespace platform {
namespace {

constexpr struct {
    log_level level;
    int priority;
} priorities[] = {
    {log_level::error, LOG_ERR},
    {log_level::warning, LOG_WARNING},
    {log_level::notice, LOG_NOTICE},
};

}  // namespace

void open_system_log() {
    openlog("sumwatch", LOG_PID | LOG_NDELAY, LOG_AUTHPRIV);
}

void write_system_log(log_level level, std::string_view text) {
    int priority = LOG_NOTICE;
    for (const auto& p : priorities)
        if (p.level == level) priority = p.priority;
    // A control byte would let a name forge a second entry or hide this one.
    std::string clean(text);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    syslog(LOG_AUTHPRIV | priority, "%s", clean.c_str());
}

void close_system_log() {
    closelog();
}

}  // namespace platform
