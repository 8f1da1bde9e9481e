// Checks a list of e-mail addresses through IEmailVerifierBatch and writes
// one record per entry, in input order:
//
//   verifylist [--column NAME] [--csv] [--output FILE [--resume]] [--jobs N]
//              [--timeout S] [--quiet] [FILE|-]
//
// Exit status: 0 when every entry got its record, 1 when the tool itself
// failed (the component, the input or the output; one line says why), 2 on
// a usage error (an output that already holds records without --resume
// included), 130 after Ctrl-C.
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/list_input.h"
#include "console/list_interrupt.h"
#include "console/list_output.h"
#include "console/list_progress.h"
#include "console/list_queue.h"
#include "console/list_record.h"
#include "console/list_text.h"
#include "verifier/email_verifier.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const int kDone = 0;
const int kToolFailed = 1;
const int kUsage = 2;
const int kInterrupted = 130;

// Entries read ahead of the first one not yet written: bounds the checks
// queued in the component and the records held for input order.
const size_t kWindow = 4096;
// Finished addresses kept for their later copies in the list.
const size_t kRemembered = 100000;
// Each wait for a finished check, so progress and Ctrl-C are seen promptly.
const LONG kNextWaitMs = 200;
// After Ctrl-C: how long checks finished before the cancel may take to come in.
const int kDrainMs = 5000;

const char kUsageLine[] =
    "usage: verifylist [--column NAME] [--csv] [--output FILE [--resume]] [--jobs N] [--timeout S] "
    "[--quiet] [FILE|-]\n";

struct Options {
  std::string column;  // empty: one address a line
  bool csv = false;
  std::string output;  // empty: standard output
  bool resume = false;
  LONG jobs = 0;       // 0: the component's default
  LONG timeout = 0;    // 0: the component's default
  bool quiet = false;
  std::string input;   // empty or "-": standard input
};

unsigned long Code(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

void Say(const std::string& line) { fprintf(stderr, "verifylist: %s\n", line.c_str()); }

// "IEmailVerifierBatch::Next failed (80010108)"
void SayFailure(const char* call, HRESULT hr) {
  // After Ctrl-C the component may be gone with it (a whole process group
  // signalled, or a server of an older runtime in ours): its calls failing
  // then say nothing the Ctrl-C did not.
  if (Interrupted()) return;
  char line[160];
  snprintf(line, sizeof line, "%s failed (%08lx)", call, Code(hr));
  Say(line);
}

bool ParseNumber(const char* text, long low, long high, LONG* value) {
  char* end = NULL;
  errno = 0;
  const long number = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || number < low || number > high) return false;
  *value = static_cast<LONG>(number);
  return true;
}

// Reads the command line; false with *problem set on a usage error.
bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  bool have_input = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--csv") {
      options->csv = true;
    } else if (arg == "--resume") {
      options->resume = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--column" || arg == "--output" || arg == "--jobs" || arg == "--timeout") {
      if (!has_value) {
        *problem = arg + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (arg == "--column") {
        options->column = value;
      } else if (arg == "--output") {
        options->output = value;
      } else if (arg == "--jobs" && !ParseNumber(value, 1, 64, &options->jobs)) {
        *problem = std::string("--jobs takes a number from 1 to 64, not \"") + value + "\"";
        return false;
      } else if (arg == "--timeout" && !ParseNumber(value, 1, 3600, &options->timeout)) {
        *problem = std::string("--timeout takes seconds from 1 to 3600, not \"") + value + "\"";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *problem = "unknown option " + arg;
      return false;
    } else if (have_input) {
      *problem = "one list at a time: \"" + arg + "\" after \"" + options->input + "\"";
      return false;
    } else {
      options->input = arg;
      have_input = true;
    }
  }
  if (have_input && options->input.empty()) {
    *problem = "an empty file name";
    return false;
  }
  if (options->resume && options->output.empty()) {
    *problem = "--resume goes on with an --output FILE";
    return false;
  }
  return true;
}

bool FromStandardInput(const Options& options) { return options.input.empty() || options.input == "-"; }

// Opens the list; NULL with *problem set.
FILE* OpenInput(const Options& options, std::string* problem) {
  if (FromStandardInput(options)) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);  // bytes as they are, CR LF included
#endif
    return stdin;
  }
  FILE* in = fopen(options.input.c_str(), "rb");
  if (in == NULL) *problem = "cannot open " + options.input + ": " + strerror(errno);
  return in;
}

// The entries in a list file, for the progress line: read once ahead.
uint64_t CountEntries(const Options& options) {
  std::string problem;
  FILE* in = OpenInput(options, &problem);
  if (in == NULL) return 0;
  ListReader reader(in);
  uint64_t count = 0;
  ListEntry entry;
  if (options.column.empty() || reader.UseColumn(options.column, &problem))
    while (reader.Next(&entry) == 1) ++count;
  fclose(in);
  return count;
}

