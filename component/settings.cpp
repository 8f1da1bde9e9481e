#include "component/settings.h"

#include "component/os/os.h"  // inet_pton

#include <unistr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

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

// Applies a value to the settings; "" or what is wrong with the value.
using Apply = std::function<std::string(std::string_view value, Settings& settings)>;

Apply Int(int Settings::*field, int min, int max) {
  return [=](std::string_view value, Settings& s) -> std::string {
    if (ParseInt(value, min, max, s.*field)) return {};
    return "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
           std::string(value) + "\"";
  };
}

Apply Bool(bool Settings::*field) {
  return [=](std::string_view value, Settings& s) -> std::string {
    if (value == "yes" || value == "true" || value == "on" || value == "1") {
      s.*field = true;
    } else if (value == "no" || value == "false" || value == "off" || value == "0") {
      s.*field = false;
    } else {
      return "needs yes or no, not \"" + std::string(value) + "\"";
    }
    return {};
  };
}

// Text that goes on the SMTP wire verbatim.
Apply WireWord(std::string Settings::*field) {
  return [=](std::string_view value, Settings& s) -> std::string {
    for (const char c : value)
      if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f || c == '<' || c == '>')
        return "may not hold blanks, control characters or angle brackets";
    s.*field = std::string(value);
    return {};
  };
}

// "" or what is wrong with one "IP", "IP:port" or "[IPv6]:port".
std::string ParseServer(std::string_view item, DnsServer& server) {
  std::string host(item);
  std::string_view port;
  server.ipv6 = false;
  if (!item.empty() && item.front() == '[') {
    const auto close = item.find(']');
    if (close == std::string_view::npos) return "\"" + std::string(item) + "\" lacks its closing ]";
    host = std::string(item.substr(1, close - 1));
    server.ipv6 = true;
    const std::string_view rest = item.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "\"" + std::string(item) + "\" has text after its ]";
      port = rest.substr(1);
      if (port.empty()) return "\"" + std::string(item) + "\" has no port after its colon";
    }
  } else if (const auto colon = item.find(':'); colon != std::string_view::npos) {
    if (item.find(':', colon + 1) != std::string_view::npos) {
      server.ipv6 = true;  // a bare IPv6 address, no port
    } else {
      host = std::string(item.substr(0, colon));
      port = item.substr(colon + 1);
      if (port.empty()) return "\"" + std::string(item) + "\" has no port after its colon";
    }
  }
  if (inet_pton(server.ipv6 ? AF_INET6 : AF_INET, host.c_str(), server.address) != 1)
    return "\"" + host + "\" is not an IP" + (server.ipv6 ? "v6" : "v4") + " address";
  server.port = 53;
  if (!port.empty() && !ParseInt(port, 1, 65535, server.port))
    return "port \"" + std::string(port) + "\" is not a number from 1 to 65535";
  return {};
}

std::string DnsServers(std::string_view value, Settings& s) {
  std::vector<DnsServer> servers;
  if (auto error = ParseDnsServers(value, servers); !error.empty()) return error;
  s.dns_servers = std::string(value);
  return {};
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
  const std::string shape = "needs socks5://[user:password@]host:port";
  if (value.substr(0, kScheme.size()) != kScheme) {
    if (value.substr(0, 10) == "socks5h://")
      return "must be socks5://: the mail hosts are resolved by our own DNS, never by the proxy";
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
      return "needs a user name and a password of 1 to 255 bytes each";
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
  if (!ParseInt(port, 1, 65535, p.port)) return "needs a port from 1 to 65535";
  p.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, p.host.c_str(), bytes) != 1 && inet_pton(AF_INET6, p.host.c_str(), bytes) != 1)
    return "needs the proxy's IP address (or localhost), not a host name";
  proxy = std::move(p);
  return {};
}

// "off", "sqlite:/absolute/path" or "redis://[:password@]host:port[/db]".
// The error never quotes the value: it may hold a password.
std::string ParseStore(std::string_view value, Settings::StoreLocation& store) {
  Settings::StoreLocation parsed;
  if (value == "off") {
    parsed.kind = Settings::StoreLocation::Kind::Off;
  } else if (value.substr(0, 7) == "sqlite:") {
    parsed.kind = Settings::StoreLocation::Kind::Sqlite;
    parsed.path = std::string(value.substr(7));
    if (parsed.path.empty() || !os::IsAbsolutePath(parsed.path)) return "needs sqlite: and an absolute path";
  } else if (value.substr(0, 8) == "redis://") {
    const std::string shape = "needs redis://[:password@]host:port[/db]";
    parsed.kind = Settings::StoreLocation::Kind::Redis;
    std::string_view rest = value.substr(8);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = rest.substr(0, at);
      if (userinfo.empty() || userinfo[0] != ':' || !PercentDecode(userinfo.substr(1), parsed.password) ||
          parsed.password.empty())
        return shape + " (a password is :password, with %XX for a reserved character)";
      rest = rest.substr(at + 1);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      if (!ParseInt(rest.substr(slash + 1), 0, 15, parsed.db)) return "needs a database number from 0 to 15";
      rest = rest.substr(0, slash);
    }
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
      const auto close = rest.find(']');
      if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return shape;
      parsed.host = std::string(rest.substr(1, close - 1));
      port = rest.substr(close + 2);
    } else {
      const auto colon = rest.rfind(':');
      if (colon == std::string_view::npos) return shape;
      parsed.host = std::string(rest.substr(0, colon));
      port = rest.substr(colon + 1);
    }
    if (parsed.host.empty()) return shape;
    if (!ParseInt(port, 1, 65535, parsed.port)) return "needs a port from 1 to 65535";
  } else {
    return "needs off, sqlite:PATH or redis://host:port[/db]";
  }
  store = std::move(parsed);
  return {};
}

