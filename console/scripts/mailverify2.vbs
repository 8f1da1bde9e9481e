' Checks one e-mail address through the verifier component, by its ProgID
' (IDispatch), and prints every field of IEmailVerifier2 as mailverify2.exe
' does. The component must be registered (verifier_server.exe /RegServer).
'
'   cscript //nologo mailverify2.vbs ADDRESS [TIMEOUT_SECONDS]
'
' Exit status: the result code (0 Valid, 1 Invalid, 2 Risky, 3 Unknown), or
' 4 after an error, printed with its number and description.
Option Explicit
On Error Resume Next

Const kStatusComplete = 3
Const kNoVerdict = 4
' Past the deadline the component gives the verdict itself within seconds;
' this only keeps a stopped server from holding the script for ever.
Const kGraceSeconds = 30

' VerifyReason's names, by value (verify_reason.h).
Dim reasonNames
reasonNames = Array("None", "SyntaxInvalid", "SpecialUseDomain", "DomainNotFound", "NullMx", _
  "NoMailHost", "MailboxAccepted", "MailboxUnknown", "MailboxDisabled", "MailboxFull", "CatchAll", _
  "CatchAllInconclusive", "TemporaryRefusal", "PolicyRefusal", "SenderRefused", "TlsUnavailable", _
  "NoServerReachable", "DnsTemporaryFailure", "DeadlineReached", "NotProbed", "Cancelled", _
  "AddressRefused", "UnclearRefusal", "NoServerAnswer", "MailHostNotAllowed", "ProxyFailed", _
  "DisposableDomain", "SmtpUtf8Unsupported", "ComponentFailure", "LimitedHere", "CannotVerifyHere")

Dim verifier

' Lets go of the object, which ends its server, and ends the script.
' (Under Wine, WScript.Quit alone keeps the reference, and the server
' waits out its silence limit.)
Sub Finish(status)
  Set verifier = Nothing
  WScript.Quit status
End Sub

' Ends the script with the error the last statement raised, if it raised one.
Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo "ERROR: " & what & " failed (" & Hex(Err.Number) & "): " & Err.Description
    Finish kNoVerdict
  End If
End Sub

' Seconds since started (a Timer reading), across midnight too.
Function SecondsSince(started)
  SecondsSince = Timer - started
  If SecondsSince < 0 Then SecondsSince = SecondsSince + 86400
End Function

Sub Field(label, value)
  WScript.Echo Left(label & Space(13), 13) & " : " & value
End Sub

Function YesNo(flag)
  If flag Then YesNo = "yes" Else YesNo = "no"
End Function

Function ReasonName(reason)
  If reason >= 0 And reason <= UBound(reasonNames) Then
    ReasonName = reasonNames(reason)
  Else
    ReasonName = "unknown to this script"
  End If
End Function

Dim args, limit, started, value, waited
Set args = WScript.Arguments
If args.Count < 1 Or args.Count > 2 Then
  WScript.Echo "usage: cscript //nologo mailverify2.vbs ADDRESS [TIMEOUT_SECONDS (1-3600)]"
  WScript.Quit kNoVerdict
End If

Set verifier = CreateObject("Verify.EmailVerifier")
Check "CreateObject(""Verify.EmailVerifier"")"
' The timeout must come before the address: the check keeps the one it
' started with.
If args.Count = 2 Then
  verifier.Timeout = CLng(args(1))
  Check "Timeout"
End If
limit = verifier.Timeout + kGraceSeconds
Check "Timeout"
started = Timer
verifier.Email = args(0)
Check "Email"

' Each poll is a call to the server, so this loop does not spin on its own.
' WScript.Sleep would do here on Windows; under Wine it ends the script.
' (Under On Error Resume Next a failing If condition would run its body, so
' each value is taken and checked first.)
Do
  value = verifier.Status
  Check "Status"
  If value = kStatusComplete Then Exit Do
  waited = SecondsSince(started)
  Check "Timer"
  If waited > limit Then
    WScript.Echo "ERROR: no verdict after " & limit & " seconds"
    Finish kNoVerdict
  End If
Loop

Dim result, reason, code
result = verifier.ResultCode
Check "ResultCode"
value = verifier.CleanEmail
Check "CleanEmail"
Field "Email", value
value = verifier.ResultString
Check "ResultString"
Field "Result", value
reason = CLng(verifier.Reason)
Check "Reason"
Field "Reason", ReasonName(reason) & " (" & reason & ")"
value = verifier.SmtpCode
Check "SmtpCode"
Field "SMTP code", value
value = verifier.EnhancedCode
Check "EnhancedCode"
Field "Enhanced code", value
value = verifier.SmtpReply
Check "SmtpReply"
Field "SMTP reply", value
value = verifier.MailHost
Check "MailHost"
Field "Mail host", value
value = verifier.IsDisposable
Check "IsDisposable"
Field "Disposable", YesNo(value)
value = verifier.IsFreeProvider
Check "IsFreeProvider"
Field "Free provider", YesNo(value)
value = verifier.IsRoleAccount
Check "IsRoleAccount"
Field "Role account", YesNo(value)
value = verifier.Suggestion
Check "Suggestion"
Field "Suggestion", value
value = verifier.RetryAfter
Check "RetryAfter"
Field "Retry after", value & " s"
value = verifier.Elapsed
Check "Elapsed"
Field "Elapsed", value & " ms"
value = verifier.Comment
Check "Comment"
Field "Comment", value

If result < 0 Or result > 3 Then
  WScript.Echo "ERROR: unknown result code " & result
  Finish kNoVerdict
End If
Finish result
