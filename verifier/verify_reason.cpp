/*
 * Turns a VerifyReason value into its name by indexing a table whose positions match the enum's
 * values.
 */
#include "verifier/verify_reason.h"

namespace {

// Each name sits at its reason's value, so a new reason's name goes at the end, in enum order.
constexpr const char* kNames[] = {
    "None",
    "SyntaxInvalid",
    "SpecialUseDomain",
    "DomainNotFound",
    "NullMx",
    "NoMailHost",
    "MailboxAccepted",
    "MailboxUnknown",
    "MailboxDisabled",
    "MailboxFull",
    "CatchAll",
    "CatchAllInconclusive",
    "TemporaryRefusal",
    "PolicyRefusal",
    "SenderRefused",
    "TlsUnavailable",
    "NoServerReachable",
    "DnsTemporaryFailure",
    "DeadlineReached",
    "NotProbed",
    "Cancelled",
    "AddressRefused",
    "UnclearRefusal",
    "NoServerAnswer",
    "MailHostNotAllowed",
    "ProxyFailed",
    "DisposableDomain",
    "SmtpUtf8Unsupported",
    "ComponentFailure",
    "LimitedHere",
    "CannotVerifyHere",
};
// Adding a reason without its name stops the build here.
static_assert(sizeof kNames / sizeof kNames[0] == kLastVerifyReason + 1, "one name per reason");

}  // namespace

const char* VerifyReasonName(int32_t reason) {
  // Both bounds are checked before indexing: -1 or 31 returns "".
  return reason >= 0 && reason <= kLastVerifyReason ? kNames[reason] : "";
}
