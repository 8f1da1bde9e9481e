// The one scan of an address: where its local part and domain are, in what
// form, and whether cleaning had to remove anything to find them. Both
// verdicts are judged from it. Internal to the syntax engine.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/syntax/problem.h"

namespace verifier::syntax {

// Text taken from the input, with where each byte came from so a reason can
// name the position the user typed. Text from one run of consecutive input
// bytes is a view of the input; only text joined from several runs (words
// of an obsolete local part, a quoted string with escapes) is copied.
class Piece {
 public:
  explicit Piece(std::string_view input = {}) : input_(input) {}

  // Appends input[offset, offset + size).
  void Add(std::size_t offset, std::size_t size) {
    if (size == 0) return;
    if (joined_ == nullptr && (view_size_ == 0 || view_at_ + view_size_ == offset)) {
      if (view_size_ == 0) view_at_ = offset;  // the one run of most pieces
      view_size_ += size;
      return;
    }
    Join(offset, size);
  }
  std::string_view text() const {
    // The run lies within the input: Add takes only offsets of it.
    return joined_ != nullptr ? std::string_view(joined_->text) : std::string_view(input_.data() + view_at_, view_size_);
  }
  // Input offset of text byte `i`; past the end, just past the last run.
  std::size_t Offset(std::size_t i) const;

 private:
  struct Run {
    std::size_t text, src;  // first text byte of the run and its input offset
  };
  // Text copied from several runs, and where each run began.
  struct Joined {
    std::string text;
    std::vector<Run> runs;
  };
  void Join(std::size_t offset, std::size_t size);

  std::string_view input_;
  std::size_t view_at_ = 0, view_size_ = 0;  // the one run, until a second one is joined to it
  std::unique_ptr<Joined> joined_;
};

struct Parse {
  std::optional<Fault> fault;  // the first problem; the rest is set only without one
  std::string_view trimmed;   // the input without the white space around it, for a best-effort cleaned form
  bool removed = false;       // cleaning removed text around or inside the mailbox
  Piece local;                // the local part's content: quotes and escapes removed, words joined by "."
  bool local_ascii = true;    // the content is ASCII
  int words = 0;              // words of the local part; more than one is RFC 5322 obs-local-part
  bool quoted = false;        // a word was a quoted string
  bool escapes = false;       // a quoted pair escaped a character that needs no escape
  bool escaped_non_ascii = false;  // a quoted pair escaped a non-ASCII character (RFC 6532; SMTP's are ASCII)
  std::size_t at_sign = 0;    // input offset of the "@", so the local part as typed is input[0, at_sign) when nothing was removed
  bool literal = false;
  Piece domain;               // the name, or the text between "[" and "]"
  bool domain_scanned = false;  // the scan judged the name's form:
  bool domain_ldh = false;      //   all ASCII LDH labels, no A-label, within the limits
  bool domain_upper = false;    //   with an ASCII capital

  explicit Parse(std::string_view input) : local(input), domain(input) {}
};

// Parses the address as RFC 5322 allows (name-addr and addr-spec, comments,
// folding white space, the obsolete local-part and domain forms), after
// refusing bytes that are not UTF-8 and control characters anywhere. Each
// thing it removes is named in *changes.
Parse ParseAddress(std::string_view input, std::vector<std::string>* changes);

}  // namespace verifier::syntax
