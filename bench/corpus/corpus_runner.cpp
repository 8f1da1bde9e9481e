// Measures the syntax engine against the address corpora: agreement of both
// verdicts with each source's `expect`, the rows where they differ, the
// cleaned form against the source's `normalized`, and verdicts per second.
//
//   corpus_runner [corpus-dir]     (default: shared/corpus beside the repo)
//   corpus_runner --rows [corpus-dir]   every row's whole result, one line each
//   corpus_runner --rows-hex FILE       the same for addresses given as hex lines
//
// The --rows output of two builds, diffed, shows that a change to the engine
// kept every verdict, cleaned form, domain form, change and reason.

#include <time.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/address.h"
#include "component/syntax/unicode.h"

namespace {

// One data line of a corpus file; address and normalized hold their JSON-decoded bytes, and
// has_normalized tells an empty normalized column from a decoded empty string.
struct Row {
  std::string id, address, tier, expect, mode, category, normalized, features;
  bool has_normalized = false;
};

// Reads exactly four hex digits of either case starting at i into *v; false when fewer than four
// characters remain or any is not hex. Example: "00e9" gives 0xE9.
bool Hex4(std::string_view s, std::size_t i, unsigned* v) {
  if (i + 4 > s.size()) return false;
  *v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    *v = *v * 16 + d;
  }
  return true;
}

// Decodes one JSON string literal exactly, surrogate pairs included.
bool DecodeJsonString(std::string_view s, std::string* out, std::string* error) {
  out->clear();
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    *error = "not a JSON string: " + std::string(s);
    return false;
  }
  // Stops before the closing quote, which the check above has already required.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash sitting just before the closing quote has no escape letter to follow it.
    if (i + 2 >= s.size()) {
      *error = "JSON string ends in a backslash";
      return false;
    }
    // Moves i onto the escape letter; the loop's own ++i then steps past it.
    switch (s[++i]) {
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      case '/': *out += '/'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'u': {
        unsigned cp;
        if (!Hex4(s, i + 1, &cp)) {
          *error = "bad \\u escape in " + std::string(s);
          return false;
        }
        // Leaves i on the last of the four hex digits, so the loop's ++i lands on the next
        // character.
        i += 4;
        unsigned low;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u' &&
            Hex4(s, i + 3, &low) && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        // A lone surrogate comes out as its three-byte form, which is not
        // valid UTF-8: exactly what a user with such a string would hand us.
        verifier::syntax::AppendUtf8(*out, cp);
        break;
      }
      default:
        *error = "unknown escape in " + std::string(s);
        return false;
    }
  }
  return true;
}

// Keeps empty fields: "a\t\tb" splits into {"a", "", "b"}, and a line with no tab is one field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (true) {
    const std::size_t t = line.find('\t', b);
    out.push_back(line.substr(b, t == std::string::npos ? std::string::npos : t - b));
    if (t == std::string::npos) break;
    b = t + 1;
  }
  return out;
}

// Appends to rows, so rows read before a failing line stay appended. Columns are found by header
// name, so their order is free and extra columns are ignored; an empty file yields a header of one
// empty name and fails on the first required column.
bool LoadTsv(const std::string& path, std::vector<Row>* rows, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = SplitTabs(line);
  std::map<std::string, std::size_t> col;
  for (std::size_t k = 0; k < head.size(); ++k) col[head[k]] = k;
  for (const char* need : {"id", "address", "tier", "expect", "mode", "category", "normalized", "features"}) {
    if (!col.count(need)) {
      *error = path + " has no column " + need;
      return false;
    }
  }
  int line_no = 1;
  while (std::getline(in, line)) {
    ++line_no;
    // Blank lines are skipped; they still count toward line_no.
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < head.size()) {
      *error = path + ":" + std::to_string(line_no) + ": too few columns";
      return false;
    }
    Row r;
    r.id = f[col["id"]];
    r.tier = f[col["tier"]];
    r.expect = f[col["expect"]];
    r.mode = f[col["mode"]];
    r.category = f[col["category"]];
    r.features = f[col["features"]];
    if (!DecodeJsonString(f[col["address"]], &r.address, error)) return false;
    const std::string& norm = f[col["normalized"]];
    // An empty normalized column means the source gives no cleaned form for that row.
    if (!norm.empty()) {
      if (!DecodeJsonString(norm, &r.normalized, error)) return false;
      r.has_normalized = true;
    }
    rows->push_back(std::move(r));
  }
  return true;
}

