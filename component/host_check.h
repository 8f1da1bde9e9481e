// Whether this machine can verify addresses at all: a short check, before
// the first probe of a list (and cached in the store for an hour), that some
// mail server's port 25 (or the configured proxy) can be reached, and that
// the HELO name is a fully qualified name whose address is ours and whose
// PTR points back. When port 25 is unreachable everywhere, no check here can
// get an answer from a mail server, and every check says so instead of a
// per-domain Unknown.
#pragma once

#include <string>

namespace verifier {

struct HostFinding {
  bool can_verify = true;  // false: no mail server's port 25 could be reached from here
  std::string finding;     // one sentence without a final period ("" when nothing is wrong)
  bool from_store = false; // the finding was remembered, not found just now
};

}  // namespace verifier
