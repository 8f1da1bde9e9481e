#include "platform/kernel32.h"

#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

// Decodes one UTF-8 character at s[0..n). Stops at the longest valid prefix
// of a broken sequence (Unicode's "maximal subpart"), so one fault costs one
// U+FFFD and the following character survives.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& used) {
  const unsigned char b0 = s[0];
  used = 1;
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    if (static_cast<size_t>(i) >= n) return kReplacement;
    const unsigned char b = s[i];
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    used = static_cast<size_t>(i) + 1;
  }
  return cp;
}

size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) { out[0] = static_cast<char>(cp); return 1; }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Collects output up to a capacity, counting what would not fit, so one pass
// serves both the size query and the conversion.
template <typename Unit>
class Sink {
 public:
  Sink(Unit* dst, int capacity) : dst_(dst), capacity_(capacity) {}
  void Put(Unit u) {
    if (count_ < capacity_) dst_[count_] = u;
    if (count_ < INT_MAX) ++count_;
    else overflow_ = true;
  }
  int Finish(bool size_query) const {
    if (overflow_) return 0;
    if (size_query) return count_;
    return count_ <= capacity_ ? count_ : 0;
  }

 private:
  Unit* dst_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int srclen, LPWSTR dst,
                        int dstlen) {
  (void)flags;
  if (!KnownCodePage(code_page) || !src || srclen == 0 || srclen < -1 || dstlen < 0 ||
      (dstlen > 0 && !dst))
    return 0;
  const size_t n = srclen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srclen);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  Sink<WCHAR> out(dst, dstlen);
  auto put = [&out](char32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.Put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
      out.Put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.Put(static_cast<WCHAR>(cp));
    }
  };

  if (code_page == CP_UTF8 || LocaleIsUtf8()) {
    for (size_t i = 0; i < n;) {
      size_t used;
      put(DecodeUtf8(s + i, n - i, used));
      i += used;
    }
  } else {
    std::mbstate_t state{};
    for (size_t i = 0; i < n;) {
      wchar_t wc;
      const size_t used = std::mbrtowc(&wc, src + i, n - i, &state);
      if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
        put(kReplacement);
        state = std::mbstate_t{};
        i += 1;
      } else if (used == 0) {  // the NUL character
        put(0);
        i += 1;
      } else {
        const auto cp = static_cast<char32_t>(wc);
        put(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp);
        i += used;
      }
    }
  }
  return out.Finish(dstlen == 0);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int srclen, LPSTR dst,
                        int dstlen, LPCSTR default_char, BOOL* used_default) {
  (void)flags;
  if (!KnownCodePage(code_page) || !src || srclen == 0 || srclen < -1 || dstlen < 0 ||
      (dstlen > 0 && !dst))
    return 0;
  if (code_page == CP_UTF8 && (default_char || used_default)) return 0;
  size_t n = 0;
  if (srclen == -1) {
    while (src[n]) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(srclen);
  }
  if (used_default) *used_default = FALSE;

  const bool utf8 = code_page == CP_UTF8 || LocaleIsUtf8();
  const char* fallback = default_char ? default_char : "?";
  Sink<char> out(dst, dstlen);
  auto put_default = [&] {
    for (const char* p = fallback; *p; ++p) out.Put(*p);
    if (used_default) *used_default = TRUE;
  };
  std::mbstate_t state{};
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = src[i];
    bool lone_surrogate = false;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      lone_surrogate = true;
    }
    char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
    size_t count;
    if (utf8) {
      count = EncodeUtf8(lone_surrogate ? kReplacement : cp, bytes);
    } else if (lone_surrogate) {
      put_default();
      continue;
    } else {
      count = std::wcrtomb(bytes, static_cast<wchar_t>(cp), &state);
      if (count == static_cast<size_t>(-1)) {
        state = std::mbstate_t{};
        put_default();
        continue;
      }
    }
    for (size_t k = 0; k < count; ++k) out.Put(bytes[k]);
  }
  return out.Finish(dstlen == 0);
}
