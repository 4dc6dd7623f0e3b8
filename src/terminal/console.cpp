#include "terminal/console.h"

#include "terminal/keyboard.h"

namespace platform {
namespace {

// Stands in before a backend is installed: shows nothing and, asked to wait
// for a key, delivers Escape so that no wait can hang.
class null_console final : public console {
  public:
    void present(const cell*, int, int, bool) override {}
    void fetch_keys(bool wait) override {
        if (wait) push_key_code(27);
    }
    void bell() override {}
    bool monochrome_monitor() const override { return false; }
};

null_console fallback;
console* installed = &fallback;

}  // namespace

console& active_console() {
    return *installed;
}
void install_console(console& backend) {
    installed = &backend;
}
void install_stand_in_console() {
    installed = &fallback;
}

}  // namespace platform
