// Reads a list of addresses: one a line (LF or CRLF), or one column of a CSV
// file (RFC 4180: a header row, quoted fields with doubled quotes and line
// breaks inside). Memory stays bounded whatever the input: an entry keeps at
// most kMaxEntryBytes and the rest of it is read and counted, not kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// IEmailVerifier's limit on an address: a longer entry is never an address.
constexpr size_t kMaxEntryBytes = 16 * 1024;

// One line, or one row's field.
struct ListEntry {
  std::string text;     // at most kMaxEntryBytes of it, the line end removed
  uint64_t length = 0;  // its whole length in bytes
  bool no_field = false;  // a CSV row too short to have the column
};

class ListReader {
 public:
  // Reads in, which stays the caller's. A UTF-8 byte order mark at the start
  // is skipped.
  explicit ListReader(FILE* in) : in_(in) {}

  // Reads the header row and takes the column named name (exactly, after
  // trimming blanks around the header's names) from then on. false with a
  // one-line reason when there is no such column or no header.
  bool UseColumn(const std::string& name, std::string* error);

  // The next entry: 1, 0 at the end of the input, -1 on a read error.
  int Next(ListEntry* entry);

 private:
  int Get();
  void Unget(int c) { pushed_ = c; }
  int NextLine(ListEntry* entry);
  // Reads one CSV row: keep(field, byte) for each byte of data, end(field)
  // after each field. Returns the number of fields, 0 at the end of input.
  template <typename Keep, typename End>
  size_t ReadRow(Keep keep, End end);

  FILE* in_;
  int pushed_ = EOF;      // one byte read ahead and handed back
  bool started_ = false;
  bool csv_ = false;
  size_t column_ = 0;
};

// What a list entry is, before anything is asked of the component.
enum class EntryFault { kNone, kEmpty, kNul, kTooLong, kNotUtf8, kNoField };

// Judges an entry; for kNone *address is the text without the blanks around
// it, what is checked (and what duplicates are compared by); otherwise
// *why says in one sentence what is wrong.
EntryFault JudgeEntry(const ListEntry& entry, std::string* address, std::string* why);
