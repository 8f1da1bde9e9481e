#include "component/check_log.h"

#include <cstdint>
#include <cstdio>

#include "component/utf8.h"

namespace verifier {
namespace {

struct Range {
  char32_t first, last;
};

// Code points shown escaped: C1 controls, the line and paragraph separators
// and every format character (Unicode 15 category Cf), bidi controls among
// them. Sorted.
constexpr Range kEscaped[] = {
    {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool ShownEscaped(char32_t c) {
  for (const Range& r : kEscaped) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// The start of the code point that holds byte at, going back at most 3 bytes.
std::size_t CodePointStart(std::string_view text, std::size_t at) {
  for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
    --at;
  return at;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  char escape[16];
  while (!text.empty()) {
    char32_t c;
    const int decoded = DecodeUtf8(text, 0, &c);
    const std::size_t length = static_cast<std::size_t>(decoded);
    if (decoded == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
      shown += escape;
      text.remove_prefix(1);
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      shown += escape;
    } else if (ShownEscaped(c)) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
  return shown;
}

CheckLog::CheckLog() : start_(std::chrono::steady_clock::now()) {}

std::string CheckLog::Format(std::string_view text) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "+%.3fs ", seconds);
  std::string line = stamp;
  if (text.size() <= kLineLimit) {
    line += EscapeText(text);
  } else {
    // Cut on code point boundaries, so the two parts stay readable text.
    const std::size_t head_end = CodePointStart(text, kLineShown);
    const std::size_t tail_start = CodePointStart(text, text.size() - kLineShown);
    line += EscapeText(text.substr(0, head_end));
    line += "...[" + std::to_string(tail_start - head_end) + " bytes left out]...";
    line += EscapeText(text.substr(tail_start));
  }
  line += '\n';
  return line;
}

void CheckLog::Append(const std::string& line) {
  if (text_.size() + line.size() > kLogLimit) {
    ++dropped_lines_;
    dropped_bytes_ += line.size();
    return;
  }
  text_ += line;
}

void CheckLog::Line(std::string_view text) {
  const std::string line = Format(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) Append(line);
}

bool CheckLog::Close(std::string_view text) {
  const std::string line = Format(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  closed_ = true;
  if (dropped_lines_ > 0)
    text_ += Format("log limit of " + std::to_string(kLogLimit) + " bytes reached: " +
                    std::to_string(dropped_lines_) + " line(s), " + std::to_string(dropped_bytes_) +
                    " bytes, left out");
  // The closing line always fits: the limit only stops the lines before it.
  text_ += line;
  return true;
}

std::string CheckLog::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

}  // namespace verifier
