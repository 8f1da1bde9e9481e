#include "component/probe/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>

namespace verifier {
namespace {

// One client context for the process: no certificate store is loaded, as
// nothing is verified against one. Old servers are met as they are (TLS 1.0
// up, security level 0): against a passive listener a weak cipher still
// beats the plain text that a failed handshake would leave (RFC 7435).
//
// No openssl.cnf is read: what the probe offers is set here, the same on
// every machine, and on Windows the folder OpenSSL would read it from can be
// one any user may create (a configuration there could load code).
SSL_CTX* ClientContext() {
  static SSL_CTX* const ctx = [] {
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return static_cast<SSL_CTX*>(nullptr);
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
    return c;
  }();
  return ctx;
}

// The first error OpenSSL queued on this thread, as a short phrase.
std::string OpenSslError(const char* fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

}  // namespace

struct TlsSession::State {
  os::Socket fd;
  const CancelSignal& cancel;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // bytes from the server, owned by ssl
  BIO* out = nullptr;  // bytes for the server, owned by ssl

  ~State() {
    if (ssl) SSL_free(ssl);
  }

  // Sends what OpenSSL has written.
  IoResult Flush(Clock::time_point deadline) {
    char chunk[4096];
    while (BIO_ctrl_pending(out) > 0) {
      const int n = BIO_read(out, chunk, sizeof chunk);
      if (n <= 0) break;
      if (IoResult r = SendAll(fd, std::string_view(chunk, static_cast<std::size_t>(n)), deadline, cancel); !r.ok())
        return r;
    }
    return {};
  }

  // Runs op until it succeeds, feeding OpenSSL the server's bytes.
  IoResult Drive(const std::function<int()>& op, Clock::time_point deadline, const char* what) {
    for (;;) {
      ERR_clear_error();
      const int rc = op();
      const int err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
      if (IoResult r = Flush(deadline); !r.ok()) return r;
      if (err == SSL_ERROR_NONE) return {};
      if (err == SSL_ERROR_WANT_READ) {
        std::string bytes;
        if (IoResult r = RecvSome(fd, bytes, deadline, cancel); !r.ok()) return r;
        BIO_write(in, bytes.data(), static_cast<int>(bytes.size()));
        continue;
      }
      if (err == SSL_ERROR_WANT_WRITE) continue;
      if (err == SSL_ERROR_ZERO_RETURN) return {IoStatus::Closed, "the server closed the TLS session"};
      return {IoStatus::Failed, std::string(what) + " failed: " + OpenSslError("an unknown TLS error")};
    }
  }
};

TlsSession::TlsSession(os::Socket fd, const CancelSignal& cancel) : state_(new State{fd, cancel}) {}

TlsSession::~TlsSession() = default;

IoResult TlsSession::Handshake(const std::string& server_name, Clock::time_point deadline) {
  State& st = *state_;
  SSL_CTX* ctx = ClientContext();
  if (!ctx || !(st.ssl = SSL_new(ctx)))
    return {IoStatus::Failed, "TLS could not be set up: " + OpenSslError("no memory")};
  st.in = BIO_new(BIO_s_mem());
  st.out = BIO_new(BIO_s_mem());
  if (!st.in || !st.out) {
    BIO_free(st.in);
    BIO_free(st.out);
    return {IoStatus::Failed, "TLS could not be set up: " + OpenSslError("no memory")};
  }
  // An empty memory BIO means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(st.in, -1);
  SSL_set_bio(st.ssl, st.in, st.out);
  SSL_set_connect_state(st.ssl);
  if (!server_name.empty()) SSL_set_tlsext_host_name(st.ssl, server_name.c_str());
  return st.Drive([&st] { return SSL_do_handshake(st.ssl); }, deadline, "the TLS handshake");
}

IoResult TlsSession::Write(std::string_view data, Clock::time_point deadline) {
  State& st = *state_;
  while (!data.empty()) {
    std::size_t written = 0;
    IoResult r = st.Drive([&] { return SSL_write_ex(st.ssl, data.data(), data.size(), &written); }, deadline,
                          "writing over TLS");
    if (!r.ok()) return r;
    data.remove_prefix(written);
  }
  return {};
}

IoResult TlsSession::Read(std::string& out, Clock::time_point deadline) {
  State& st = *state_;
  char chunk[4096];
  std::size_t got = 0;
  IoResult r = st.Drive([&] { return SSL_read_ex(st.ssl, chunk, sizeof chunk, &got); }, deadline, "reading over TLS");
  if (r.ok()) out.append(chunk, got);
  if (r.status == IoStatus::TimedOut) r.detail = "timed out waiting for a reply";
  return r;
}

std::string TlsSession::Protocol() const { return state_->ssl ? SSL_get_version(state_->ssl) : ""; }

std::string TlsSession::Cipher() const {
  const char* name = state_->ssl ? SSL_get_cipher_name(state_->ssl) : nullptr;
  return name ? name : "";
}

std::string TlsSession::PeerSubject() const {
  if (!state_->ssl) return {};
  X509* cert = SSL_get1_peer_certificate(state_->ssl);
  if (!cert) return {};
  char text[256];
  X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
  X509_free(cert);
  return text;
}

}  // namespace verifier
