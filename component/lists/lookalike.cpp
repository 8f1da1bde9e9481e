#include "component/lists/lookalike.h"

#include <unictype.h>

#include <algorithm>

#include "component/lists/domain_lists.h"
#include "component/lists/providers.h"
#include "component/utf8.h"

// The confusables' text, built into the program by embedded.cpp.
extern "C" const char verifier_confusables[], verifier_confusables_end[];

namespace verifier {
namespace {

std::string_view Text() {
  return {verifier_confusables, static_cast<std::size_t>(verifier_confusables_end - verifier_confusables)};
}

// Each table line is six upper-case hex digits, a space, the skeleton
// padded with spaces to kSkeletonMax bytes and a line end, in rising order
// of code point; scripts/refresh-confusables.sh writes it so.
constexpr std::size_t kKeyDigits = 6;
constexpr std::size_t kSkeletonMax = 4;
constexpr std::size_t kLineBytes = kKeyDigits + 1 + kSkeletonMax + 1;

// The lines of the table, and how many of them are ASCII characters' (the
// first few): an ASCII character, most of any domain, is searched for
// among those alone.
struct Lines {
  std::string_view table;
  std::size_t count, ascii;
};

const Lines& TableLines() {
  static const Lines lines = [] {
    Lines made{ConfusablesTable(), 0, 0};
    made.count = made.table.size() / kLineBytes;
    while (made.ascii < made.count && made.table.compare(made.ascii * kLineBytes, 4, "0000") == 0 &&
           made.table[made.ascii * kLineBytes + 4] < '8')
      ++made.ascii;
    return made;
  }();
  return lines;
}

// The skeleton of one code point, or "" when it has no ASCII skeleton of
// its own: a binary search over the lines of the text as built in, its
// keys compared as text (fixed-width hex sorts as the numbers do).
std::string_view SkeletonOf(char32_t cp) {
  const Lines& lines = TableLines();
  char key[kKeyDigits];
  for (std::size_t k = kKeyDigits, v = cp; k-- > 0; v >>= 4) key[k] = "0123456789ABCDEF"[v & 0xF];
  std::size_t lo = cp < 0x80 ? 0 : lines.ascii, hi = cp < 0x80 ? lines.ascii : lines.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const char* line = lines.table.data() + mid * kLineBytes;
    std::size_t k = 0;
    while (k < kKeyDigits && line[k] == key[k]) ++k;
    if (k == kKeyDigits) {
      const std::string_view skeleton(line + kKeyDigits + 1, kSkeletonMax);
      return skeleton.substr(0, skeleton.find(' '));
    }
    if (line[k] < key[k])
      lo = mid + 1;
    else
      hi = mid;
  }
  return {};
}

// Appends the skeleton of UTF-8 text to *out.
void AppendSkeleton(std::string_view utf8, std::string* out) {
  char32_t cp;
  for (std::size_t at = 0; at < utf8.size();) {
    const int len = DecodeUtf8(utf8, at, &cp);
    const std::size_t step = len > 0 ? static_cast<std::size_t>(len) : 1;
    const std::string_view mapped = len > 0 ? SkeletonOf(cp) : std::string_view();
    out->append(mapped.empty() ? utf8.substr(at, step) : mapped);
    at += step;
  }
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The large providers' skeletons, in kLargeProviders' order.
const std::vector<std::string>& ProviderSkeletons() {
  static const std::vector<std::string> skeletons = [] {
    std::vector<std::string> made;
    for (const std::string_view provider : kLargeProviders) made.push_back(Skeleton(provider));
    return made;
  }();
  return skeletons;
}

// The scripts of the letters of UTF-8 text, each once, in order of
// appearance; characters every script shares (digits, hyphens, dots) and
// combining marks, which take their letter's script, are left out.
std::vector<std::string> Scripts(std::string_view utf8) {
  std::vector<std::string> scripts;
  char32_t cp;
  for (std::size_t at = 0; at < utf8.size();) {
    const int len = DecodeUtf8(utf8, at, &cp);
    at += len > 0 ? static_cast<std::size_t>(len) : 1;
    const uc_script_t* script = len > 0 ? uc_script(cp) : nullptr;
    if (script == nullptr) continue;
    const std::string_view name = script->name;
    if (name == "Common" || name == "Inherited") continue;
    if (std::find(scripts.begin(), scripts.end(), name) == scripts.end()) scripts.emplace_back(name);
  }
  return scripts;
}

}  // namespace

std::string_view ConfusablesTable() {
  std::string_view text = Text();
  while (!text.empty() && text.front() == '#') {
    const std::size_t end = text.find('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return text;
}

std::string ConfusablesSource() { return DataSource(Text()); }

std::string Skeleton(std::string_view utf8) {
  std::string skeleton;
  skeleton.reserve(utf8.size());
  AppendSkeleton(utf8, &skeleton);
  return skeleton;
}

std::optional<Lookalike> FindLookalike(std::string_view domain) {
  if (IsAscii(domain)) return std::nullopt;
  // The skeleton of the whole name, label by label, and where each label
  // starts in the name and in the skeleton.
  struct Start {
    std::size_t name, skeleton;
  };
  std::vector<Start> starts;
  std::string skeleton;
  skeleton.reserve(domain.size());
  for (std::size_t at = 0;;) {
    starts.push_back({at, skeleton.size()});
    const std::size_t dot = domain.find('.', at);
    AppendSkeleton(domain.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at), &skeleton);
    if (dot == std::string_view::npos) break;
    skeleton += '.';
    at = dot + 1;
  }
  // The name itself, then each domain it belongs to, down to two labels;
  // once what is left is ASCII it can only be a provider itself.
  const std::vector<std::string>& providers = ProviderSkeletons();
  for (std::size_t first = 0; first + 1 < starts.size(); ++first) {
    const std::string_view rest = domain.substr(starts[first].name);
    if (IsAscii(rest)) break;
    const std::string_view tail = std::string_view(skeleton).substr(starts[first].skeleton);
    for (std::size_t k = 0; k < providers.size(); ++k) {
      if (providers[k] == tail) return Lookalike{std::string(rest), kLargeProviders[k], Scripts(rest)};
    }
  }
  return std::nullopt;
}

std::string Describe(const Lookalike& lookalike) {
  std::string text = lookalike.domain;
  if (lookalike.scripts.size() > 1) {
    text += " mixes scripts (";
    for (std::size_t k = 0; k < lookalike.scripts.size(); ++k)
      text += (k == 0 ? "" : k + 1 == lookalike.scripts.size() ? " and " : ", ") + lookalike.scripts[k];
    text += ") and";
  }
  return text + " resembles " + std::string(lookalike.provider);
}

}  // namespace verifier
