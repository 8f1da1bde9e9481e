#include "console/standard_streams.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <errno.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// True when handle is a console (a screen or a keyboard), not a file or pipe.
bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != NULL && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Units per WriteConsoleW call: well under what older consoles take at once.
const int kConsoleChunk = 4096;

// Writes console text (in the console's output code page) as UTF-16, in
// chunks that end between characters, never inside a surrogate pair. Each
// line end goes over as CR LF, as the runtime's text mode wrote it.
int WriteToConsole(HANDLE console, const char* bytes, size_t length) {
  if (length == 0) return 1;
  if (length > INT_MAX / 2) return 0;
  const UINT code_page = GetConsoleOutputCP();
  const int units = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(length), NULL, 0);
  if (units <= 0) return 0;
  WCHAR* wide = static_cast<WCHAR*>(malloc(static_cast<size_t>(units) * sizeof(WCHAR)));
  if (wide == NULL) return 0;
  if (MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(length), wide, units) != units) {
    free(wide);
    return 0;
  }
  WCHAR chunk[kConsoleChunk + 2];
  int filled = 0;
  int ok = 1;
  for (int i = 0; i < units && ok; ++i) {
    if (wide[i] == L'\n') chunk[filled++] = L'\r';
    chunk[filled++] = wide[i];
    const bool pair_open = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < units;
    if ((filled >= kConsoleChunk && !pair_open) || i + 1 == units) {
      DWORD written = 0;
      ok = WriteConsoleW(console, chunk, static_cast<DWORD>(filled), &written, NULL) &&
           written == static_cast<DWORD>(filled);
      filled = 0;
    }
  }
  free(wide);
  return ok;
}

// Writes bytes to a file or pipe, each line end as CR LF.
int WriteToFile(HANDLE file, const char* bytes, size_t length) {
  char chunk[8192 + 2];
  size_t filled = 0;
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n') chunk[filled++] = '\r';
    chunk[filled++] = bytes[i];
    if (filled >= 8192 || i + 1 == length) {
      size_t done = 0;
      while (done < filled) {
        DWORD written = 0;
        if (!WriteFile(file, chunk + done, static_cast<DWORD>(filled - done), &written, NULL) || written == 0)
          return 0;
        done += written;
      }
      filled = 0;
    }
  }
  return 1;
}

int WriteBytes(const char* bytes, size_t length) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == NULL || out == INVALID_HANDLE_VALUE) return 0;
  if (IsConsole(out)) return WriteToConsole(out, bytes, length);
  return WriteToFile(out, bytes, length);
}

#else

int WriteBytes(const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t written = write(STDOUT_FILENO, bytes + done, length - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      // Standard output left non-blocking by the caller: wait as a blocking
      // write would.
      pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return 0;
    } else if (written == 0 || errno != EINTR) {
      return 0;
    }
  }
  return 1;
}

#endif

}  // namespace

UINT InputCodePage() {
#ifdef _WIN32
  if (IsConsole(GetStdHandle(STD_INPUT_HANDLE))) return GetConsoleCP();
#endif
  return CP_ACP;
}

UINT OutputCodePage() {
#ifdef _WIN32
  if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) return GetConsoleOutputCP();
#endif
  return CP_OEMCP;
}

int WritePieces(const char* const* pieces, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += strlen(pieces[i]);
  char* joined = static_cast<char*>(malloc(total + 1));
  if (joined == NULL) {
    // Piece by piece: each is still whole.
    for (size_t i = 0; i < count; ++i)
      if (!WriteBytes(pieces[i], strlen(pieces[i]))) return 0;
    return 1;
  }
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = strlen(pieces[i]);
    memcpy(joined + at, pieces[i], length);
    at += length;
  }
  const int written = WriteBytes(joined, total);
  free(joined);
  return written;
}

int WriteText(const char* text) { return WritePieces(&text, 1); }

int WriteLine(const char* text) {
  const char* const pieces[] = {text, "\n"};
  return WritePieces(pieces, 2);
}