// A comma-separated list of up to kMaxHostCheckDomains ASCII domain names
// (A-labels), blanks around each allowed.
std::string HostCheckDomains(std::string_view value, Settings& s) {
  constexpr std::size_t kMaxHostCheckDomains = 10;
  std::vector<std::string> domains;
  for (std::string_view rest = value;;) {
    const auto comma = rest.find(',');
    const std::string_view item = Trim(rest.substr(0, comma));
    if (item.empty()) return "has an empty entry in its list";
    if (!IsHostName(item)) return "\"" + std::string(item) + "\" is not a domain name (ASCII letters, digits and hyphens)";
    domains.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (domains.size() > kMaxHostCheckDomains)
    return "names " + std::to_string(domains.size()) + " domains; at most " + std::to_string(kMaxHostCheckDomains);
  s.host_check_domains = std::move(domains);
  return {};
}

std::string Tls(std::string_view value, Settings& s) {
  if (value == "opportunistic") s.tls = TlsMode::Opportunistic;
  else if (value == "required") s.tls = TlsMode::Required;
  else if (value == "off") s.tls = TlsMode::Off;
  else return "needs opportunistic, required or off, not \"" + std::string(value) + "\"";
  return {};
}

struct Key {
  std::string_view name;
  Apply apply;
};

// Every setting the file may hold: adding one is adding a row.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"deadline_ms", Int(&Settings::deadline_ms, 100, 3600000)},
      {"probe", Bool(&Settings::probe)},
      {"dns_servers", DnsServers},
      {"dns_timeout_ms", Int(&Settings::dns_timeout_ms, 10, 600000)},
      {"dns_tries", Int(&Settings::dns_tries, 1, 10)},
      {"helo_name", WireWord(&Settings::helo_name)},
      {"mail_from", WireWord(&Settings::mail_from)},
      {"smtp_port", Int(&Settings::smtp_port, 1, 65535)},
      {"connect_timeout_ms", Int(&Settings::connect_timeout_ms, 10, 600000)},
      {"reply_timeout_ms", Int(&Settings::reply_timeout_ms, 10, 600000)},
      {"allow_loopback", Bool(&Settings::allow_loopback)},
      {"tls", Tls},
      {"proxy", [](std::string_view value, Settings& s) { return ParseProxy(value, s.proxy); }},
      {"store", [](std::string_view value, Settings& s) { return ParseStore(value, s.store); }},
      {"remember_valid_s", Int(&Settings::remember_valid_s, 0, 2592000)},
      {"remember_invalid_s", Int(&Settings::remember_invalid_s, 0, 2592000)},
      {"remember_domain_s", Int(&Settings::remember_domain_s, 0, 2592000)},
      {"remember_refusal_s", Int(&Settings::remember_refusal_s, 0, 2592000)},
      {"sessions_per_host", Int(&Settings::sessions_per_host, 1, 100)},
      {"sessions_per_domain", Int(&Settings::sessions_per_domain, 1, 1000)},
      {"sessions_per_host_per_minute", Int(&Settings::sessions_per_host_per_minute, 1, 6000)},
      {"mail_from_fallback", WireWord(&Settings::mail_from_fallback)},
      {"host_check_domains", HostCheckDomains},
  };
  return keys;
}

const Key* FindKey(std::string_view name) {
  for (const Key& k : Keys())
    if (name == k.name) return &k;
  return nullptr;
}

// A key as an error quotes it: its first word, and of that nothing from a
// "://" on, so that a line that lost its "=" ("proxy socks5://user:pa=ss@...")
// never shows a password.
std::string QuotableKey(std::string_view key) {
  key = key.substr(0, key.find_first_of(" \t"));
  return std::string(key.substr(0, key.find("://")));
}

// "" or what is wrong with the value of a known key.
std::string ApplyValue(const Key& key, std::string_view value, Settings& s) {
  // An empty value would silently mean the default; leaving the line out
  // says that plainly.
  if (value.empty()) return "\"" + std::string(key.name) + "\" has no value (leave the line out for the default)";
  if (auto error = key.apply(value, s); !error.empty()) return "\"" + std::string(key.name) + "\" " + error;
  return {};
}

const char kSaveAs[] = " (save the file as UTF-8, or as UTF-16 with a byte order mark)";

// The line number of the unit at text + at, as an error shows it: "N: ".
template <typename Unit>
std::string LineOf(const Unit* text, std::size_t at) {
  return std::to_string(1 + std::count(text, text + at, Unit('\n'))) + ": ";
}

