/*
 * Takes SHA-256 digests through OpenSSL, either of a stream or of one buffer. A stream runs
 * through start, then bytes and zeros in whatever order the data comes, then finish. The first
 * failed update sets failed_, which makes later updates do nothing and finish return false, so a
 * caller need only check start and finish.
 */
#include "checksum/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

namespace checksum {
namespace {

// Fetched once: an implicit fetch on every start costs more than a small file.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

EVP_MD_CTX* context_of(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

// Zeros for the holes, folded a block at a time.
constexpr std::size_t zero_block = 64 << 10;
alignas(64) const std::array<std::uint8_t, zero_block> no_bytes{};

}  // namespace

sha256_stream::~sha256_stream() {
    EVP_MD_CTX_free(context_of(context_));
}

sha256_stream::sha256_stream(sha256_stream&& other) noexcept
    : context_(other.context_), failed_(other.failed_) {
    other.context_ = nullptr;
}

sha256_stream& sha256_stream::operator=(sha256_stream&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(context_of(context_));
        context_ = other.context_;
        failed_ = other.failed_;
        other.context_ = nullptr;
    }
    return *this;
}

bool sha256_stream::start() {
    // A context left from before is reused, so starting in the middle of a digest drops what was
    // taken and begins anew.
    if (context_ == nullptr) context_ = EVP_MD_CTX_new();
    failed_ = context_ == nullptr || sha256_method() == nullptr ||
              EVP_DigestInit_ex(context_of(context_), sha256_method(), nullptr) != 1;
    return !failed_;
}

void sha256_stream::bytes(const std::uint8_t* data, std::size_t n) {
    if (context_ == nullptr || failed_ || n == 0) return;
    failed_ = EVP_DigestUpdate(context_of(context_), data, n) != 1;
}

void sha256_stream::zeros(std::uint64_t n) {
    while (n > 0 && context_ != nullptr && !failed_) {
        // The minimum is taken in 64 bits, before narrowing, so a huge n cannot wrap to a small
        // step. 100000 zeros go as 65536, then 34464.
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, zero_block));
        bytes(no_bytes.data(), step);
        n -= step;
    }
}

bool sha256_stream::finish(sha256_digest& digest) {
    // Cleared before the checks, so a stream that was not started leaves zeros and not the
    // caller's old bytes.
    digest.fill(0);
    if (context_ == nullptr || failed_) return false;
    unsigned length = 0;
    const bool ok = EVP_DigestFinal_ex(context_of(context_), digest.data(), &length) == 1 &&
                    length == digest.size();
    EVP_MD_CTX_free(context_of(context_));
    context_ = nullptr;
    return ok;
}

sha256_digest sha256_of(const void* data, std::size_t n) {
    sha256_digest digest{};
    unsigned length = 0;
    if (sha256_method() == nullptr ||
        EVP_Digest(data, n, digest.data(), &length, sha256_method(), nullptr) != 1)
        digest.fill(0);
    return digest;
}

void digest_to_text(const sha256_digest& digest, sha256_text& text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: byte 0x3c at i = 1 puts '3' in text[2] and 'c' in text[3].
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[64] = '\0';
}

}  // namespace checksum
