// Why a check ended as it did: IEmailVerifier2::get_Reason. One value per
// cause a calling program can act on. The values are a binary contract with
// compiled callers and scripts, repeated in verifier/email_verifier.idl:
// never renumber; add new ones at the end.
#pragma once

#include <cstdint>

enum VerifyReason : int32_t {
  vrNone = 0,                  // never the reason of a complete check
  vrSyntaxInvalid = 1,         // Invalid: the address is not well formed (or far too long)
  vrSpecialUseDomain = 2,      // Invalid (.invalid) or Unknown (.localhost, .local, .onion, .alt)
  vrDomainNotFound = 3,        // Invalid: DNS says the domain does not exist
  vrNullMx = 4,                // Invalid: the domain publishes a null MX (takes no mail)
  vrNoMailHost = 5,            // Invalid: no MX, A or AAAA, or no mail host has an address
  vrMailboxAccepted = 6,       // Valid: accepted, and a made-up mailbox was refused
  vrMailboxUnknown = 7,        // Invalid: the server says no such mailbox
  vrMailboxDisabled = 8,       // Invalid: the mailbox exists but is disabled
  vrMailboxFull = 9,           // Risky: the mailbox exists but is over its quota
  vrCatchAll = 10,             // Risky: the server accepts any mailbox at the domain
  vrCatchAllInconclusive = 11, // Risky: accepted; whether any mailbox is accepted is unknown
  vrTemporaryRefusal = 12,     // Unknown: greylisting or a temporary refusal; see RetryAfter
  vrPolicyRefusal = 13,        // Unknown: refused because of who asks (blocklist, relay rules)
  vrSenderRefused = 14,        // Unknown: the server refused our envelope sender
  vrTlsUnavailable = 15,       // Unknown: TLS was required (by us or the server) and not had
  vrNoServerReachable = 16,    // Unknown: no mail server could be connected to
  vrDnsTemporaryFailure = 17,  // Unknown: DNS failed (SERVFAIL, timeout); try later
  vrDeadlineReached = 18,      // Unknown: the check's time ran out
  vrNotProbed = 19,            // Unknown: syntax only (probing is off, or a literal not probed)
  vrCancelled = 20,            // Unknown: Cancel() or the client went away
  vrAddressRefused = 21,       // Invalid: the server refused the address's form (X.1.3)
  vrUnclearRefusal = 22,       // Unknown: a refusal that says nothing definite about the mailbox
  vrNoServerAnswer = 23,       // Unknown: connected, but no server answered about the mailbox
  vrMailHostNotAllowed = 24,   // Unknown: every mail host is an address this checker never connects to
  vrProxyFailed = 25,          // Unknown: the configured SOCKS5 proxy failed
  vrDisposableDomain = 26,     // Risky: the mailbox was accepted, but the domain is disposable
  vrSmtpUtf8Unsupported = 27,  // Unknown: a non-ASCII mailbox, and no server takes SMTPUTF8
  vrComponentFailure = 28,     // Unknown: the component could not check (its settings, memory)
  vrLimitedHere = 29,          // Unknown: the session limits towards the server left no slot in time
  vrCannotVerifyHere = 30,     // Unknown: no mail server's port 25 can be reached from this machine
};

// The last value: for tables indexed by reason.
constexpr int32_t kLastVerifyReason = vrCannotVerifyHere;

// The value's name without its "vr" prefix ("MailboxFull"), or "" for a
// value this header does not know (a newer component's).
const char* VerifyReasonName(int32_t reason);
