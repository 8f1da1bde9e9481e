// What the scripted component does in one run, as a test wrote it down.
//
// One directive per line; "#" starts a comment:
//   status 1 2 3              values get_Status returns in turn; the last repeats
//   result OP CODE            OP returns CODE (hex) on every call
//   result OP@N CODE          ... on its Nth call only (1-based)
//   string OP "TEXT"          the string a get_ accessor returns; escapes
//                             \n \r \t \\ \" \0 \uXXXX (any UTF-16 unit)
//   string OP NULL            ... returns a NULL string
//   delay OP MS               sleeps before answering each call of OP
//   crash OP@N                the process dies at the Nth call of OP;
//                             CreateInstance@1: as the client activates it
//   record PATH               appends one line per event received
// Until a string is set, get_CleanEmail returns the submitted address and the
// other accessors "".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_api.h"

struct Scenario {
  struct Result {
    std::string op;
    int call;  // 0: every call
    HRESULT code;
  };
  std::vector<LONG> statuses{3};
  std::vector<Result> results;
  std::map<std::string, std::optional<std::u16string>> strings;
  std::map<std::string, int> delays_ms;
  std::map<std::string, int> crashes;  // op -> call
  std::string record_path;

  // The code op answers on its call-th call (S_OK unless scripted).
  HRESULT ResultFor(const std::string& op, int call) const;
};

// Reads a scenario; returns "" or "line N: what is wrong".
std::string ParseScenario(const std::string& text, Scenario& scenario);

// The operations the interface has, by the names scenarios use.
bool IsKnownOperation(const std::string& op);
