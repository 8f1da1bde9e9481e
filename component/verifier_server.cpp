// The verifier component's local server: started by the COM runtime with
// -Embedding when a client creates CLSID_EmailVerifier or
// CLSID_EmailVerifierBatch, it serves that one client and ends when the
// client releases the object or goes away.
#include <malloc.h>

#include <cstdio>
#include <new>
#include <string>

#include "component/batch/batch_object.h"
#include "component/os/os.h"
#include "component/settings.h"
#include "component/verifier_object.h"
#include "platform/com_toolkit.h"
#include "platform/local_server.h"

int main(int argc, char** argv) {
  if (!com::StartedAsLocalServer(argc, argv)) {
    std::fprintf(stderr,
                 "verifier_server: this is the verifier component; the mailverify client starts it "
                 "(run: mailverify ADDRESS)\n");
    return 2;
  }
  // One heap for every thread: a single check's worker maps no arena of its
  // own, and a list's workers spend their time waiting on the network, not
  // in the allocator.
  mallopt(M_ARENA_MAX, 1);
  // A shortage while starting (the settings are read into strings and
  // lists) ends the server with one line, and the client is told it could
  // not create the object; once serving, a call that runs short is answered
  // E_OUTOFMEMORY and only what escapes that ends the server here.
  try {
    if (const std::string error = verifier::os::StartProcess(); !error.empty()) {
      std::fprintf(stderr, "verifier_server: %s\n", error.c_str());
      return 1;
    }
    verifier::Settings settings;
    const std::string settings_error = verifier::LoadComponentSettings(settings);

    // A check needs memory, a thread and a pipe: any of them failing fails
    // the creation (E_OUTOFMEMORY, E_UNEXPECTED), never the process.
    com::LocalClassFactory single(
        [&]() -> IUnknown* { return new verifier::VerifierObject(settings, settings_error); });
    com::LocalClassFactory batch([&]() -> IUnknown* {
      return new verifier::BatchObject(settings, settings_error);
    });
    return com::ServeLocalServer({{&CLSID_EmailVerifier, &single}, {&CLSID_EmailVerifierBatch, &batch}});
  } catch (const std::bad_alloc&) {
    std::fputs("verifier_server: out of memory\n", stderr);
    return 1;
  }
}
