// The digest of a file's extended attributes, as the descriptor it was
// measured through lists and reads them: every name of the user, security
// and trusted namespaces the process can see, in byte order, each with its
// value, in one SHA-256. security.capability and the access ACL
// (system.posix_acl_access) are left out: each has its own digest and its
// own report, so that one change is told by one label.
#pragma once

#include "dosfs/file_meta.h"

namespace platform {

// Never all zero (a file without attributes has the digest of no bytes), so
// that zeros can stand for a digest not taken.
meta_digest extended_attributes_digest(int fd);

}  // namespace platform
