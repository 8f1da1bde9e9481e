#include "component/check_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Where a piece of the shown form (a character, or a byte that is not
// UTF-8, as it is shown) starts: its offset in the text and in the shown form.
struct Cut {
  std::size_t source, shown;
};

// Escapes text as EscapeText does, stopping once the shown form is longer
// than limit; with cuts, records where each piece starts and where the last
// one ends.
std::string Escape(std::string_view text, std::size_t limit, std::vector<Cut>* cuts) {
  std::string shown;
  shown.reserve(std::min(text.size(), limit));
  char escape[16];
  std::size_t at = 0;
  while (at < text.size() && shown.size() <= limit) {
    if (cuts) cuts->push_back({at, shown.size()});
    char32_t c;
    const int decoded = DecodeUtf8(text, at, &c);
    if (decoded == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      shown += escape;
      ++at;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      shown += escape;
    } else if (ShownEscaped(c)) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown.append(text.data() + at, static_cast<std::size_t>(decoded));
    }
    at += static_cast<std::size_t>(decoded);
  }
  if (cuts) cuts->push_back({at, shown.size()});
  return shown;
}

}  // namespace

std::string EscapeText(std::string_view text) { return Escape(text, std::string_view::npos, nullptr); }

CheckLog::CheckLog() : start_(std::chrono::steady_clock::now()) {}

std::string CheckLog::Format(std::string_view text) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "+%.3fs ", seconds);
  std::string line = stamp;
  // What is shown is capped, escapes included; a longer line is cut
  // between whole characters and escapes, so the two parts stay readable.
  const std::string whole = Escape(text, kLineLimit, nullptr);
  if (whole.size() <= kLineLimit) {
    line += whole;
  } else {
    std::vector<Cut> cuts;
    std::string head = Escape(text, kLineShown, &cuts);
    std::size_t h = 0;
    while (h + 1 < cuts.size() && cuts[h + 1].shown <= kLineShown) ++h;
    head.resize(cuts[h].shown);
    const std::size_t head_end = cuts[h].source;
    // The tail's kLineShown shown bytes come from at most as many bytes of
    // text; escaped from the start of a character, cut to size.
    const std::size_t from =
        std::max(head_end, CodePointStart(text, text.size() - std::min(text.size(), kLineShown)));
    cuts.clear();
    const std::string tail = Escape(text.substr(from), std::string_view::npos, &cuts);
    std::size_t t = 0;
    while (tail.size() - cuts[t].shown > kLineShown) ++t;
    line += head;
    line += "...[" + std::to_string(from + cuts[t].source - head_end) + " bytes left out]...";
    line.append(tail, cuts[t].shown, std::string::npos);
  }
  line += '\n';
  return line;
}

void CheckLog::Append(const std::string& line) {
  // The first line that does not fit ends the log before the verdict: the
  // lines left out are all together where the note says so, and a peer
  // cannot choose which of its lines survive by their length.
  if (full_ || text_.size() + line.size() > kLogLimit) {
    full_ = true;
    ++dropped_lines_;
    dropped_bytes_ += line.size();
    return;
  }
  text_ += line;
}

void CheckLog::Line(std::string_view text) {
  const std::string line = Format(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) Append(line);
  }
  if (!followers_muted_)
    for (CheckLog* follower : followers_) follower->Line(text);
}

void CheckLog::Unfollow(CheckLog* follower) {
  followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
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
