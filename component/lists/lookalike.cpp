#include "component/lists/lookalike.h"

#include <unictype.h>

#include <algorithm>

#include "component/lists/providers.h"
#include "component/utf8.h"

// The confusables' text, built into the program by embedded.cpp.
extern "C" const char verifier_confusables[], verifier_confusables_end[];

namespace verifier {
namespace {

std::string_view Text() {
  return {verifier_confusables, static_cast<std::size_t>(verifier_confusables_end - verifier_confusables)};
}

// Each table line is six hex digits, a space and the skeleton, sorted by
// code point; a line that does not start so reads as past every code point.
constexpr std::size_t kKeyDigits = 6;

char32_t KeyAt(std::string_view table, std::size_t at) {
  char32_t key = 0;
  for (std::size_t k = 0; k < kKeyDigits; ++k) {
    const char c = at + k < table.size() ? table[at + k] : 'x';
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0x110000;
    key = key * 16 + static_cast<char32_t>(digit);
  }
  return key;
}

// The skeleton of one code point, or "" when it has no ASCII skeleton of
// its own: a binary search over the lines of the text as built in.
std::string_view SkeletonOf(char32_t cp) {
  const std::string_view table = ConfusablesTable();
  std::size_t lo = 0, hi = table.size();
  while (lo < hi) {
    std::size_t line = lo + (hi - lo) / 2;
    while (line > lo && table[line - 1] != '\n') --line;
    std::size_t end = table.find('\n', line);
    if (end == std::string_view::npos) end = table.size();
    const char32_t key = KeyAt(table, line);
    if (key == cp) return table.substr(line + kKeyDigits + 1, end - line - kKeyDigits - 1);
    if (key < cp)
      lo = end + 1;
    else
      hi = line;
  }
  return {};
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

std::string ConfusablesSource() {
  const std::string_view text = Text();
  if (text.substr(0, 2) != "# ") return "unnamed data";
  return std::string(text.substr(2, text.find('\n') - 2));
}

std::string Skeleton(std::string_view utf8) {
  std::string skeleton;
  skeleton.reserve(utf8.size());
  char32_t cp;
  for (std::size_t at = 0; at < utf8.size();) {
    const int len = DecodeUtf8(utf8, at, &cp);
    const std::size_t step = len > 0 ? static_cast<std::size_t>(len) : 1;
    const std::string_view mapped = len > 0 ? SkeletonOf(cp) : std::string_view();
    if (mapped.empty())
      skeleton.append(utf8.substr(at, step));
    else
      skeleton.append(mapped);
    at += step;
  }
  return skeleton;
}

std::optional<Lookalike> FindLookalike(std::string_view domain) {
  if (IsAscii(domain)) return std::nullopt;
  // The name itself, then each domain it belongs to, down to two labels;
  // once what is left is ASCII it can only be a provider itself.
  for (std::string_view rest = domain; !IsAscii(rest);) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    const std::string skeleton = Skeleton(rest);
    if (IsAscii(skeleton)) {
      const std::vector<std::string>& skeletons = ProviderSkeletons();
      for (std::size_t k = 0; k < skeletons.size(); ++k) {
        if (skeletons[k] == skeleton) return Lookalike{std::string(rest), kLargeProviders[k], Scripts(rest)};
      }
    }
    rest.remove_prefix(dot + 1);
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
