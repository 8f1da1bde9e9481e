// The settings reader: every value it takes and every way a file can be
// wrong, each error naming the line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "component/os/os.h"
#include "component/settings.h"
#include "tests/support/scratch.h"

namespace verifier {
namespace {

using testing_support::SettingsFile;

TEST(Settings, EachLineIsTakenOrRefusedWithItsLineNumber) {
  struct Case {
    const char* text;
    const char* error;  // "" when the file is good; else the text after "path:"
    std::function<bool(const Settings&)> holds;
  };
  const Case cases[] = {
      {"", "", [](const Settings& s) { return s.deadline_ms == 60000 && s.probe && s.dns_servers.empty(); }},
      {"# a comment\n\n  deadline_ms = 1500  # ms\nprobe = no\r\n", "",
       [](const Settings& s) { return s.deadline_ms == 1500 && !s.probe; }},
      // As Notepad saves it: a byte order mark, CR LF line ends.
      {"\xEF\xBB\xBF" "deadline_ms = 2500\r\nprobe = no\r\n", "",
       [](const Settings& s) { return s.deadline_ms == 2500 && !s.probe; }},
      {"deadline_ms = 2500\n\xEF\xBB\xBFprobe = no\n", "2: unknown setting", nullptr},
      {"dns_servers = 127.0.0.1:53, [::1]:5353, ::1, 10.0.0.1\n", "",
       [](const Settings& s) { return s.dns_servers == "127.0.0.1:53, [::1]:5353, ::1, 10.0.0.1"; }},
      {"mail_from = probe@example.org\nhelo_name = mx.example.org\nallow_loopback = yes\nsmtp_port = 2525\n", "",
       [](const Settings& s) {
         return s.mail_from == "probe@example.org" && s.helo_name == "mx.example.org" && s.allow_loopback &&
                s.smtp_port == 2525;
       }},
      // Empty values would silently mean the default.
      {"probe = no\ndns_servers =\n", "2: \"dns_servers\" has no value", nullptr},
      {"mail_from = \n", "1: \"mail_from\" has no value", nullptr},
      {"deadline_ms=\n", "1: \"deadline_ms\" has no value", nullptr},
      // Ports out of range would silently become the default port.
      {"dns_servers = 127.0.0.1:0\n", "1: \"dns_servers\" port \"0\" is not a number from 1 to 65535", nullptr},
      {"dns_servers = 127.0.0.1:65536\n", "1: \"dns_servers\" port \"65536\" is not a number from 1 to 65535",
       nullptr},
      {"dns_servers = [::1]:0\n", "1: \"dns_servers\" port \"0\"", nullptr},
      {"dns_servers = 127.0.0.1:\n", "has no port after its colon", nullptr},
      {"dns_servers = 127.0.0.1,,127.0.0.2\n", "1: \"dns_servers\" has an empty entry", nullptr},
      {"dns_servers = resolver.example:53\n", "\"resolver.example\" is not an IPv4 address", nullptr},
      {"smtp_port = 0\n", "1: \"smtp_port\" needs a whole number from 1 to 65535", nullptr},
      {"smtp_port = 65536\n", "1: \"smtp_port\" needs a whole number from 1 to 65535", nullptr},
      // The last of two would silently win.
      {"deadline_ms = 1000\n\ndeadline_ms = 2000\n", "3: \"deadline_ms\" is set twice (first on line 1)", nullptr},
      {"probe = maybe\n", "1: \"probe\" needs yes or no", nullptr},
      {"helo_name = a b\n", "1: \"helo_name\" may not hold blanks", nullptr},
      {"host_check_domains = a.test, mx-1.example.org.\n", "",
       [](const Settings& s) {
         return s.host_check_domains == std::vector<std::string>{"a.test", "mx-1.example.org."};
       }},
      {"host_check_domains = a.test,,b.test\n", "1: \"host_check_domains\" has an empty entry", nullptr},
      {"host_check_domains = a.test, -a.test\n", "1: \"host_check_domains\" \"-a.test\" is not a domain name",
       nullptr},
      {"host_check_domains = b\xC3\xBC" "cher.de\n", "\"b\xC3\xBC" "cher.de\" is not a domain name", nullptr},
      {"host_check_domains = a,b,c,d,e,f,g,h,i,j,k\n", "names 11 domains; at most 10", nullptr},
      {"no_such_key = 1\n", "1: unknown setting \"no_such_key\"", nullptr},
      {"just words\n", "1: expected \"key = value\"", nullptr},
      {" = 5\n", "1: expected \"key = value\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsFile file(c.text);
    Settings settings;
    const std::string error = LoadSettings(file.path(), true, settings);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(c.holds(settings));
    } else {
      EXPECT_EQ(error.rfind(file.path() + ":", 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// UTF-16 as bytes, little or big endian, from ASCII text.
std::string Utf16(const std::string& mark, const std::string& ascii, bool big) {
  std::string bytes = mark;
  for (const char c : ascii) bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

// Windows editors save "Unicode" text as UTF-16 with a byte order mark; a
// file in an encoding the reader cannot tell is refused, never read as
// something else.
TEST(Settings, TheFileIsUtf8OrUtf16WithAByteOrderMark) {
  const std::string text = "deadline_ms = 2500\r\nhelo_name = mx.example\r\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // "" when taken; else the text after "path:"
  } cases[] = {
      {"UTF-16 LE", Utf16("\xFF\xFE", text, false), ""},
      {"UTF-16 BE", Utf16("\xFE\xFF", text, true), ""},
      {"UTF-16 LE, non-ASCII in a comment", Utf16("\xFF\xFE", "# caf", false) + std::string("\xE9\0\n\0", 4) +
                                                Utf16("", text, false), ""},
      {"UTF-16 LE without its mark", Utf16("", text, false), "1: holds a NUL character (save the file as UTF-8"},
      {"UTF-16 with a lone surrogate", Utf16("\xFF\xFE", "probe = no\n#", false) + std::string("\x00\xD8", 2),
       "2: is not valid UTF-16 text"},
      {"UTF-16 cut inside a character", Utf16("\xFF\xFE", text, false) + "d", "3: ends inside a UTF-16 character"},
      {"Latin-1", "probe = no\n# caf\xE9\n", "2: is not UTF-8 text (save the file as UTF-8, or as UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsFile file(c.bytes);
    Settings settings;
    const std::string error = LoadSettings(file.path(), true, settings);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(settings.deadline_ms, 2500);
      EXPECT_EQ(settings.helo_name, "mx.example");
    } else {
      EXPECT_EQ(error.rfind(file.path() + ":" + c.error, 0), 0u) << error;
    }
  }
}

TEST(Settings, ALineThatLostItsEqualsSignNeverShowsTheLogin) {
  const struct {
    const char* line;
    const char* named;
  } cases[] = {
      {"proxy socks5://bob:pa=ss@127.0.0.1:1080\n", "1: unknown setting \"proxy\""},
      {"proxy\tsocks5://bob:pa=ss@127.0.0.1:1080\n", "1: unknown setting \"proxy\""},
      {"socks5://bob:pa=ss@127.0.0.1:1080\n", "1: unknown setting \"socks5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const SettingsFile file(c.line);
    Settings settings;
    const std::string error = LoadSettings(file.path(), true, settings);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(error.find("bob:"), std::string::npos) << error;
    EXPECT_EQ(error.find("pa=ss"), std::string::npos) << error;
  }
}

TEST(Settings, WhereTheyComeFrom) {
  Settings settings;
  EXPECT_EQ(LoadSettings("/nonexistent/verifier.conf", false, settings), "") << "a missing default file";
  EXPECT_EQ(LoadSettings("/nonexistent/verifier.conf", true, settings),
            "cannot read settings file /nonexistent/verifier.conf");

  unsetenv("VERIFIER_CONFIG");
  ConfigSource source = FindConfig("/etc/default.conf");
  EXPECT_EQ(source.path, "/etc/default.conf");
  EXPECT_FALSE(source.must_exist);
  EXPECT_EQ(source.error, "");

  setenv("VERIFIER_CONFIG", "/srv/named.conf", 1);
  source = FindConfig("/etc/default.conf");
  EXPECT_EQ(source.path, "/srv/named.conf");
  EXPECT_TRUE(source.must_exist);

  setenv("VERIFIER_CONFIG", "", 1);
  source = FindConfig("/etc/default.conf");
  EXPECT_NE(source.error.find("VERIFIER_CONFIG is set but empty"), std::string::npos) << source.error;

  // What the server runs with: the named file, read through, or its error.
  const SettingsFile named("deadline_ms = 1234\n");
  setenv("VERIFIER_CONFIG", named.path().c_str(), 1);
  Settings component;
  EXPECT_EQ(LoadComponentSettings(component), "");
  EXPECT_EQ(component.deadline_ms, 1234);
  setenv("VERIFIER_CONFIG", "/nonexistent/named.conf", 1);
  EXPECT_EQ(LoadComponentSettings(component), "cannot read settings file /nonexistent/named.conf");
  unsetenv("VERIFIER_CONFIG");
}

TEST(Settings, TheSharedFileIsTakenOnlyWhenNoOtherUserCouldHaveChangedIt) {
  namespace fs = std::filesystem;
  const testing_support::TempDir scratch("shared-settings");
  const fs::path dir = scratch.path;
  const fs::path file = dir / "email-verifier.conf";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* problem;  // "" when the file is taken
    bool needs_root;
  };
  const Case cases[] = {
      {"root's or the caller's, writable by them alone", [] {}, "", false},
      {"missing: the defaults", [&] { fs::remove(file); }, "", false},
      {"writable by everyone", [&] { chmod(file.c_str(), 0666); }, " is writable by group or others", false},
      {"another user's", [&] { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); },
       " is owned by another user (uid 65534)", true},
      {"in a directory others may write to", [&] { chmod(dir.c_str(), 0777); },
       ", which is writable by group or others and not sticky", false},
      {"in another user's directory", [&] { ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0); },
       ", which is owned by another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
    chmod(dir.c_str(), 0755);
    ASSERT_EQ(chown(dir.c_str(), geteuid(), getegid()), 0);
    std::ofstream(file) << "proxy = socks5://127.0.0.1:1080\n";
    chmod(file.c_str(), 0644);
    c.arrange();
    const std::string problem = os::SharedSettingsProblem(file.string());
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind("the settings file " + file.string(), 0), 0u) << problem;
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace verifier
