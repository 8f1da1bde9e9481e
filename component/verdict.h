// The component's fixed verdict vocabulary (what get_ResultString returns).
#pragma once

#include <string>

#include "verifier/verify_reason.h"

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

// The SMTP reply that decided a verdict, as a program reads it.
struct DecidingReply {
  int code = 0;          // 550; 0 when no reply decided
  std::string enhanced;  // "5.1.1" or ""
  std::string text;      // the reply's lines joined by " / ", controls shown as \xNN
  std::string host;      // "mx.example.com [192.0.2.1]" or "[192.0.2.1]"
};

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
