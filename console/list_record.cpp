/*
 * Builds each output record from CheckFields as a JSON Lines object or a CSV row. Columns is the
 * one list of column names and values, so RecordHeader and FormatRecord keep the same order.
 * RecordStart gives the input part that each record begins with, which resuming compares.
 * JsonString and CsvField turn any input bytes into valid text and replace malformed UTF-8.
 */
#include "console/list_record.h"

#include <cstdio>
#include <vector>

#include "console/list_text.h"

namespace {

const char* const kResultNames[] = {"Valid", "Invalid", "Risky", "Unknown"};

void AppendEscape(std::string* out, unsigned code) {
  char escape[16];
  snprintf(escape, sizeof escape, "\\u%04x", code);
  *out += escape;
}

std::string Number(long value) { return std::to_string(value); }

// A reason with no name, such as 99, becomes "Reason99".
std::string ReasonName(int32_t reason) {
  const char* name = VerifyReasonName(reason);
  // A newer component's reason: its number says it all.
  return *name ? name : "Reason" + std::to_string(reason);
}

// The values of a record, in column order, each already in the format's form.
struct Column {
  const char* name;
  std::string value;
};

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    const int32_t code = NextUtf8(text, &pos);
    // A negative code is treated as a malformed sequence.
    if (code < 0) {
      AppendEscape(&out, 0xFFFD);
    } else if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code >= 0x20 && code < 0x7F) {
      out += static_cast<char>(code);
    } else if (code < 0x10000) {
      AppendEscape(&out, static_cast<unsigned>(code));
    } else {
      const unsigned rest = static_cast<unsigned>(code) - 0x10000;
      AppendEscape(&out, 0xD800 + (rest >> 10));
      AppendEscape(&out, 0xDC00 + (rest & 0x3FF));
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  // Valid UTF-8 whatever came in, as the JSON form is: a NUL or a byte that
  // is not UTF-8 becomes U+FFFD.
  std::string field;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const int32_t code = NextUtf8(text, &pos);
    // Code 0, a NUL, is replaced along with malformed bytes, while valid sequences are copied byte
    // for byte.
    if (code <= 0) {
      field += "\xEF\xBF\xBD";
    } else {
      field.append(text, at, pos - at);
    }
  }
  // The ' goes in before quoting, so =1,2 becomes "'=1,2".
  if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                         field[0] == '\t' || field[0] == '\r'))
    field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

CheckFields EntryFields(long result_code, int32_t reason, const std::string& why) {
  CheckFields fields;
  // result_code indexes kResultNames, so it must be 0 to 3.
  fields.result = kResultNames[result_code];
  fields.result_code = result_code;
  fields.reason = reason;
  fields.comment = why;
  return fields;
}

namespace {

std::vector<Column> Columns(RecordFormat format, const CheckFields& f) {
  const bool json = format == RecordFormat::kJsonLines;
  auto text = [json](const std::string& value) { return json ? JsonString(value) : CsvField(value); };
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  // json picks a JSON string or a CSV field for text; numbers and flags look the same in both
  // formats.
  return {{"email", text(f.email)},
          {"result", text(f.result)},
          {"result_code", Number(f.result_code)},
          {"reason", text(ReasonName(f.reason))},
          {"reason_code", Number(f.reason)},
          {"smtp_code", Number(f.smtp_code)},
          {"enhanced_code", text(f.enhanced_code)},
          {"smtp_reply", text(f.smtp_reply)},
          {"mail_host", text(f.mail_host)},
          {"disposable", flag(f.disposable)},
          {"free_provider", flag(f.free_provider)},
          {"role_account", flag(f.role_account)},
          {"suggestion", text(f.suggestion)},
          {"retry_after", Number(f.retry_after)},
          {"elapsed_ms", Number(f.elapsed_ms)},
          {"from_store", flag(f.from_store)},
          {"comment", text(f.comment)}};
}

}  // namespace

std::string RecordStart(RecordFormat format, const std::string& input) {
  if (format == RecordFormat::kJsonLines) return "{\"input\":" + JsonString(input) + ",";
  return CsvField(input) + ",";
}

std::string FormatRecord(RecordFormat format, const std::string& input, const CheckFields& fields) {
  std::string record = RecordStart(format, input);
  const std::vector<Column> columns = Columns(format, fields);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) record += ',';
    // Key names are fixed ASCII and are written without escaping.
    if (format == RecordFormat::kJsonLines) record += std::string("\"") + columns[i].name + "\":";
    record += columns[i].value;
  }
  return record + (format == RecordFormat::kJsonLines ? "}\n" : "\n");
}

std::string RecordHeader(RecordFormat format) {
  if (format == RecordFormat::kJsonLines) return "";
  std::string header = "input";
  // Only the names are used and the empty CheckFields values are dropped; "input" comes first, as
  // in RecordStart.
  for (const Column& column : Columns(format, CheckFields())) header += std::string(",") + column.name;
  return header + "\n";
}
