// SHA-256 of a stream of bytes, through OpenSSL's EVP interface (which uses
// the processor's SHA instructions where it has them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checksum {

using sha256_digest = std::array<std::uint8_t, 32>;

// One digest being taken. Holds OpenSSL's context, so it is moved, never
// copied; an unstarted stream costs nothing.
class sha256_stream {
  public:
    sha256_stream() = default;
    ~sha256_stream();
    sha256_stream(const sha256_stream&) = delete;
    sha256_stream& operator=(const sha256_stream&) = delete;
    sha256_stream(sha256_stream&& other) noexcept;
    sha256_stream& operator=(sha256_stream&& other) noexcept;

    // False when OpenSSL could not set up a context (out of memory).
    bool start();
    bool started() const { return context_ != nullptr; }
    void bytes(const std::uint8_t* data, std::size_t n);
    // n zero bytes (a hole), which the digest must see as any other bytes.
    void zeros(std::uint64_t n);
    // The digest; false when any step failed. The stream is spent.
    bool finish(sha256_digest& digest);

  private:
    void* context_ = nullptr;  // EVP_MD_CTX
    bool failed_ = false;
};

// The digest of one buffer.
sha256_digest sha256_of(const void* data, std::size_t n);

// Lower-case hexadecimal of a digest, 64 digits and a zero byte.
using sha256_text = std::array<char, 65>;
void digest_to_text(const sha256_digest& digest, sha256_text& text);

}  // namespace checksum
