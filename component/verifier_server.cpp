// The verifier component's local server: started by the COM runtime with
// -Embedding when a client creates CLSID_EmailVerifier, it serves that one
// client and ends when the client releases the object or goes away.
#include <csignal>
#include <cstdio>
#include <exception>

#include "component/settings.h"
#include "component/verifier_object.h"
#include "platform/local_server.h"

namespace {

class VerifierFactory final : public IClassFactory {
 public:
  VerifierFactory(const verifier::Settings& settings, const std::string& settings_error)
      : settings_(settings), settings_error_(settings_error) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Lives on main's stack for the whole process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    verifier::VerifierObject* verifier = nullptr;
    try {
      verifier = new verifier::VerifierObject(settings_, settings_error_);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;  // no memory, thread or pipe for a check
    }
    const HRESULT hr = verifier->QueryInterface(iid, object);
    verifier->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const verifier::Settings& settings_;
  const std::string& settings_error_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!com::StartedAsLocalServer(argc, argv)) {
    std::fprintf(stderr,
                 "verifier_server: this is the verifier component; the verify client starts it "
                 "(run: verify ADDRESS)\n");
    return 2;
  }
  // A mail server that hangs up must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  verifier::Settings settings;
  const verifier::ConfigSource source = verifier::FindConfig(VERIFIER_DEFAULT_CONFIG);
  const std::string settings_error =
      !source.error.empty() ? source.error : verifier::LoadSettings(source.path, source.must_exist, settings);

  VerifierFactory factory(settings, settings_error);
  return com::ServeLocalServer(CLSID_EmailVerifier, &factory);
}
