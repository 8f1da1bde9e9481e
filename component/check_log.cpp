#include "component/check_log.h"

#include <cstdio>

namespace verifier {

CheckLog::CheckLog() : start_(std::chrono::steady_clock::now()) {}

void CheckLog::Line(std::string_view text) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "+%.3fs ", seconds);

  std::string line;
  line.reserve(text.size() + 16);
  line += stamp;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += '\n';
      line += stamp;
    } else if (u < 0x20 || u == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      line += esc;
    } else {
      line += c;
    }
  }
  line += '\n';

  std::lock_guard<std::mutex> lock(mutex_);
  text_ += line;
}

std::string CheckLog::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

}  // namespace verifier
