// CheckAddress on arbitrary bytes. Beyond crashes and sanitizer findings it
// checks what the rest of the verifier relies on:
//  - `cleaned` is valid UTF-8;
//  - a mailbox valid as given is valid after cleaning;
//  - a valid result holds no control character (no CR, LF or NUL can reach
//    an SMTP line), is local_part "@" domain, and cleaning it again changes
//    nothing and finds it valid as given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "component/syntax/address.h"
#include "component/syntax/unicode.h"

namespace {

void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes):", what, input.size());
  for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const int len = verifier::syntax::DecodeUtf8(s, i, &cp);
    if (len == 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const verifier::AddressCheck r = verifier::CheckAddress(in);
  Check(ValidUtf8(r.cleaned()), "cleaned is not valid UTF-8", in);
  Check(!r.valid_as_given || r.valid, "valid as given but invalid after cleaning", in);
  if (!r.valid) {
    Check(!r.reason.empty(), "invalid without a reason", in);
    return 0;
  }
  Check(r.reason.empty(), "valid with a reason", in);
  Check(!HasControl(r.cleaned()), "valid cleaned address holds a control character", in);
  Check(r.cleaned() == std::string(r.local_part()) + "@" + std::string(r.domain()), "cleaned is not local_part@domain", in);
  Check(r.local_part().size() <= 64 && r.cleaned().size() <= 4 * 254, "limits", in);
  const verifier::AddressCheck again = verifier::CheckAddress(r.cleaned());
  Check(again.valid, "cleaned address is invalid when checked again", in);
  Check(again.cleaned() == r.cleaned(), "cleaning is not idempotent", in);
  Check(again.valid_as_given, "cleaned address is not valid as given", in);
  Check(again.changes.empty(), "cleaning the cleaned address changes it", in);
  return 0;
}
