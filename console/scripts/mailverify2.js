// Checks one e-mail address through the verifier component, by its ProgID
// (IDispatch), and prints every field of IEmailVerifier2 as mailverify2.exe
// does. The component must be registered (verifier_server.exe /RegServer).
//
//   cscript //nologo mailverify2.js ADDRESS [TIMEOUT_SECONDS]
//
// Exit status: the result code (0 Valid, 1 Invalid, 2 Risky, 3 Unknown), or
// 4 after an error, printed with its number and description.
var kStatusComplete = 3;
var kNoVerdict = 4;
// Past the deadline the component gives the verdict itself within seconds;
// this only keeps a stopped server from holding the script for ever.
var kGraceSeconds = 30;

// VerifyReason's names, by value (verify_reason.h).
var reasonNames = ["None", "SyntaxInvalid", "SpecialUseDomain", "DomainNotFound", "NullMx",
  "NoMailHost", "MailboxAccepted", "MailboxUnknown", "MailboxDisabled", "MailboxFull", "CatchAll",
  "CatchAllInconclusive", "TemporaryRefusal", "PolicyRefusal", "SenderRefused", "TlsUnavailable",
  "NoServerReachable", "DnsTemporaryFailure", "DeadlineReached", "NotProbed", "Cancelled",
  "AddressRefused", "UnclearRefusal", "NoServerAnswer", "MailHostNotAllowed", "ProxyFailed",
  "DisposableDomain", "SmtpUtf8Unsupported", "ComponentFailure", "LimitedHere", "CannotVerifyHere"];

// The exception's number as Windows writes an HRESULT: 8000000A.
function hex(number) {
  return ((number < 0 ? number + 0x100000000 : number).toString(16)).toUpperCase();
}

var verifier = null;

// Lets go of the object, which ends its server, and ends the script.
// (Under Wine, WScript.Quit alone keeps the reference, and the server
// waits out its silence limit.)
function finish(status) {
  verifier = null;
  CollectGarbage();
  WScript.Quit(status);
}

// Runs step (a function), or ends the script with the error it raised.
function check(what, step) {
  try {
    return step();
  } catch (e) {
    WScript.Echo("ERROR: " + what + " failed (" + hex(e.number) + "): " + e.description);
    finish(kNoVerdict);
  }
}

function field(label, value) {
  WScript.Echo((label + "             ").substr(0, 13) + " : " + value);
}

function reasonName(reason) {
  return reason >= 0 && reason < reasonNames.length ? reasonNames[reason] : "unknown to this script";
}

function main() {
  var args = WScript.Arguments;
  if (args.length < 1 || args.length > 2) {
    WScript.Echo("usage: cscript //nologo mailverify2.js ADDRESS [TIMEOUT_SECONDS (1-3600)]");
    return kNoVerdict;
  }
  verifier = check('new ActiveXObject("Verify.EmailVerifier")', function () {
    return new ActiveXObject("Verify.EmailVerifier");
  });
  // The timeout must come before the address: the check keeps the one it
  // started with.
  if (args.length == 2) check("Timeout", function () { verifier.Timeout = parseInt(args(1), 10); });
  var limit = check("Timeout", function () { return verifier.Timeout; }) + kGraceSeconds;
  var started = new Date().getTime();
  check("Email", function () { verifier.Email = args(0); });

  // Each poll is a call to the server, so this loop does not spin on its own.
  // WScript.Sleep would do here on Windows; under Wine it ends the script.
  while (check("Status", function () { return verifier.Status; }) != kStatusComplete) {
    if (new Date().getTime() - started > limit * 1000) {
      WScript.Echo("ERROR: no verdict after " + limit + " seconds");
      return kNoVerdict;
    }
  }

  function get(name) {
    return check(name, function () { return verifier[name]; });
  }
  var result = get("ResultCode");
  field("Email", get("CleanEmail"));
  field("Result", get("ResultString"));
  var reason = get("Reason");
  field("Reason", reasonName(reason) + " (" + reason + ")");
  field("SMTP code", get("SmtpCode"));
  field("Enhanced code", get("EnhancedCode"));
  field("SMTP reply", get("SmtpReply"));
  field("Mail host", get("MailHost"));
  field("Disposable", get("IsDisposable") ? "yes" : "no");
  field("Free provider", get("IsFreeProvider") ? "yes" : "no");
  field("Role account", get("IsRoleAccount") ? "yes" : "no");
  field("Suggestion", get("Suggestion"));
  field("Retry after", get("RetryAfter") + " s");
  field("Elapsed", get("Elapsed") + " ms");
  field("Comment", get("Comment"));
  if (result < 0 || result > 3) {
    WScript.Echo("ERROR: unknown result code " + result);
    return kNoVerdict;
  }
  return result;
}

finish(main());
