// The judgement of a local part: the characters no mailbox may hold, the
// form it takes on the wire, its length. Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/parse.h"
#include "component/syntax/problem.h"

namespace verifier::syntax {

class LocalPart {
 public:
  Fault fault;
  std::size_t nfc_growth = 0;  // octets NFC added to the content as typed

  // As it goes on the wire: Unicode NFC, quoted only if it must be.
  std::string_view wire() const { return owned_ ? std::string_view(text_) : view_; }

 private:
  friend LocalPart JudgeLocalPart(const Parse& parse, std::vector<std::string>* changes);

  // Refuses a wire form over the limit.
  void Measure();

  std::string_view view_;  // the content as parsed, when that is the wire form
  std::string text_;
  bool owned_ = false;
};

// Judges the parsed local part and cleans it (NFC, quotes only where
// needed, no needless escapes), naming each change in *changes.
LocalPart JudgeLocalPart(const Parse& parse, std::vector<std::string>* changes);

}  // namespace verifier::syntax
