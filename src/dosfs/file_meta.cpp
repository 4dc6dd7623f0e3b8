/*
 * Fills a file_meta record from an open descriptor, a host path and a link's text. Attributes are
 * reduced to SHA-256 digests, in which all zeros means that there is no such attribute. The three
 * ways of filling touch separate fields, so their order does not matter.
 */
#include "dosfs/file_meta.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosfs/extended_attributes.h"

namespace platform {
namespace {

meta_digest digest_of(const void* data, std::size_t n) {
    meta_digest digest{};
    unsigned length = 0;
    // A failed digest becomes all 0xff, so it is not taken for the zeros that mean none.
    if (EVP_Digest(data, n, digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.fill(0xff);
    return digest;
}

// The digest of an extended attribute's bytes; zeros when it is not there.
// One the kernel holds but this process cannot read is told apart from none.
meta_digest attribute_digest(int fd, const char* name) {
    std::array<char, 4096> value;
    const ssize_t n = fgetxattr(fd, name, value.data(), value.size());
    // An attribute that exists but is empty gets the digest of no bytes, which is not zeros.
    if (n >= 0) return digest_of(value.data(), static_cast<std::size_t>(n));
    if (errno == ENODATA || errno == ENOTSUP) return meta_digest{};
    // Too large for the buffer, or unreadable: a fixed mark of its length.
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    // A 5000-byte value gives {-1, 5000}; one whose length cannot be had either gives {-1, -1}.
    const long long mark[2] = {-1, static_cast<long long>(size)};
    return digest_of(mark, sizeof mark);
}

}  // namespace

bool take_file_meta(int fd, file_meta& meta) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    take_file_meta(fd, info, meta);
    return true;
}

void take_file_meta(int fd, const struct stat& info, file_meta& meta) {
    meta.known = true;
    meta.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    meta.uid = info.st_uid;
    meta.gid = info.st_gid;
    meta.links = static_cast<std::uint32_t>(info.st_nlink);
    meta.ctime_sec = info.st_ctim.tv_sec;
    meta.ctime_nsec = static_cast<std::int32_t>(info.st_ctim.tv_nsec);
    meta.caps = attribute_digest(fd, "security.capability");
    meta.acl = attribute_digest(fd, "system.posix_acl_access");
    meta.xattrs = extended_attributes_digest(fd);
}

void note_host_path(const char* path, file_meta& meta) {
    // With no terminator in the first 4096 bytes, strnlen gives 4096 and the path stays empty
    // instead of being cut to a wrong name.
    const std::size_t length = strnlen(path, meta.host_path.size());
    meta.host_path.fill('\0');
    if (length < meta.host_path.size()) std::memcpy(meta.host_path.data(), path, length);
}

void note_link_text(const char* text, std::size_t length, file_meta& meta) {
    meta.via_link = true;
    meta.link_length = static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xffff));
    meta.link_digest = digest_of(text, length);
    // At most 254 bytes are shown, leaving room for the terminator; the digest still covers the
    // whole text.
    const std::size_t shown = std::min(length, meta.link_text.size() - 1);
    std::memcpy(meta.link_text.data(), text, shown);
    meta.link_text[shown] = '\0';
}

}  // namespace platform
