#include "dosfs/extended_attributes.h"

#include <linux/limits.h>
#include <openssl/evp.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// The kernel holds no list and no value longer than these (XATTR_LIST_MAX,
// XATTR_SIZE_MAX): with buffers of that size every attribute is read whole.
constexpr std::size_t list_room = XATTR_LIST_MAX;
constexpr std::size_t value_room = XATTR_SIZE_MAX;
// Every name is at least two bytes with its zero.
constexpr std::size_t most_names = list_room / 2;
// A list that changes under every try is told by a mark, not waited for.
constexpr int tries = 4;

constexpr std::string_view taken_namespaces[] = {"user.", "security.", "trusted."};
// Each of these has its own digest in the entry and its own report.
constexpr std::string_view own_digests[] = {"security.capability"};

bool taken(std::string_view name) {
    for (const std::string_view own : own_digests)
        if (name == own) return false;
    for (const std::string_view space : taken_namespaces)
        if (name.starts_with(space)) return true;
    return false;
}

// The lengths in the digest: four bytes, little-endian. A value this
// process may not read counts by its name with this length and no bytes.
constexpr std::uint32_t unreadable = 0xffffffffu;

struct digester {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool fine = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    digester() = default;
    digester(const digester&) = delete;
    digester& operator=(const digester&) = delete;
    ~digester() { EVP_MD_CTX_free(context); }
    void add(const void* data, std::size_t n) {
        fine = fine && EVP_DigestUpdate(context, data, n) == 1;
    }
    void add_length(std::uint32_t n) {
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        add(bytes, sizeof bytes);
    }
    meta_digest done() {
        meta_digest digest{};
        unsigned length = 0;
        if (!fine || EVP_DigestFinal_ex(context, digest.data(), &length) != 1) digest.fill(0xff);
        return digest;
    }
};

// A fixed digest for a list that cannot be read or would not hold still:
// the same every time, so it reports once, never a change that is not there.
meta_digest mark(std::string_view why) {
    digester d;
    d.add_length(unreadable);
    d.add(why.data(), why.size());
    return d.done();
}

enum class outcome { read, list_changed, failed };

struct buffers {
    std::array<char, list_room> list;
    std::array<char, value_room> value;
    std::array<std::uint16_t, most_names> names;  // where each taken name begins
};

outcome read_all(int fd, buffers& b, meta_digest& digest) {
    const ssize_t listed = flistxattr(fd, b.list.data(), b.list.size());
    if (listed < 0 && errno == ENOTSUP) {
        // A file system without extended attributes: none.
        digest = digester{}.done();
        return outcome::read;
    }
    if (listed < 0) return errno == ERANGE ? outcome::list_changed : outcome::failed;
    const std::size_t end = static_cast<std::size_t>(listed);
    std::size_t count = 0;
    for (std::size_t at = 0; at < end && count < most_names;) {
        const std::size_t length = strnlen(b.list.data() + at, end - at);
        if (taken({b.list.data() + at, length})) b.names[count++] = static_cast<std::uint16_t>(at);
        at += length + 1;
    }
    std::sort(b.names.begin(), b.names.begin() + static_cast<std::ptrdiff_t>(count),
              [&](std::uint16_t x, std::uint16_t y) {
                  return std::strcmp(b.list.data() + x, b.list.data() + y) < 0;
              });
    digester d;
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = b.list.data() + b.names[i];
        const ssize_t n = fgetxattr(fd, name, b.value.data(), b.value.size());
        // Gone or grown since the list was read: the list is read again.
        if (n < 0 && (errno == ENODATA || errno == ERANGE)) return outcome::list_changed;
        const std::size_t name_length = std::strlen(name);
        d.add_length(static_cast<std::uint32_t>(name_length));
        d.add(name, name_length);
        if (n < 0) {
            d.add_length(unreadable);
            continue;
        }
        d.add_length(static_cast<std::uint32_t>(n));
        d.add(b.value.data(), static_cast<std::size_t>(n));
    }
    digest = d.done();
    return outcome::read;
}

}  // namespace

meta_digest extended_attributes_digest(int fd) {
    // Each worker its own: 192 KiB kept off its stack and off the heap.
    thread_local buffers b;
    meta_digest digest{};
    for (int i = 0; i < tries; ++i) {
        switch (read_all(fd, b, digest)) {
            case outcome::read:
                return digest;
            case outcome::failed:
                return mark("the list could not be read");
            case outcome::list_changed:
                break;
        }
    }
    return mark("the list changed while it was read");
}

}  // namespace platform
