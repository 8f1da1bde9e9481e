// The component's settings: built-in defaults, overridden by a small
// "key = value" file. The client reads none of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verifier {

// STARTTLS with the mail server: used when offered (opportunistic, the
// default), demanded (a host without it counts as failed), or never used.
enum class TlsMode { Opportunistic, Required, Off };

// One member per key of the settings file, with its default. What each key
// means to a user, with its default and range, is the table "Component
// settings" in README.md; the comments here say only what the code needs.
struct Settings {
  // The whole check, from put_Email to the verdict.
  int deadline_ms = 60000;

  // Deliverability: DNS and the mail-server dialogue. Off means a good
  // syntax ends as "Unknown" without any network traffic.
  bool probe = true;

  // "" uses the system resolver configuration (/etc/resolv.conf); otherwise
  // a comma-separated list of servers such as "127.0.53.53:53".
  std::string dns_servers;
  int dns_timeout_ms = 2000;
  int dns_tries = 2;

  // What the probe says about itself in EHLO/HELO and MAIL FROM; an empty
  // sender is the null reverse-path "<>".
  std::string helo_name = "localhost";
  std::string mail_from;

  int smtp_port = 25;
  int connect_timeout_ms = 5000;
  int reply_timeout_ms = 30000;
  TlsMode tls = TlsMode::Opportunistic;

  // Mail hosts on loopback, private or other special addresses are refused
  // unless this is set (tests run their servers on loopback).
  bool allow_loopback = false;

  // "proxy = socks5://...", parsed. Empty host: no proxy.
  struct Proxy {
    std::string host;  // IP address text, no brackets
    int port = 0;
    std::string user, password;  // both empty: no login
  } proxy;

  // Where what the component learns is kept ("store = ..."), parsed.
  struct StoreLocation {
    enum class Kind {
      PerUser,  // SQLite in the user's cache folder (the default)
      Off,
      Sqlite,   // sqlite:PATH, a file in a place of the administrator's choosing
      Redis,    // redis://[:password@]host:port[/db], shared by a fleet
    } kind = Kind::PerUser;
    std::string path;  // Sqlite
    std::string host;  // Redis: an IP address or a host name
    int port = 6379;
    int db = 0;
    std::string password;  // Redis AUTH; never logged
  } store;

  // How long a remembered answer holds, in seconds (after Exim's callout
  // cache: 24 h positive, 2 h negative for addresses; 7 days for domain
  // facts, 3 h for a refusal). Temporary answers are never remembered.
  int remember_valid_s = 86400;     // Valid and Risky verdicts
  int remember_invalid_s = 7200;    // Invalid verdicts
  int remember_domain_s = 604800;   // a domain's catch-all answer and its need of TLS; the cap on DNS TTLs
  int remember_refusal_s = 10800;   // a domain that refused our sender

  // Manners towards mail servers, across every check sharing the store:
  // sessions at once per server address and per domain, and new sessions
  // per minute per server address.
  int sessions_per_host = 2;
  int sessions_per_domain = 4;
  int sessions_per_host_per_minute = 30;

  // The oldest a remembered answer may be to be given, in seconds (0: ask
  // afresh; -1: as long as it is kept). Set per check by
  // IEmailVerifier2::put_MaxAge, never by the file.
  int max_age_s = -1;

  // A second envelope sender, tried once when a server refuses mail_from;
  // "" for none. The one that worked is remembered per domain.
  std::string mail_from_fallback;

  // The domains whose mail servers the check of this host tries to reach
  // on smtp_port (host_check.h): large, stable providers by default.
  std::vector<std::string> host_check_domains = {"gmail.com", "outlook.com", "yahoo.com", "icloud.com", "gmx.net"};
};

// One server of a dns_servers list.
struct DnsServer {
  bool ipv6 = false;
  unsigned char address[16] = {};  // network byte order; IPv4 in the first 4
  int port = 53;
};

// Reads a dns_servers list: comma-separated "IP", "IP:port" or
// "[IPv6]:port", blanks around each allowed. "" or what is wrong with it.
// The settings reader and the resolver both read the list with it, so a
// list the one takes the other takes too.
std::string ParseDnsServers(std::string_view list, std::vector<DnsServer>& servers);

// Whether name is a host name in ASCII: dot-separated labels of 1-63
// letters, digits and hyphens, no hyphen at either end, 253 bytes at most
// (a final dot allowed).
bool IsHostName(std::string_view name);

// Where the settings come from: $VERIFIER_CONFIG when set, otherwise
// default_path. A missing default file means the built-in defaults; a
// missing named file is an error, and so is a VERIFIER_CONFIG set to "".
struct ConfigSource {
  std::string path;
  bool must_exist = false;
  std::string error;  // not "" when the source itself is unusable
};
ConfigSource FindConfig(const std::string& default_path);

// Reads path into settings: UTF-8 text (a byte order mark allowed) or UTF-16
// with a byte order mark. Returns "" on success, otherwise one line naming
// the file, the line number and what is wrong with it. Strict: a key
// unknown, given twice or without a value is an error, as is any value out
// of its range, so a setting is never silently something else.
std::string LoadSettings(const std::string& path, bool must_exist, Settings& settings);

// The settings the component runs with: from $VERIFIER_CONFIG, else from the
// platform's own file (os::DefaultConfigPath: /etc/email-verifier.conf, or
// %ProgramData%\Verify\email-verifier.conf on Windows). "" or why they
// could not be read.
std::string LoadComponentSettings(Settings& settings);

}  // namespace verifier
