#include "component/settings.h"

#include <arpa/inet.h>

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

// Decodes %XX escapes; false on a broken one.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size() || std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr !=
                                        text.data() + i + 3)
      return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// "socks5://[user:password@]host:port". The error never quotes the value:
// it may hold a password.
std::string ParseProxy(std::string_view value, Settings::Proxy& proxy) {
  const std::string_view kScheme = "socks5://";
  const std::string shape = "\"proxy\" needs socks5://[user:password@]host:port";
  if (value.substr(0, kScheme.size()) != kScheme) {
    if (value.substr(0, 10) == "socks5h://")
      return "\"proxy\" must be socks5://: the mail hosts are resolved by our own DNS, never by the proxy";
    return shape;
  }
  std::string_view rest = value.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  Settings::Proxy p;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    const auto colon = userinfo.find(':');
    if (colon == std::string_view::npos || !PercentDecode(userinfo.substr(0, colon), p.user) ||
        !PercentDecode(userinfo.substr(colon + 1), p.password))
      return shape + " (a login is user:password, with %XX for a reserved character)";
    // RFC 1929: each 1 to 255 octets.
    if (p.user.empty() || p.user.size() > 255 || p.password.empty() || p.password.size() > 255)
      return "\"proxy\": the user name and the password must each be 1 to 255 bytes";
    rest = rest.substr(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return shape;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return shape;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (!ParseInt(port, 1, 65535, p.port)) return "\"proxy\" needs a port from 1 to 65535";
  p.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, p.host.c_str(), bytes) != 1 && inet_pton(AF_INET6, p.host.c_str(), bytes) != 1)
    return "\"proxy\" needs the proxy's IP address (or localhost), not a host name";
  proxy = std::move(p);
  return {};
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
  if (key == "proxy") return ParseProxy(value, s.proxy);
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
