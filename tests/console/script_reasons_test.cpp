// The script samples (console/scripts) name each VerifyReason from a list of
// their own, as scripts cannot read the type library's enum: each list must
// be verify_reason.h's, in value order, or a script prints a wrong name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "verifier/verify_reason.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quoted names between `start` and the first `end` after it.
std::vector<std::string> QuotedNames(const std::string& text, const std::string& start, char end) {
  std::vector<std::string> names;
  const size_t from = text.find(start);
  if (from == std::string::npos) return names;
  const size_t to = text.find(end, from + start.size());
  const std::string list = text.substr(from + start.size(), to - from - start.size());
  static const std::regex quoted("\"([^\"]*)\"");
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), last; it != last; ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(ScriptReasons, EachSampleNamesTheReasonsOfTheHeader) {
  std::vector<std::string> header;
  for (int32_t v = 0; v <= kLastVerifyReason; ++v) header.push_back(VerifyReasonName(v));
  const struct {
    const char* file;
    const char* start;
    char end;
  } samples[] = {
      {"mailverify2.vbs", "reasonNames = Array(", ')'},
      {"mailverify2.js", "var reasonNames = [", ']'},
  };
  for (const auto& sample : samples) {
    const std::string text = ReadFile(std::string(VERIFY_SCRIPTS_DIR) + "/" + sample.file);
    ASSERT_FALSE(text.empty()) << sample.file;
    EXPECT_EQ(QuotedNames(text, sample.start, sample.end), header) << sample.file;
  }
}

}  // namespace
