// Where records go: standard output, or a file that a crash or Ctrl-C leaves
// holding whole records only. Each record reaches the file in one write to a
// file opened for appending, and a run that resumes first cuts off a partial
// last record that a crash left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/list_record.h"
#include "platform/windows_api.h"

class RecordOutput {
 public:
  RecordOutput() = default;
  ~RecordOutput();
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  // What Open found.
  enum Outcome {
    kOpened,
    kRefused,  // the file holds records and resuming was not asked, or its records are of another list or format
    kFailed,   // the file cannot be read, cut or opened for writing
  };

  // Standard output.
  void UseStandardOutput() { file_ = false; }

  // Opens path for appending. Without resume a file that is not empty is
  // refused. With resume a partial last record is cut off and each whole
  // record already there is handed to matches in order (the CSV header
  // excepted), which says whether it is the record of the input's next
  // entry; *done counts them. A CSV header is written to a new or empty file.
  // error: one line with the cause.
  Outcome Open(const std::string& path, bool resume, RecordFormat format,
               const std::function<bool(uint64_t number, const std::string& record)>& matches, uint64_t* done,
               std::string* error);

  // Writes one record whole: true when every byte went out; otherwise
  // *error says why.
  bool Write(const std::string& record, std::string* error);

 private:
  bool file_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// Reads a file's records one by one: a JSON Lines record ends at its line
// end, a CSV record at a line end outside quotes. Returns the records'
// whole bytes and where the last whole one ended.
class RecordScanner {
 public:
  RecordScanner(FILE* in, RecordFormat format) : in_(in), format_(format) {}
  // The next whole record, its line end included: true; false at the end
  // of the file or of the whole records (a partial one is left unread).
  bool Next(std::string* record);
  // Bytes up to the end of the last whole record returned.
  uint64_t whole_bytes() const { return whole_bytes_; }

 private:
  FILE* in_;
  RecordFormat format_;
  uint64_t whole_bytes_ = 0;
};
