// The verdict, printed once the component reports the check complete.
#pragma once

#include "verifier/email_verifier.h"

// Reads and prints the cleaned address, the result, the comment and the log,
// stopping at the first failure with its one line. verifier is borrowed.
// Returns true when all four were read and written in full; a failed write
// does not stop the report.
bool PrintReport(IEmailVerifier* verifier);