// The file's bytes as UTF-8 text: UTF-8, with or without a byte order mark,
// or UTF-16 (little or big endian) with one, as Windows editors save
// "Unicode" text. "" or what is wrong, after the path's colon: text that is
// not valid in its encoding, or holds a NUL (UTF-16 without its mark looks
// like that), is refused rather than read as something else.
std::string SettingsText(const std::string& bytes, std::string& text) {
  const std::string_view kUtf8Mark = "\xEF\xBB\xBF", kLittleMark = "\xFF\xFE", kBigMark = "\xFE\xFF";
  const std::string_view all = bytes;
  if (all.substr(0, 2) == kLittleMark || all.substr(0, 2) == kBigMark) {
    const bool big = all.substr(0, 2) == kBigMark;
    const std::string_view body = all.substr(2);
    std::vector<std::uint16_t> units(body.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const auto first = static_cast<unsigned char>(body[2 * i]), second = static_cast<unsigned char>(body[2 * i + 1]);
      units[i] = static_cast<std::uint16_t>(big ? first << 8 | second : second << 8 | first);
    }
    if (body.size() % 2 != 0) return LineOf(units.data(), units.size()) + "ends inside a UTF-16 character" + kSaveAs;
    if (const std::uint16_t* bad = u16_check(units.data(), units.size()))
      return LineOf(units.data(), static_cast<std::size_t>(bad - units.data())) +
             "is not valid UTF-16 text: it holds half of a surrogate pair" + kSaveAs;
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> utf8(u16_to_u8(units.data(), units.size(), nullptr, &length),
                                                             &std::free);
    if (!utf8 && !units.empty()) throw std::bad_alloc();  // the text is valid: only memory can fail
    text.assign(reinterpret_cast<const char*>(utf8.get()), utf8 ? length : 0);
  } else {
    text = bytes.substr(all.substr(0, 3) == kUtf8Mark ? 3 : 0);
    const auto* start = reinterpret_cast<const std::uint8_t*>(text.data());
    if (const std::uint8_t* bad = u8_check(start, text.size()))
      return LineOf(text.data(), static_cast<std::size_t>(bad - start)) + "is not UTF-8 text" + kSaveAs;
  }
  if (const auto nul = text.find('\0'); nul != std::string::npos)
    return LineOf(text.data(), nul) + "holds a NUL character" + kSaveAs;
  return {};
}

}  // namespace

bool IsHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  for (std::string_view rest = name;;) {
    const std::string_view label = rest.substr(0, rest.find('.'));
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (label.size() == rest.size()) return true;
    rest = rest.substr(label.size() + 1);
  }
}

std::string ParseDnsServers(std::string_view list, std::vector<DnsServer>& servers) {
  servers.clear();
  std::string_view rest = list;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string_view item = Trim(rest.substr(0, comma));
    if (item.empty()) return "has an empty entry in its list";
    DnsServer server;
    if (auto error = ParseServer(item, server); !error.empty()) return error;
    servers.push_back(server);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return {};
}

ConfigSource FindConfig(const std::string& default_path) {
  ConfigSource source;
  if (const char* path = std::getenv("VERIFIER_CONFIG")) {
    source.path = path;
    source.must_exist = true;
    if (source.path.empty())
      source.error = "VERIFIER_CONFIG is set but empty; unset it for " + default_path + " or name a file";
    return source;
  }
  source.path = default_path;
  return source;
}

std::string LoadSettings(const std::string& path, bool must_exist, Settings& settings) {
  // Bytes as they are: the text's encoding is decided below.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!must_exist && errno == ENOENT) return {};
    return "cannot read settings file " + path;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return "cannot read settings file " + path;
  std::string text;
  if (auto error = SettingsText(bytes, text); !error.empty()) return path + ":" + error;

  std::map<std::string, int, std::less<>> seen;  // key -> line it was set on
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    ++number;
    std::string_view line = raw;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto where = path + ":" + std::to_string(number) + ": ";
    const auto eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(0, eq));
    if (key.empty()) return where + "expected \"key = value\"";
    const Key* known = FindKey(key);
    if (!known) return where + "unknown setting \"" + QuotableKey(key) + "\"";
    if (const auto first = seen.find(key); first != seen.end())
      return where + "\"" + std::string(key) + "\" is set twice (first on line " + std::to_string(first->second) +
             ")";
    seen.emplace(std::string(key), number);
    if (auto error = ApplyValue(*known, Trim(line.substr(eq + 1)), settings); !error.empty()) return where + error;
  }
  return {};
}

std::string LoadComponentSettings(Settings& settings) {
  const ConfigSource source = FindConfig(os::DefaultConfigPath());
  if (!source.error.empty()) return source.error;
  // A file the user named is the user's own choice; the shared one must be
  // one no other user could have written.
  if (!source.must_exist)
    if (std::string problem = os::SharedSettingsProblem(source.path); !problem.empty()) return problem;
  return LoadSettings(source.path, source.must_exist, settings);
}

}  // namespace verifier
