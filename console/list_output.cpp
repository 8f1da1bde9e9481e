/*
 * Sends records to standard output or to a file opened for appending, and checks and trims an
 * existing file first when resuming. RecordScanner splits a file into whole records and tracks
 * where the last one ended. Open uses it to test the CSV header and each record against matches,
 * cuts any partial tail with CutFile, opens the file for appending and writes a header to an empty
 * file. Write then sends each record in one call. file_ picks the target and must be set by
 * UseStandardOutput or Open before Write.
 */
#include "console/list_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/standard_streams.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// In CSV each quote flips quoted, so a doubled quote leaves it unchanged and an LF inside quotes
// stays in the record. whole_bytes_ grows only when a record ends, so a partial last record never
// counts.
bool RecordScanner::Next(std::string* record) {
  record->clear();
  bool quoted = false;
  for (int c = getc(in_); c != EOF; c = getc(in_)) {
    *record += static_cast<char>(c);
    if (c == '"' && format_ == RecordFormat::kCsv) quoted = !quoted;
    if (c == '\n' && !quoted) {
      whole_bytes_ += record->size();
      return true;
    }
  }
  return false;
}

namespace {

// The operating system's few file calls, one twin each.
#ifdef _WIN32

std::string LastError() {
  char code[16];
  snprintf(code, sizeof code, "error %lu", static_cast<unsigned long>(GetLastError()));
  return code;
}

// Opens the existing file and sets its end at length; on failure cause gets the system error code.
bool CutFile(const std::string& path, uint64_t length, std::string* cause) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    *cause = LastError();
    return false;
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  const bool cut = SetFilePointerEx(file, at, NULL, FILE_BEGIN) && SetEndOfFile(file);
  if (!cut) *cause = LastError();
  CloseHandle(file);
  return cut;
}

#else

bool CutFile(const std::string& path, uint64_t length, std::string* cause) {
  if (truncate(path.c_str(), static_cast<off_t>(length)) == 0) return true;
  *cause = strerror(errno);
  return false;
}

#endif

}  // namespace

RecordOutput::~RecordOutput() {
#ifdef _WIN32
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
  if (fd_ >= 0) close(fd_);
#endif
}

RecordOutput::Outcome RecordOutput::Open(const std::string& path, bool resume, RecordFormat format,
                                         const std::function<bool(uint64_t, const std::string&)>& matches,
                                         uint64_t* done, std::string* error) {
  *done = 0;
  file_ = true;
  uint64_t size = 0;
  FILE* existing = fopen(path.c_str(), "rb");
  if (existing == NULL && errno != ENOENT) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return kFailed;
  }
  if (existing != NULL) {
    // Reads what is there: its size, and with resume its whole records.
    RecordScanner scanner(existing, format);
    std::string record;
    // JSON Lines has no header. In CSV the first record must equal RecordHeader exactly, line end
    // included.
    bool header_read = format != RecordFormat::kCsv;
    Outcome outcome = kOpened;
    // Without resume nothing is scanned and only the size is taken. The loop stops at the first
    // record that fails, so *done counts the matching records from the start, numbered from 1
    // after the header.
    while (resume && outcome == kOpened && scanner.Next(&record)) {
      if (!header_read) {
        header_read = true;
        if (record != RecordHeader(format)) {
          *error = path + " does not start with this tool's CSV header: it holds another list or format";
          outcome = kRefused;
        }
      } else if (!matches(*done + 1, record)) {
        *error = path + ": record " + std::to_string(*done + 1) +
                 " is not the record of the input's entry " + std::to_string(*done + 1) +
                 ": it holds another list, or was written with other options";
        outcome = kRefused;
      } else {
        ++*done;
      }
    }
    const bool read_failed = ferror(existing) != 0;
    const uint64_t whole = scanner.whole_bytes();
    if (fseek(existing, 0, SEEK_END) == 0) size = static_cast<uint64_t>(ftell(existing));
    fclose(existing);
    if (read_failed) {
      *error = "cannot read " + path;
      return kFailed;
    }
    if (outcome != kOpened) return outcome;
    if (!resume && size > 0) {
      *error = path + " already holds records; give --resume to go on with it, or another file";
      return kRefused;
    }
    std::string cause;
    // A 1000-byte file whose last whole record ends at byte 940 is cut to 940, and size becomes
    // 940.
    if (resume && whole < size && !CutFile(path, whole, &cause)) {
      *error = "cannot cut the partial last record off " + path + ": " + cause;
      return kFailed;
    }
    // size then decides the header below: a file holding no whole record, not even a whole header,
    // is cut to 0 bytes and gets a fresh header.
    if (resume) size = whole;
  }
#ifdef _WIN32
  handle_ = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        NULL);
  if (handle_ == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path + " for writing: " + LastError();
    return kFailed;
  }
#else
  // O_APPEND puts every write at the current end of the file.
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *error = "cannot open " + path + " for writing: " + strerror(errno);
    return kFailed;
  }
#endif
  if (size == 0 && !RecordHeader(format).empty() && !Write(RecordHeader(format), error)) return kFailed;
  return kOpened;
}

bool RecordOutput::Write(const std::string& record, std::string* error) {
  // file_ was set by UseStandardOutput or Open; standard output goes through WriteText.
  if (!file_) {
    if (WriteText(record.c_str())) return true;
    *error = "cannot write to standard output";
    return false;
  }
#ifdef _WIN32
  DWORD written = 0;
  if (WriteFile(handle_, record.data(), static_cast<DWORD>(record.size()), &written, NULL) &&
      written == record.size())
    return true;
  *error = "cannot write the output file: " + LastError();
  return false;
#else
  // One write, so the file never holds part of a record unless the system
  // itself fails part-way (a full disk), which resuming cuts off.
  ssize_t written;
  // The call is retried only when a signal interrupted it before it wrote anything.
  do {
    written = write(fd_, record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(record.size())) return true;
  *error = std::string("cannot write the output file: ") +
           (written < 0 ? strerror(errno) : "the disk took only part of a record");
  return false;
#endif
}
