// How a served object answers a call: noted as its client being alive, and
// a failure left with an error object whose sentence a script shows as
// Err.Description.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "component/windows/single_use_server.h"
#include "platform/com_toolkit.h"

namespace verifier::windows {

// What a failing call tells its caller, in one sentence. A failure not
// listed gets none.
struct Failure {
  HRESULT code;
  const wchar_t* sentence;
};
constexpr const wchar_t* kOutOfMemory = L"The component ran out of memory.";
constexpr const wchar_t* kTimeoutOutOfRange = L"The timeout must be from 1 to 3600 seconds.";
constexpr const wchar_t* kMaxAgeOutOfRange =
    L"The maximum age must be -1 (as long as answers are kept), 0 (ask afresh) or a number of seconds.";

// Runs call for the client of interface iid of the object scripts create
// as prog_id, and leaves the thread's error object saying why it failed, or
// none.
template <size_t N, typename Call>
HRESULT Answer(REFIID iid, const wchar_t* prog_id, const Failure (&failures)[N], Call&& call) {
  NoteClientCall();
  const HRESULT result = call();
  // An error object left from an earlier call must not pass for this one's.
  SetErrorInfo(0, nullptr);
  if (SUCCEEDED(result)) return result;
  for (const Failure& failure : failures)
    if (failure.code == result) return com::FailWith(result, iid, prog_id, failure.sentence);
  return result;
}

}  // namespace verifier::windows
