/*
 * Reads address entries from a stream, one per line or one column of CSV rows, and judges each
 * entry before it is checked. Get is the only byte source. On its first call it drops a leading
 * UTF-8 byte order mark, and it always returns the byte held in pushed_ before reading the stream
 * again. NextLine and ReadRow read through it. UseColumn consumes the header row and sets csv_ and
 * column_, so it must run before the first Next on a CSV list; JudgeEntry then classifies what
 * Next produced.
 */
#include "console/list_input.h"

#include <cstring>

#include "console/list_text.h"

namespace {

// Appends c unless the entry is already at its bound; counts it either way.
void Keep(ListEntry* entry, int c) {
  if (entry->text.size() < kMaxEntryBytes) entry->text += static_cast<char>(c);
  // length counts every byte, even past the bound: a 20000-byte line keeps 16384 bytes of text and
  // a length of 20000, which JudgeEntry reports as too long.
  ++entry->length;
}

}  // namespace

int ListReader::Get() {
  if (pushed_ != EOF) {
    const int c = pushed_;
    pushed_ = EOF;
    return c;
  }
  if (started_) return getc(in_);
  started_ = true;
  const int first = getc(in_);
  if (first != 0xEF) return first;
  const int second = getc(in_);
  const int third = second == 0xBB ? getc(in_) : EOF;
  if (second == 0xBB && third == 0xBF) return getc(in_);
  // Not a byte order mark: hand the bytes on as they were. stdio takes
  // back one byte, this reader one more.
  if (third != EOF) ungetc(third, in_);
  // pushed_ is served before stdio's pushed-back byte, so EF BB 41 comes out as EF, then BB from
  // pushed_, then 41 from ungetc.
  if (second == 0xBB || third != EOF) {
    pushed_ = 0xBB;
  } else if (second != EOF) {
    ungetc(second, in_);
  }
  return first;
}

int ListReader::Next(ListEntry* entry) {
  *entry = ListEntry();
  if (!csv_) return NextLine(entry);
  // row_bytes counts the data bytes of every field. With column_ 2, an empty line gives one field
  // and no bytes and becomes an empty entry, while "a,b" gives two fields and is marked no_field.
  uint64_t row_bytes = 0;
  const size_t fields = ReadRow(
      [&](size_t field, int c) {
        ++row_bytes;
        if (field == column_) Keep(entry, c);
      },
      [](size_t) {});
  if (ferror(in_)) return -1;
  if (fields == 0) return 0;
  // A blank row is an empty entry, not a short row.
  entry->no_field = fields <= column_ && !(fields == 1 && row_bytes == 0);
  return 1;
}

int ListReader::NextLine(ListEntry* entry) {
  int c = Get();
  // Reading the first byte on its own tells the end of input (0) from an empty line (1, with an
  // empty entry).
  if (c == EOF) return ferror(in_) ? -1 : 0;
  bool last_was_cr = false;
  for (; c != EOF && c != '\n'; c = Get()) {
    Keep(entry, c);
    last_was_cr = c == '\r';
  }
  if (last_was_cr) {  // CRLF: the CR is the line end's
    --entry->length;
    // The CR leaves text only if it was kept; for a 20000-byte line it lay past the bound, so text
    // stays 16384 bytes and only length drops.
    if (entry->text.size() > entry->length) entry->text.pop_back();
  }
  return ferror(in_) ? -1 : 1;
}

// A quote opens quoting only as a field's first byte; inside quotes, commas, CR and LF are data.
// After a closing quote, the next byte goes through the unquoted rules, so "ab",x ends the field
// at the comma.
template <typename KeepByte, typename End>
size_t ListReader::ReadRow(KeepByte keep, End end) {
  int c = Get();
  if (c == EOF) return 0;
  size_t field = 0;
  bool quoted = false;       // inside a quoted field
  bool field_start = true;   // nothing of this field read yet
  for (; c != EOF; c = Get()) {
    if (quoted) {
      if (c != '"') {
        keep(field, c);
        continue;
      }
      c = Get();
      if (c == '"') {  // a doubled quote is one quote of data
        keep(field, c);
        continue;
      }
      quoted = false;
      if (c == EOF) break;
    }
    if (c == '\r') {
      const int next = Get();
      if (next == '\n' || next == EOF) break;
      // A CR that is not followed by LF or the end is data: the next byte is handed back and the
      // CR falls through to keep.
      Unget(next);
    }
    if (c == '\n') break;
    if (c == ',') {
      end(field++);
      field_start = true;
      continue;
    }
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
      continue;
    }
    field_start = false;
    keep(field, c);
  }
  end(field);
  return field + 1;
}

bool ListReader::UseColumn(const std::string& name, std::string* error) {
  csv_ = true;
  std::string current;
  bool too_long = false;
  bool found = false;
  const size_t fields = ReadRow(
      [&](size_t, int c) {
        if (current.size() < kMaxEntryBytes) {
          current += static_cast<char>(c);
        } else {
          too_long = true;
        }
      },
      [&](size_t field) {
        // The first matching header name wins, and a name cut at the bound never matches.
        if (!found && !too_long && TrimBlanks(current) == name) {
          found = true;
          column_ = field;
        }
        current.clear();
        too_long = false;
      });
  if (ferror(in_)) {
    *error = "cannot read the header row";
    return false;
  }
  if (fields == 0) {
    *error = "the input is empty: no header row";
    return false;
  }
  if (!found) {
    *error = "the header row has no column named \"" + name + "\" (" + std::to_string(fields) +
             (fields == 1 ? " column)" : " columns)");
    return false;
  }
  return true;
}

// A missing field has length 0, and a too-long entry's text holds only its first 16384 bytes, so
// those are judged before the NUL and UTF-8 checks look at text.
EntryFault JudgeEntry(const ListEntry& entry, std::string* address, std::string* why) {
  address->clear();
  why->clear();
  if (entry.no_field) {
    *why = "the row has no field in the chosen column";
    return EntryFault::kNoField;
  }
  if (entry.length > kMaxEntryBytes) {
    *why = "the entry is " + std::to_string(entry.length) + " bytes long, over the 16384-byte limit of an address";
    return EntryFault::kTooLong;
  }
  if (memchr(entry.text.data(), '\0', entry.text.size()) != NULL) {
    *why = "the entry holds a NUL byte (binary data, not text)";
    return EntryFault::kNul;
  }
  const size_t bad = FirstBadUtf8(entry.text);
  if (bad != std::string::npos) {
    char byte[8];
    snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(entry.text[bad]));
    *why = std::string("not checked: the entry is not UTF-8 text (byte 0x") + byte + " at offset " +
           std::to_string(bad) + "); save the list as UTF-8";
    return EntryFault::kNotUtf8;
  }
  *address = TrimBlanks(entry.text);
  if (address->empty()) {
    *why = entry.length == 0 ? "the entry is empty" : "the entry holds only white space";
    return EntryFault::kEmpty;
  }
  return EntryFault::kNone;
}