// What the tool records of an entry it does not send: the component's own
// verdict for such input where it has one.
CheckFields FaultFields(EntryFault fault, const std::string& why) {
  // Text in another encoding may be a real address: not Invalid.
  if (fault == EntryFault::kNotUtf8) return EntryFields(3, vrNotProbed, why);
  return EntryFields(1, vrSyntaxInvalid, why);
}

// Property readers of the current check; each returns the call's HRESULT.
HRESULT GetText(IEmailVerifierBatch* batch, HRESULT (STDMETHODCALLTYPE IEmailVerifierBatch::*get)(BSTR*),
                std::string* text) {
  BSTR value = NULL;
  const HRESULT hr = (batch->*get)(&value);
  if (SUCCEEDED(hr)) *text = BstrToUtf8(value);
  SysFreeString(value);
  return hr;
}

HRESULT GetNumber(IEmailVerifierBatch* batch, HRESULT (STDMETHODCALLTYPE IEmailVerifierBatch::*get)(LONG*),
                  long* number) {
  LONG value = 0;
  const HRESULT hr = (batch->*get)(&value);
  *number = value;
  return hr;
}

HRESULT GetFlag(IEmailVerifierBatch* batch, HRESULT (STDMETHODCALLTYPE IEmailVerifierBatch::*get)(VARIANT_BOOL*),
                bool* flag) {
  VARIANT_BOOL value = VARIANT_FALSE;
  const HRESULT hr = (batch->*get)(&value);
  *flag = value != VARIANT_FALSE;
  return hr;
}

// Reads every field of the current check but its reason. Returns S_OK, or
// the first failure with *call naming it.
HRESULT ReadCheck(IEmailVerifierBatch* batch, CheckFields* f, const char** call) {
  typedef IEmailVerifierBatch B;
  HRESULT hr = S_OK;
  if (FAILED(hr = GetText(batch, &B::get_CleanEmail, &f->email))) return *call = "IEmailVerifierBatch::get_CleanEmail", hr;
  if (FAILED(hr = GetText(batch, &B::get_ResultString, &f->result)))
    return *call = "IEmailVerifierBatch::get_ResultString", hr;
  if (FAILED(hr = GetNumber(batch, &B::get_ResultCode, &f->result_code)))
    return *call = "IEmailVerifierBatch::get_ResultCode", hr;
  if (FAILED(hr = GetNumber(batch, &B::get_SmtpCode, &f->smtp_code))) return *call = "IEmailVerifierBatch::get_SmtpCode", hr;
  if (FAILED(hr = GetText(batch, &B::get_EnhancedCode, &f->enhanced_code)))
    return *call = "IEmailVerifierBatch::get_EnhancedCode", hr;
  if (FAILED(hr = GetText(batch, &B::get_SmtpReply, &f->smtp_reply))) return *call = "IEmailVerifierBatch::get_SmtpReply", hr;
  if (FAILED(hr = GetText(batch, &B::get_MailHost, &f->mail_host))) return *call = "IEmailVerifierBatch::get_MailHost", hr;
  if (FAILED(hr = GetFlag(batch, &B::get_IsDisposable, &f->disposable)))
    return *call = "IEmailVerifierBatch::get_IsDisposable", hr;
  if (FAILED(hr = GetFlag(batch, &B::get_IsFreeProvider, &f->free_provider)))
    return *call = "IEmailVerifierBatch::get_IsFreeProvider", hr;
  if (FAILED(hr = GetFlag(batch, &B::get_IsRoleAccount, &f->role_account)))
    return *call = "IEmailVerifierBatch::get_IsRoleAccount", hr;
  if (FAILED(hr = GetText(batch, &B::get_Suggestion, &f->suggestion))) return *call = "IEmailVerifierBatch::get_Suggestion", hr;
  if (FAILED(hr = GetNumber(batch, &B::get_RetryAfter, &f->retry_after)))
    return *call = "IEmailVerifierBatch::get_RetryAfter", hr;
  if (FAILED(hr = GetNumber(batch, &B::get_Elapsed, &f->elapsed_ms))) return *call = "IEmailVerifierBatch::get_Elapsed", hr;
  if (FAILED(hr = GetFlag(batch, &B::get_FromStore, &f->from_store))) return *call = "IEmailVerifierBatch::get_FromStore", hr;
  if (FAILED(hr = GetText(batch, &B::get_Comment, &f->comment))) return *call = "IEmailVerifierBatch::get_Comment", hr;
  return S_OK;
}

