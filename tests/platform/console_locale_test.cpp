// The locale the client asks for on POSIX: the user's character set, and a
// failure wherever asking for the user's whole locale would fail.
#include "platform/console_locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

namespace {

struct LocaleCase {
  const char* name;
  std::map<std::string, std::string> env;  // over an environment with no locale variable
  bool set;                                // setlocale(LC_ALL, choice) succeeds
  const char* codeset;                     // the character set then in force
  bool whole_locale;                       // the choice is "", the user's locale for all categories
};

class ConsoleLocale : public testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    for (const char* variable : kVariables) {
      if (const char* value = std::getenv(variable)) saved_[variable] = value;
      unsetenv(variable);
    }
  }
  void TearDown() override {
    for (const char* variable : kVariables) unsetenv(variable);
    for (const auto& [variable, value] : saved_) setenv(variable.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, "C");
  }

 private:
  static constexpr const char* kVariables[] = {"LC_ALL",   "LANG",        "LC_CTYPE",       "LC_NUMERIC",
                                               "LC_TIME",  "LC_COLLATE",  "LC_MONETARY",    "LC_MESSAGES",
                                               "LC_PAPER", "LC_NAME",     "LC_ADDRESS",     "LC_TELEPHONE",
                                               "LC_MEASUREMENT", "LC_IDENTIFICATION"};
  std::map<std::string, std::string> saved_;
};

TEST_P(ConsoleLocale, TakesTheUsersCharacterSetAndFailsAsTheWholeLocaleWould) {
  const LocaleCase& c = GetParam();
  for (const auto& [variable, value] : c.env) setenv(variable.c_str(), value.c_str(), 1);
  const std::string choice = ConsoleLocaleFromEnvironment();
  EXPECT_EQ(choice.empty(), c.whole_locale) << choice;
  // What the client would have had asking for the user's whole locale.
  const bool whole_set = std::setlocale(LC_ALL, "") != nullptr;
  const std::string whole_codeset = nl_langinfo(CODESET);
  std::setlocale(LC_ALL, "C");

  EXPECT_EQ(std::setlocale(LC_ALL, choice.c_str()) != nullptr, c.set) << choice;
  EXPECT_EQ(whole_set, c.set);
  EXPECT_STREQ(nl_langinfo(CODESET), c.codeset);
  EXPECT_EQ(whole_codeset, c.codeset);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ConsoleLocale,
    testing::Values(
        LocaleCase{"Lang", {{"LANG", "C.UTF-8"}}, true, "UTF-8", false},
        LocaleCase{"LcAllOverLang", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}, true, "UTF-8", false},
        LocaleCase{"EmptyLcAllIsUnset", {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}}, true, "UTF-8", false},
        LocaleCase{"Nothing", {}, true, "ANSI_X3.4-1968", false},
        LocaleCase{"NotInstalled", {{"LANG", "xx_YY.UTF-8"}}, false, "ANSI_X3.4-1968", false},
        // Categories that differ: the whole locale is asked for, so one that
        // is not installed fails the call and the client stays in "C".
        LocaleCase{"OtherCategoryNotInstalled", {{"LANG", "C.UTF-8"}, {"LC_TIME", "xx_YY.UTF-8"}}, false,
                   "ANSI_X3.4-1968", true},
        LocaleCase{"CharacterSetOnly", {{"LC_CTYPE", "C.UTF-8"}}, true, "UTF-8", true}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
