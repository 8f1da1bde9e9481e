// An IEmailVerifier that does what a scenario says and records what it gets.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "platform/com_toolkit.h"
#include "tests/scripted/scenario.h"
#include "verifier/email_verifier.h"

// Appends event lines to the scenario's record file, flushed at once so the
// record survives a crash.
class Recorder {
 public:
  explicit Recorder(const std::string& path);
  ~Recorder();
  void Line(const std::string& text);

 private:
  FILE* file_ = nullptr;
};

class ScriptedVerifier final
    : public com::DispatchObject<IEmailVerifier, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier> {
 public:
  ScriptedVerifier(const Scenario& scenario, Recorder& recorder)
      : scenario_(scenario), recorder_(recorder) {}
  ~ScriptedVerifier() override;

  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override;
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override { return GetString("get_Email", email); }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override;
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* text) override {
    return GetString("get_ResultString", text);
  }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* text) override { return GetString("get_Log", text); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* text) override { return GetString("get_Comment", text); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* text) override {
    return GetString("get_CleanEmail", text);
  }

 private:
  // Counts the call, records it, and plays its delay and crash.
  int Enter(const std::string& op, const std::string& detail = "");
  HRESULT GetString(const char* op, BSTR* out);
  HRESULT GetLong(const char* op, LONG value, LONG* out);

  const Scenario& scenario_;
  Recorder& recorder_;
  std::map<std::string, int> calls_;
  std::u16string email_;
  bool email_is_null_ = true;
  LONG timeout_ = 60;
};
