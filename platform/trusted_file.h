// Files that only root or the caller may change.
//
// The class registry, the servers it names and the component's shared
// settings are read or run with the caller's rights, often root's, so each
// is taken only when no other user could have written it or put it where it
// is: the file is a regular file owned by root or by the caller (effective
// user) and not writable by group or others, and every directory from / down
// to it is owned by root or the caller and not writable by group or others
// unless it is sticky (as /tmp is: there no one may rename or remove
// another's entry). It is the rule ssh applies to its own files, with
// sticky directories allowed. A link on the way must be owned by root or the
// caller too, as its owner may point it elsewhere at any time; its target is
// judged the same way.
//
// The path is resolved a component at a time, judging each directory it
// passes through, and the file is opened at the place judged without
// following links, then checked through the descriptor: whoever reads or
// runs that descriptor uses exactly what was judged, whatever is renamed
// later.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace com {

enum class FileTrust { kTrusted, kMissing, kRefused };

// kTrusted with file open (open's flags, plus O_CLOEXEC and O_NOFOLLOW);
// kMissing when nothing is at path; kRefused otherwise, with why: a phrase
// that follows the file's name ("is writable by group or others", "is in
// /srv/reg, which is owned by another user (uid 1000)").
FileTrust OpenTrustedFile(const std::string& path, int flags, UniqueFd& file, std::string& why);

}  // namespace com
