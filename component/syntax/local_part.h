// The judgement of a local part: the characters no mailbox may hold, the
// form it takes on the wire, its length. Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/limits.h"
#include "component/syntax/parse.h"
#include "component/syntax/problem.h"

namespace verifier::syntax {

class LocalPart {
 public:
  std::optional<Fault> fault;
  std::size_t nfc_growth = 0;  // octets NFC added to the content as typed

  // As it goes on the wire: Unicode NFC, quoted only if it must be.
  std::string_view wire() const { return text_ ? std::string_view(*text_) : view_; }

 private:
  friend LocalPart JudgeLocalPart(const Parse& parse, std::vector<std::string>* changes);
  friend LocalPart JudgeQuotedOrUnicode(const Parse& parse, std::vector<std::string>* changes);

  LocalPart() = default;
  // A Dot-string of ASCII atext as it stands.
  explicit LocalPart(std::string_view dot_string) : view_(dot_string) { Measure(); }
  // Refuses a wire form over the limit.
  void Measure() {
    if (LocalPartFits(wire().size())) return;
    fault.emplace().problem = Problem::LocalTooLong;
    fault->count = wire().size();
  }

  std::string_view view_;            // the content as parsed, when that is the wire form
  std::optional<std::string> text_;  // otherwise the wire form
};

// A quoted or non-ASCII local part: JudgeLocalPart's rules for them.
LocalPart JudgeQuotedOrUnicode(const Parse& parse, std::vector<std::string>* changes);

// Judges the parsed local part and cleans it (NFC, quotes only where
// needed, no needless escapes), naming each change in *changes.
inline LocalPart JudgeLocalPart(const Parse& parse, std::vector<std::string>* changes) {
  // Unquoted ASCII content is atext and single dots by the parse: a
  // Dot-string no rule can refuse or change, judged by its length alone.
  if (!parse.quoted && parse.local_ascii) return LocalPart(parse.local.text());
  return JudgeQuotedOrUnicode(parse, changes);
}

}  // namespace verifier::syntax
