// The component's fixed verdict vocabulary (what get_ResultString returns).
#pragma once

namespace verifier {

enum class Verdict {
  Valid,    // the mail server accepted the mailbox and is not a catch-all
  Invalid,  // bad syntax, a domain that takes no mail, or a mailbox refused as unknown
  Risky,    // the mailbox exists but mail may not arrive: a catch-all server that
            // accepts every mailbox (or one that could not be ruled out), or a full mailbox
  Unknown,  // no definite answer: not checked, timed out, temporary or policy refusals
};

inline const char* VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::Valid: return "Valid";
    case Verdict::Invalid: return "Invalid";
    case Verdict::Risky: return "Risky";
    case Verdict::Unknown: return "Unknown";
  }
  return "Unknown";
}

// Values of get_Status. 3 is fixed by the interface; the rest follow the
// stages of a check in the order they run.
enum CheckStatus : int {
  kStatusIdle = 0,      // no address submitted yet
  kStatusSyntax = 1,    // cleaning and syntax
  kStatusDns = 2,       // looking up the mail hosts
  kStatusComplete = 3,  // the four result texts are ready
  kStatusSmtp = 4,      // talking to a mail server
};

}  // namespace verifier
