#include "component/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace verifier {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool ParseInt(std::string_view text, int min, int max, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseBool(std::string_view text, bool& out) {
  if (text == "yes" || text == "true" || text == "on" || text == "1") {
    out = true;
    return true;
  }
  if (text == "no" || text == "false" || text == "off" || text == "0") {
    out = false;
    return true;
  }
  return false;
}

// Applies one setting; returns "" or what is wrong with it.
std::string Apply(std::string_view key, std::string_view value, Settings& s) {
  struct IntKey {
    std::string_view name;
    int Settings::*field;
    int min, max;
  };
  static const IntKey kInts[] = {
      {"deadline_ms", &Settings::deadline_ms, 100, 3600000},
      {"dns_timeout_ms", &Settings::dns_timeout_ms, 10, 600000},
      {"dns_tries", &Settings::dns_tries, 1, 10},
      {"smtp_port", &Settings::smtp_port, 1, 65535},
      {"connect_timeout_ms", &Settings::connect_timeout_ms, 10, 600000},
      {"reply_timeout_ms", &Settings::reply_timeout_ms, 10, 600000},
  };
  for (const auto& k : kInts) {
    if (key != k.name) continue;
    if (!ParseInt(value, k.min, k.max, s.*k.field))
      return "\"" + std::string(key) + "\" needs a whole number from " + std::to_string(k.min) +
             " to " + std::to_string(k.max);
    return {};
  }
  if (key == "probe" || key == "allow_loopback") {
    bool& field = key == "probe" ? s.probe : s.allow_loopback;
    if (!ParseBool(value, field)) return "\"" + std::string(key) + "\" needs yes or no";
    return {};
  }
  if (key == "tls") {
    if (value == "opportunistic") s.tls = TlsMode::Opportunistic;
    else if (value == "required") s.tls = TlsMode::Required;
    else if (value == "off") s.tls = TlsMode::Off;
    else return "\"tls\" needs opportunistic, required or off";
    return {};
  }
  if (key == "dns_servers") {
    s.dns_servers = std::string(value);
    return {};
  }
  if (key == "helo_name" || key == "mail_from") {
    // These go on the SMTP wire verbatim.
    for (const char c : value)
      if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f || c == '<' || c == '>')
        return "\"" + std::string(key) + "\" may not hold blanks, control characters or angle brackets";
    (key == "helo_name" ? s.helo_name : s.mail_from) = std::string(value);
    if (key == "helo_name" && value.empty()) return "\"helo_name\" may not be empty";
    return {};
  }
  return "unknown setting \"" + std::string(key) + "\"";
}

}  // namespace

std::string ConfigPath() {
  if (const char* path = std::getenv("VERIFIER_CONFIG"); path && *path) return path;
  return {};
}

std::string LoadSettings(const std::string& path, bool must_exist, Settings& settings) {
  std::ifstream in(path);
  if (!in) {
    if (!must_exist && errno == ENOENT) return {};
    return "cannot read settings file " + path;
  }
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string_view line = raw;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return path + ":" + std::to_string(number) + ": expected \"key = value\"";
    if (auto error = Apply(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), settings);
        !error.empty())
      return path + ":" + std::to_string(number) + ": " + error;
  }
  if (in.bad()) return "cannot read settings file " + path;
  return {};
}

}  // namespace verifier