// JSON-style rendering so control characters stay visible on one line.
std::string Show(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The classes in which python-email-validator, by its own account, departs
// from the RFCs (options it needs switched on, or rules it calls policy).
std::string PevDepartureClass(const Row& r) {
  // The first test that matches decides the class, so the order of the tests matters; an empty
  // result marks a row where the source is not known to depart from the RFCs.
  auto has = [&](const char* s) { return r.category.find(s) != std::string::npos; };
  if (r.mode == "allow_quoted_local" || has("only_if_quoted_local_part") ||
      has("invalid characters before the @-sign: '\"'"))
    return "quoted local part";
  if (r.mode == "allow_domain_literal" || has("test_domain_literal")) return "address literal";
  if (r.mode == "allow_display_name" || r.tier == "name-addr" || has("display name")) return "display name";
  if (has("reserved_domain")) return "special-use domain";
  if (has("It should have a period")) return "dotless domain";
  if (has("unsafe_character")) return "\"unsafe\" Unicode";
  if (has("not within a valid top-level domain")) return "top-level label shape (RFC 5321 allows LDH)";
  if (has("invalid_syntax_strict")) return "local part over 64 octets (pev strict mode rejects)";
  return "";
}

// Row count and how many rows agree with expect, for the as-given verdict and for the verdict
// after cleaning.
struct Tally {
  int rows = 0, given_agree = 0, cleaned_agree = 0;
};

void Report(const std::string& name, const std::vector<Row>& rows, bool pev) {
  std::printf("== %s: %zu rows\n", name.c_str(), rows.size());
  Tally all;
  std::map<std::string, Tally> by_tier, by_class;
  std::vector<std::string> given_lines, cleaned_lines, norm_lines;
  int norm_checked = 0, norm_match = 0;
  for (const Row& r : rows) {
    const verifier::AddressCheck c = verifier::CheckAddress(r.address);
    const bool accept = r.expect == "accept";
    const std::string cls = pev ? PevDepartureClass(r) : "";
    const bool given_ok = c.valid_as_given == accept;
    const bool cleaned_ok = c.valid == accept;
    // Each row is counted three times: overall, under its tier, and under its class; without pev
    // every row falls in "(RFC rows)".
    for (Tally* t : {&all, &by_tier[r.tier], &by_class[cls.empty() ? "(RFC rows)" : cls]}) {
      ++t->rows;
      t->given_agree += given_ok;
      t->cleaned_agree += cleaned_ok;
    }
    const std::string where = "  " + name + " " + r.id + " [" + r.tier + (cls.empty() ? "" : "; " + cls) + "] " +
                              Show(r.address);
    auto why = [&](bool ours) {
      return ours ? " -> cleaned " + Show(c.cleaned()) : " -> " + c.reason;
    };
    // Any expect other than "accept" counts as a reject; a false reject also says whether cleaning
    // would have made the address valid, or else gives the reason.
    if (!given_ok)
      given_lines.push_back((c.valid_as_given ? "false accept" : "false reject") + where +
                            (c.valid_as_given ? "" : " (" + std::string(c.valid ? "valid after cleaning" : c.reason) + ")"));
    if (!cleaned_ok)
      cleaned_lines.push_back((c.valid ? "false accept" : "false reject") + where + why(c.valid));
    // The cleaned form is compared only where the engine calls the address valid after cleaning,
    // so rows it rejects are left out of norm_checked.
    if (r.has_normalized && c.valid) {
      ++norm_checked;
      if (c.cleaned() == r.normalized) {
        ++norm_match;
      } else {
        norm_lines.push_back("  " + name + " " + r.id + " [" + cls + "] ours " + Show(c.cleaned()) + " theirs " +
                             Show(r.normalized));
      }
    }
  }
  // A tally with no rows shows 100%.
  auto pct = [](int a, int n) { return n == 0 ? 100.0 : 100.0 * a / n; };
  std::printf("verdict as given:       %d/%d agree (%.1f%%)\n", all.given_agree, all.rows, pct(all.given_agree, all.rows));
  std::printf("verdict after cleaning: %d/%d agree (%.1f%%)\n", all.cleaned_agree, all.rows,
              pct(all.cleaned_agree, all.rows));
  std::printf("by tier (as given / after cleaning):\n");
  for (const auto& [tier, t] : by_tier)
    std::printf("  %-15s %3d rows  %3d / %3d agree\n", tier.c_str(), t.rows, t.given_agree, t.cleaned_agree);
  if (pev) {
    std::printf("by class (as given / after cleaning):\n");
    for (const auto& [cls, t] : by_class)
      std::printf("  %-52s %3d rows  %3d / %3d agree\n", cls.c_str(), t.rows, t.given_agree, t.cleaned_agree);
  }
  std::printf("disagreements, verdict as given (%zu):\n", given_lines.size());
  for (const std::string& l : given_lines) std::printf("%s\n", l.c_str());
  std::printf("disagreements, verdict after cleaning (%zu):\n", cleaned_lines.size());
  for (const std::string& l : cleaned_lines) std::printf("%s\n", l.c_str());
  if (norm_checked > 0) {
    std::printf("cleaned form against `normalized` (rows both call valid): %d/%d match\n", norm_match, norm_checked);
    for (const std::string& l : norm_lines) std::printf("%s\n", l.c_str());
  }
  std::printf("\n");
}

// CPU time of this thread: the machine may be shared, and the figure asked
// for is verdicts per second on one core.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs all inputs in rounds of 100 passes until at least one second of thread CPU has gone by.
// Example: 500 inputs done in 4 rounds, 200000 calls, in 1.02 s gives about 196000 calls a second.
template <typename F>
double PerSecond(const std::vector<std::string>& inputs, F&& f) {
  std::size_t done = 0;
  std::size_t sink = 0;
  const double start = ThreadSeconds();
  double elapsed = 0;
  do {
    for (int rep = 0; rep < 100; ++rep)
      for (const std::string& s : inputs) sink += f(s) ? 1 : 0;
    done += 100 * inputs.size();
    elapsed = ThreadSeconds() - start;
  } while (elapsed < 1.0);
  // sink counts true results; testing it keeps the compiler from dropping calls whose results
  // would otherwise go unused.
  if (sink == static_cast<std::size_t>(-1)) std::printf("\n");  // keeps the calls alive
  return static_cast<double>(done) / elapsed;
}

// One line holding everything CheckAddress says about `address`.
void PrintRow(const std::string& label, const std::string& address) {
  // Fields are tab separated, booleans print as 0 or 1 and domain_kind as its integer value, so
  // two builds' outputs can be compared line by line.
  const verifier::AddressCheck c = verifier::CheckAddress(address);
  std::string changes;
  // The changes are joined with " | " into one field.
  for (const std::string& ch : c.changes) changes += (changes.empty() ? "" : " | ") + ch;
  std::printf("%s\t%s\tgiven=%d valid=%d kind=%d utf8=%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", label.c_str(),
              Show(address).c_str(), c.valid_as_given, c.valid, static_cast<int>(c.domain_kind), c.needs_smtputf8,
              Show(c.cleaned()).c_str(), Show(c.local_part()).c_str(), Show(c.domain()).c_str(),
              Show(c.ascii_domain()).c_str(), Show(verifier::SpecialUseText(c.special_use())).c_str(), Show(changes).c_str(),
              Show(c.reason).c_str());
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // Each pair of hex digits becomes one byte, "e9" the byte 0xE9; an odd last digit is dropped,
  // and a pair that does not begin with a hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  // This mode needs no corpus files; each line's label is its line number, counted from 1.
  if (first == "--rows-hex") {
    if (argc != 3) {
      std::fprintf(stderr, "usage: corpus_runner --rows-hex FILE\n");
      return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
      std::fprintf(stderr, "corpus_runner: cannot open %s\n", argv[2]);
      return 1;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) PrintRow(std::to_string(n), FromHex(line));
    return 0;
  }
  const bool rows_only = first == "--rows";
  // With --rows the corpus directory is the second argument, otherwise the first.
  const int dir_arg = rows_only ? 2 : 1;
  const std::string dir = argc > dir_arg ? argv[dir_arg] : VERIFY_DEFAULT_CORPUS_DIR;
  std::vector<Row> isemail, pev;
  std::string error;
  // The || stops at the first failure, so pev.tsv is not read when isemail.tsv fails and error
  // names only that first failure.
  if (!LoadTsv(dir + "/isemail.tsv", &isemail, &error) || !LoadTsv(dir + "/pev.tsv", &pev, &error)) {
    std::fprintf(stderr, "corpus_runner: %s\n", error.c_str());
    return 1;
  }
  // --rows prints every row of both files and exits before the reports and the timing.
  if (rows_only) {
    for (const Row& r : isemail) PrintRow("isemail.tsv " + r.id, r.address);
    for (const Row& r : pev) PrintRow("pev.tsv " + r.id, r.address);
    return 0;
  }
  Report("isemail.tsv", isemail, false);
  Report("pev.tsv", pev, true);

  // Ordinary addresses: the plain valid ASCII rows of both corpora.
  std::vector<std::string> ordinary, everything;
  for (const std::vector<Row>* rows : {&isemail, &pev}) {
    for (const Row& r : *rows) {
      everything.push_back(r.address);
      bool ascii = true;
      // ascii stays true only if every byte is below 0x80.
      for (unsigned char c : r.address) ascii = ascii && c < 0x80;
      // A-labels go through libidn2 and are timed with the rest below.
      if (r.tier == "valid" && ascii && r.address.find("xn--") == std::string::npos) ordinary.push_back(r.address);
    }
  }
  std::printf("== throughput, one core (thread CPU time)\n");
  std::printf("as-given verdict, %zu ordinary addresses: %.2f million/s\n", ordinary.size(),
              PerSecond(ordinary, [](const std::string& s) { return verifier::IsMailboxAsGiven(s); }) / 1e6);
  std::printf("CheckAddress, same addresses:          %.2f million/s\n",
              PerSecond(ordinary, [](const std::string& s) { return verifier::CheckAddress(s).valid; }) / 1e6);
  std::printf("CheckAddress, all %zu corpus rows:     %.3f million/s\n", everything.size(),
              PerSecond(everything, [](const std::string& s) { return verifier::CheckAddress(s).valid; }) / 1e6);
  return 0;
}