// One run over the list: what it reads from, holds and writes to.
struct ListRun {
  IEmailVerifierBatch* batch;
  ListReader* reader;
  RecordOutput* output;
  ListProgress* progress;
  RecordFormat format;
  ListQueue queue{kRemembered};
  bool input_done = false;
};

// Writes every record that is next in input order. false after a failure
// line.
bool WriteReady(ListRun* run) {
  std::string input;
  CheckFields fields;
  while (run->queue.PopReady(&input, &fields)) {
    std::string error;
    if (!run->output->Write(FormatRecord(run->format, input, fields), &error)) {
      run->progress->Erase();
      Say(error);
      return false;
    }
    run->progress->Count(fields.result_code, fields.reason);
  }
  return true;
}

// Reads entries while the window has room, queueing a check for each new
// address. false after a failure line.
bool ReadAhead(ListRun* run) {
  while (!run->input_done && run->queue.size() < kWindow) {
    ListEntry entry;
    const int got = run->reader->Next(&entry);
    if (got < 0) {
      run->progress->Erase();
      Say(std::string("cannot read the list: ") + strerror(errno));
      return false;
    }
    if (got == 0) {
      run->input_done = true;
      break;
    }
    std::string address;
    std::string why;
    const EntryFault fault = JudgeEntry(entry, &address, &why);
    if (fault != EntryFault::kNone) {
      run->queue.PutFinished(entry.text, FaultFields(fault, why));
      continue;
    }
    if (!run->queue.PutAddress(entry.text, address)) continue;
    BSTR text = NULL;
    if (!Utf8ToBstr(address, &text)) {
      run->progress->Erase();
      Say("not enough memory");
      return false;
    }
    LONG index = -1;
    const HRESULT hr = run->batch->Add(text, &index);
    SysFreeString(text);
    if (FAILED(hr)) {
      run->progress->Erase();
      SayFailure("IEmailVerifierBatch::Add", hr);
      return false;
    }
    run->queue.Started(index);
  }
  return true;
}

// Takes one finished check, waiting up to wait_ms. Returns S_OK with the
// check filed, S_FALSE when none came, or a failure after its line. After
// Ctrl-C (stopping) cancelled checks are not filed: their entries stay
// incomplete, so a resumed run checks them.
HRESULT TakeFinished(ListRun* run, LONG wait_ms, bool stopping) {
  LONG index = -1;
  HRESULT hr = run->batch->Next(wait_ms, &index);
  if (FAILED(hr)) {
    run->progress->Erase();
    SayFailure("IEmailVerifierBatch::Next", hr);
    return hr;
  }
  if (hr != S_OK) return S_FALSE;
  VerifyReason reason = vrNone;
  const char* call = "IEmailVerifierBatch::get_Reason";
  hr = run->batch->get_Reason(&reason);
  if (stopping && hr == S_OK && reason == vrCancelled) return S_OK;
  CheckFields fields;
  fields.reason = reason;
  if (SUCCEEDED(hr)) hr = ReadCheck(run->batch, &fields, &call);
  if (FAILED(hr)) {
    run->progress->Erase();
    SayFailure(call, hr);
    return hr;
  }
  run->queue.Finished(index, fields);
  return S_OK;
}

// Whether the component still owes results: it must, while checks this
// run started have not come back. false after a failure line.
bool ResultsOwed(ListRun* run) {
  LONG pending = 0;
  const HRESULT hr = run->batch->get_Pending(&pending);
  if (FAILED(hr)) {
    run->progress->Erase();
    SayFailure("IEmailVerifierBatch::get_Pending", hr);
    return false;
  }
  if (pending > 0 || run->queue.running() == 0) return true;
  run->progress->Erase();
  Say("the component has nothing pending, yet " + std::to_string(run->queue.running()) +
      " checks it was given never came back");
  return false;
}

// After Ctrl-C: cancels what runs, takes in what had finished, and writes
// every record complete before the first one that is not.
void StopChecks(ListRun* run) {
  run->progress->Erase();
  // A failing call ends the wait: the component may have ended with the
  // Ctrl-C.
  HRESULT hr = run->batch->Cancel();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  while (SUCCEEDED(hr) && std::chrono::steady_clock::now() < until) {
    hr = TakeFinished(run, 500, true);
    if (hr != S_FALSE) continue;
    LONG pending = 0;
    hr = run->batch->get_Pending(&pending);
    if (pending == 0) break;
  }
  WriteReady(run);
}

