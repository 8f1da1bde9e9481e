/*
 * Reads a scenario file's text into a Scenario and answers which code an operation returns on a
 * given call. ParseScenario works line by line and word by word. Directives that name an operation
 * pass it through ParseTarget, which checks the name against kOperations. Quoted strings go
 * through ParseQuoted, which hands each unescaped character to AppendUtf8. Once filled, the
 * Scenario is only read, and ResultFor is consulted on each call.
 */
#include "tests/scripted/scenario.h"

#include <cstdlib>
#include <sstream>

namespace {

// The names ParseTarget accepts, so a misspelt operation in a scenario is a parse error rather
// than a rule that never fires.
const char* const kOperations[] = {"put_Email", "get_Email", "get_Status", "get_Timeout",
                                   "put_Timeout", "get_ResultString", "get_Log", "get_Comment",
                                   "get_ResultCode", "get_CleanEmail", "Release", "CreateInstance"};

void AppendUtf8(const std::string& bytes, size_t& i, std::u16string& out) {
  // Decodes one UTF-8 character of the scenario file into UTF-16.
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  // The lead byte's high bits give the number of continuation bytes, and the next line keeps its
  // payload bits. For example, "é" is C3 A9: extra is 1 and cp is 0x03, then (0x03 << 6) | (0xA9 &
  // 0x3F) = 0xE9.
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? b0 & 0x07 : extra == 2 ? b0 & 0x0F : extra == 1 ? b0 & 0x1F : b0;
  ++i;
  while (extra-- > 0 && i < bytes.size()) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
  // Code points beyond 0xFFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600, giving
  // 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

bool ParseQuoted(const std::string& text, std::u16string& out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string body = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      AppendUtf8(body, i, out);
      continue;
    }
    // A backslash as the body's last character has nothing left to escape.
    if (++i >= body.size()) return false;
    const char e = body[i++];
    switch (e) {
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case '0': out += u'\0'; break;
      case '\\': out += u'\\'; break;
      case '"': out += u'"'; break;
      case 'u': {
        if (i + 4 > body.size()) return false;
        char* end;
        const std::string hex = body.substr(i, 4);
        const unsigned long unit = std::strtoul(hex.c_str(), &end, 16);
        if (*end != '\0') return false;
        out += static_cast<char16_t>(unit);
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// "OP" or "OP@N".
bool ParseTarget(const std::string& word, std::string& op, int& call) {
  // Splits at the first '@'. Without one, op is the whole word and call stays 0, meaning every
  // call. "get_Status@2" gives get_Status and 2, while "x@", "x@0" and "x@2a" are refused.
  const auto at = word.find('@');
  op = word.substr(0, at);
  call = 0;
  if (at != std::string::npos) {
    char* end;
    call = static_cast<int>(std::strtol(word.c_str() + at + 1, &end, 10));
    if (*end != '\0' || call < 1) return false;
  }
  return IsKnownOperation(op);
}

}  // namespace

bool IsKnownOperation(const std::string& op) {
  for (const char* known : kOperations)
    if (op == known) return true;
  return false;
}

// An entry for exactly this call wins at once. Otherwise the last every-call entry for op in file
// order applies, else S_OK. With "result get_Status 80004005" and "result get_Status@2 0", call 2
// gives 0 and calls 1 and 3 give 80004005.
HRESULT Scenario::ResultFor(const std::string& op, int call) const {
  HRESULT code = S_OK;
  for (const Result& r : results) {
    if (r.op != op) continue;
    if (r.call == call) return r.code;
    if (r.call == 0) code = r.code;
  }
  return code;
}

// Stops at the first bad line and returns its message, leaving the scenario with whatever earlier
// lines set. An empty string means every line parsed.
std::string ParseScenario(const std::string& text, Scenario& scenario) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Drops the carriage return of CRLF line ends, so last words and quoted strings parse the same
    // as with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string directive;
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (!(words >> directive) || directive[0] == '#') continue;
    std::string target, op;
    int call = 0;
    if (directive == "status") {
      // A status line replaces the default {3} and any earlier status line rather than adding to
      // them.
      scenario.statuses.clear();
      long value;
      while (words >> value) scenario.statuses.push_back(static_cast<LONG>(value));
      // eof() stays false when a non-number stopped the loop, so "status 1 x" is refused.
      if (scenario.statuses.empty() || !words.eof()) return where + "status needs numbers";
    } else if (directive == "result") {
      std::string code;
      if (!(words >> target >> code) || !ParseTarget(target, op, call))
        return where + "result needs an operation and a code";
      char* end;
      // Codes are hex without a prefix and pass through ULONG, so 80004005 becomes the negative
      // HRESULT with those bits.
      const unsigned long bits = std::strtoul(code.c_str(), &end, 16);
      if (*end != '\0') return where + "bad code " + code;
      scenario.results.push_back({op, call, static_cast<HRESULT>(static_cast<ULONG>(bits))});
    } else if (directive == "string") {
      // A string belongs to an accessor as a whole, so OP@N is refused here.
      if (!(words >> target) || !ParseTarget(target, op, call) || call != 0)
        return where + "string needs an accessor";
      std::string rest;
      std::getline(words, rest);
      // Drops the spaces left between the accessor and its value.
      rest.erase(0, rest.find_first_not_of(' '));
      // Only an unquoted NULL gives a null string; "NULL" in quotes is that text. A later string
      // line for the same accessor replaces the earlier one.
      if (rest == "NULL") {
        scenario.strings[op] = std::nullopt;
      } else {
        std::u16string value;
        if (!ParseQuoted(rest, value)) return where + "bad quoted string";
        scenario.strings[op] = value;
      }
    } else if (directive == "delay") {
      int ms;
      if (!(words >> target >> ms) || !ParseTarget(target, op, call) || ms < 0)
        return where + "delay needs an operation and milliseconds";
      // Keyed by operation, so a later delay line for the same operation replaces the earlier one.
      scenario.delays_ms[op] = ms;
    } else if (directive == "crash") {
      if (!(words >> target) || !ParseTarget(target, op, call) || call == 0)
        return where + "crash needs OP@N";
      // One crash per operation: a later crash line for the same operation replaces the earlier
      // call number.
      scenario.crashes[op] = call;
    } else if (directive == "record") {
      if (!(words >> scenario.record_path)) return where + "record needs a path";
    } else {
      return where + "unknown directive " + directive;
    }
  }
  return {};
}
