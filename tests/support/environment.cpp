// Every test process, and every program it starts, runs in the same known
// locale, whatever the shell that started the suite had set (a cron job or a
// fresh machine often sets none): the screens the tests expect are drawn in
// UTF-8. A test that needs another locale names it for the program it runs.
#include <cstdlib>
#include <initializer_list>

namespace test_support {
namespace {

struct known_locale {
    known_locale() {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "C.UTF-8", 1);
    }
};
const known_locale locale_for_every_test;

}  // namespace
}  // namespace test_support
