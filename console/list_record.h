// One output record per input entry: JSON Lines (the default) or CSV. Both
// are built here, and so is what a record for a given entry begins with,
// which resuming compares.
#pragma once

#include <string>

#include "verifier/verify_reason.h"

enum class RecordFormat { kJsonLines, kCsv };

// What the component said of one address (or what the tool says of an entry
// it did not send). Text fields are UTF-8.
struct CheckFields {
  std::string email;
  std::string result;
  long result_code = 0;
  int32_t reason = vrNone;
  long smtp_code = 0;
  std::string enhanced_code;
  std::string smtp_reply;
  std::string mail_host;
  bool disposable = false;
  bool free_provider = false;
  bool role_account = false;
  std::string suggestion;
  long retry_after = 0;
  long elapsed_ms = 0;
  bool from_store = false;
  std::string comment;
};

// The record of an entry the tool judged itself (empty, binary, too long, not
// UTF-8): result_code 1 ("Invalid") or 3 ("Unknown") with reason and why as
// the comment.
CheckFields EntryFields(long result_code, int32_t reason, const std::string& why);

// input is the entry as read (any bytes). Each record ends with "\n".
std::string FormatRecord(RecordFormat format, const std::string& input, const CheckFields& fields);

// The CSV header row ("\n" ended); "" for JSON Lines.
std::string RecordHeader(RecordFormat format);

// What the record of this input begins with, up to and including the
// separator after the input.
std::string RecordStart(RecordFormat format, const std::string& input);

// input as a JSON string, quotes included: ASCII only, so any console or code
// page shows it. Control characters and every non-ASCII character are
// \uXXXX escapes (a pair for those past U+FFFF); a byte that is not part of
// well-formed UTF-8 becomes \ufffd.
std::string JsonString(const std::string& text);

// text as a CSV field, UTF-8 (a NUL or a byte that is not well-formed UTF-8
// becomes U+FFFD): quoted when it holds a comma, quote, CR or LF (quotes
// doubled). A field starting with = + - @ tab or CR, which a spreadsheet
// would run as a formula, gets a ' in front.
std::string CsvField(const std::string& text);
