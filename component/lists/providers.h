// The most used mailbox providers, most used first: the names the typo
// suggester puts right and the lookalike check compares with.
#pragma once

#include <string_view>

namespace verifier {

inline constexpr std::string_view kLargeProviders[] = {
    "gmail.com",     "yahoo.com",      "hotmail.com",   "outlook.com",  "icloud.com",    "aol.com",
    "live.com",      "msn.com",        "googlemail.com", "hotmail.co.uk", "yahoo.co.uk", "yahoo.fr",
    "hotmail.fr",    "ymail.com",      "protonmail.com", "proton.me",   "me.com",        "mac.com",
    "gmx.com",       "gmx.de",         "gmx.net",       "web.de",       "t-online.de",   "yandex.ru",
    "mail.ru",       "orange.fr",      "free.fr",       "libero.it",    "comcast.net",   "zoho.com",
};

}  // namespace verifier
