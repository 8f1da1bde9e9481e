#include "platform/console_locale.h"

#include <cstdlib>
#include <string>

namespace {

#ifdef __GLIBC__
// Every category of a glibc composite name, LC_CTYPE first.
constexpr const char* kCategories[] = {"LC_CTYPE",   "LC_NUMERIC",   "LC_TIME",      "LC_COLLATE",
                                       "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",     "LC_NAME",
                                       "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// The name the environment gives a category (POSIX: LC_ALL, then the
// category's own variable, then LANG; an empty value counts as unset).
std::string FromEnvironment(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

std::string ChooseFromEnvironment() {
  const std::string character_set = FromEnvironment(kCategories[0]);
  for (const char* category : kCategories)
    if (FromEnvironment(category) != character_set) return "";
  // An empty value makes the C library take the category's name from the
  // environment by its own rules.
  std::string name = std::string(kCategories[0]) + "=";
  for (std::size_t i = 1; i < sizeof kCategories / sizeof *kCategories; ++i)
    name += std::string(";") + kCategories[i] + "=C";
  return name;
}
#else
std::string ChooseFromEnvironment() { return ""; }
#endif

}  // namespace

std::string ConsoleLocaleFromEnvironment() { return ChooseFromEnvironment(); }

const char* ConsoleLocaleName() {
  static const std::string name = ChooseFromEnvironment();
  return name.c_str();
}