// Checks every entry. Returns the exit status.
int CheckAll(ListRun* run) {
  for (;;) {
    if (Interrupted()) {
      StopChecks(run);
      return kInterrupted;
    }
    bool ok = ReadAhead(run) && WriteReady(run);
    if (ok && run->input_done && run->queue.size() == 0) break;
    if (ok) {
      const HRESULT hr = TakeFinished(run, kNextWaitMs, false);
      ok = hr == S_OK || (hr == S_FALSE && ResultsOwed(run));
    }
    // A call failing after Ctrl-C is the component ending with it: stop
    // as Ctrl-C asks.
    if (!ok && !Interrupted()) return kToolFailed;
    run->progress->Tick();
  }
  run->progress->Erase();
  return kDone;
}

// Says what the component's check of this machine found, once.
bool TellHostCheck(IEmailVerifierBatch* batch) {
  BSTR finding = NULL;
  HRESULT hr = batch->get_HostCheck(&finding);
  if (FAILED(hr)) {
    SayFailure("IEmailVerifierBatch::get_HostCheck", hr);
    return false;
  }
  const std::string text = BstrToUtf8(finding);
  SysFreeString(finding);
  VARIANT_BOOL can = VARIANT_TRUE;
  hr = batch->get_CanVerify(&can);
  if (FAILED(hr)) {
    SayFailure("IEmailVerifierBatch::get_CanVerify", hr);
    return false;
  }
  if (can == VARIANT_FALSE) {
    // The component's sentence says so itself ("cannot verify from this machine: ...").
    Say(text.empty() ? std::string("cannot verify from this machine: no mail server can be reached") : text);
  } else if (!text.empty()) {
    Say("warning: " + text);
  }
  return true;
}

// Creates the batch, sets it up as the options say and checks the list.
// Returns the exit status.
int CheckWithComponent(const Options& options, ListRun* run) {
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    SayFailure("CoInitialize", hr);
    return kToolFailed;
  }
  int status = kToolFailed;
  IEmailVerifierBatch* batch = NULL;
  hr = CoCreateInstance(CLSID_EmailVerifierBatch, NULL, CLSCTX_LOCAL_SERVER, IID_IEmailVerifierBatch,
                        reinterpret_cast<void**>(&batch));
  if (FAILED(hr)) {
    batch = NULL;
    SayFailure("cannot create the list checker: CoCreateInstance", hr);
  } else if (options.jobs > 0 && FAILED(hr = batch->put_Jobs(options.jobs))) {
    SayFailure("IEmailVerifierBatch::put_Jobs", hr);
  } else if (options.timeout > 0 && FAILED(hr = batch->put_Timeout(options.timeout))) {
    SayFailure("IEmailVerifierBatch::put_Timeout", hr);
  } else if (TellHostCheck(batch)) {
    run->batch = batch;
    status = CheckAll(run);
  }
  if (batch != NULL) batch->Release();
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, CONSOLE_LOCALE);
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) {
    Say(problem);
    fputs(kUsageLine, stderr);
    return kUsage;
  }
  WatchInterrupt();

  FILE* in = OpenInput(options, &problem);
  if (in == NULL) {
    Say(problem);
    return kToolFailed;
  }
  ListReader reader(in);
  if (!options.column.empty() && !reader.UseColumn(options.column, &problem)) {
    Say(problem);
    if (in != stdin) fclose(in);
    return kUsage;
  }

  const RecordFormat format = options.csv ? RecordFormat::kCsv : RecordFormat::kJsonLines;
  RecordOutput output;
  uint64_t earlier = 0;
  if (options.output.empty()) {
    output.UseStandardOutput();
    std::string error;
    if (!RecordHeader(format).empty() && !output.Write(RecordHeader(format), &error)) {
      Say(error);
      if (in != stdin) fclose(in);
      return kToolFailed;
    }
  } else {
    // With --resume each record already there must be that of the list's
    // next entry; those entries are then skipped.
    auto matches = [&reader, format](uint64_t, const std::string& record) {
      ListEntry entry;
      if (reader.Next(&entry) != 1) return false;
      const std::string start = RecordStart(format, entry.text);
      return record.compare(0, start.size(), start) == 0;
    };
    const RecordOutput::Outcome opened =
        output.Open(options.output, options.resume, format, matches, &earlier, &problem);
    if (opened != RecordOutput::kOpened) {
      Say(problem);
      if (in != stdin) fclose(in);
      return opened == RecordOutput::kRefused ? kUsage : kToolFailed;
    }
  }

  const bool shown = !options.quiet && ErrorIsTerminal();
  ListProgress progress(shown, shown && !FromStandardInput(options) ? CountEntries(options) : 0, earlier);
  ListRun run = {NULL, &reader, &output, &progress, format};
  const int status = CheckWithComponent(options, &run);
  if (in != stdin) fclose(in);
  if (!options.quiet && (status == kDone || status == kInterrupted)) fputs(progress.Summary().c_str(), stderr);
  return status;
}
