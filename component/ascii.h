// ASCII case folding for protocol text: domain and host names, reply
// texts, store keys. Bytes beyond ASCII stay as they are, whatever the C
// locale says: a UTF-8 name is folded by IDNA, not here.
#pragma once

#include <string>
#include <string_view>

namespace verifier {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace verifier
