// Settings for a probe a test runs in its own process against the loopback
// servers (loopback_servers.h): what LoopbackSettings writes to a file.
#pragma once

#include <string>

#include "component/settings.h"

namespace testing_support {

inline verifier::Settings LoopbackProbeSettings(const std::string& net) {
  verifier::Settings s;
  s.dns_servers = net + ".53.53:53";
  s.store.kind = verifier::Settings::StoreLocation::Kind::Off;
  s.allow_loopback = true;
  s.deadline_ms = 20000;
  s.connect_timeout_ms = 2000;
  s.reply_timeout_ms = 5000;
  return s;
}

}  // namespace testing_support
