// The Windows side of os.h: Winsock, select, BCryptGenRandom, %ProgramData%,
// %LOCALAPPDATA%.
#include "component/os/os.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace verifier::os {
namespace {

std::string Narrow(const wchar_t* text, UINT code_page) {
  const int size = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// flags MB_ERR_INVALID_CHARS: "" for text that is not in the code page,
// where it would otherwise hold replacement characters.
std::wstring Widen(const std::string& text, UINT code_page, DWORD flags = 0) {
  const int size = MultiByteToWideChar(code_page, flags, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, flags, text.c_str(), -1, &out[0], size);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// The system's English text for an error code, lower-cased first letter,
// without its closing full stop; "" when it has none.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n && text ? Narrow(text, CP_UTF8) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z')
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return message;
}

// "80070002".
std::string HexCode(HRESULT code) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(code));
  return text;
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The accounts whose files every user may trust: administrators, the
// system, the installer service, and the user this process runs for.
class TrustedAccounts {
 public:
  TrustedAccounts() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      user_.resize(size);
      if (size == 0 || !GetTokenInformation(token, TokenUser, user_.data(), size, &size)) user_.clear();
      CloseHandle(token);
    }
    PSID installer = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer))
      installer_.reset(installer);
  }

  bool Trusts(PSID sid) const {
    if (!sid || !IsValidSid(sid)) return false;
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    if (installer_ && EqualSid(sid, installer_.get())) return true;
    return !user_.empty() && EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid);
  }

 private:
  std::vector<unsigned char> user_;
  std::unique_ptr<void, LocalFreer> installer_;
};

// "DOMAIN\name" of an account, or its SID as text.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return (*domain ? Narrow(domain, CP_UTF8) + "\\" : std::string()) + Narrow(name, CP_UTF8);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out = Narrow(text, CP_UTF8);
  LocalFree(text);
  return out;
}

// Who a file or folder every check trusts may belong to and be changed by,
// as the messages name them.
struct Trust {
  const char* owner;     // "belongs to X, not to <owner>"
  const char* changers;  // "may be changed by X, not only by <changers>"
};
constexpr Trust kSharedTrust{"an administrator", "administrators"};
constexpr Trust kStoreTrust{"this user or an administrator", "this user and administrators"};

// Why the file or folder at path must not be trusted, or "" when it may or
// does not exist: its owner or an account its access list lets change it
// is not one of TrustedAccounts. what names it in the message ("the
// settings file C:\..."). In a folder, creating or deleting files in it
// counts as changing it: whoever may do that can put files beside the one
// that is read.
std::string ChangeProblem(const std::wstring& path, const std::string& what, const Trust& trust, bool folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &dacl, nullptr, &descriptor);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  if (error != ERROR_SUCCESS)
    return "cannot tell who may change " + what + ": " + SystemText(error) + " (error " + std::to_string(error) + ")";
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  const TrustedAccounts trusted;
  if (!trusted.Trusts(owner)) return what + " belongs to " + AccountName(owner) + ", not to " + trust.owner;
  if (!dacl) return what + " has no access list, so every user may change it";
  ACCESS_MASK changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  if (folder) changes |= FILE_DELETE_CHILD;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return what + " has an access list that cannot be read";
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
      continue;
    // Every kind of allowing entry starts with its mask.
    const ACCESS_MASK mask = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->Mask;
    if (!(mask & changes)) continue;
    // The plain and callback kinds name their account right after the
    // mask; the others (object entries) do not belong on a file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      return what + " has an access list with an unexpected kind of entry that may change it";
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    if (!trusted.Trusts(sid))
      return what + " may be changed by " + AccountName(sid) + ", not only by " + trust.changers;
  }
  return {};
}

// Creates folder unless it exists, with the access list it inherits from
// its parent; "" or why it cannot be had.
std::string MakeFolder(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  const std::string name = Narrow(folder.c_str(), CP_UTF8);
  if (error == ERROR_ALREADY_EXISTS) return name + " exists and is not a folder";
  return "cannot create the folder " + name + ": " + SystemText(error) + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::string SharedSettingsProblem(const std::string& path) {
  return ChangeProblem(Widen(path, CP_ACP), "the settings file " + path, kSharedTrust, false);
}

// The store's paths are UTF-8, as SQLite takes them, and wide for the
// system: a user's folder may have any name.
std::string DefaultStorePath(std::string& why) {
  why.clear();
  PWSTR local = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(local, &CoTaskMemFree);
  if (FAILED(result) || !local) {
    why = "the user's local application data folder is unknown: " + SystemText(static_cast<DWORD>(result)) +
          " (HRESULT " + HexCode(result) + ")";
    return {};
  }
  const std::wstring folder = std::wstring(local) + L"\\Verify";
  why = MakeFolder(folder);
  if (!why.empty()) return {};
  return Narrow((folder + L"\\store.sqlite3").c_str(), CP_UTF8);
}

std::string StoreFileProblem(const std::string& path, bool per_user) {
  const std::wstring file = Widen(path, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (file.empty()) return "the store path " + path + " is not UTF-8 text";
  // A drive's root keeps its backslash: "C:" alone is the drive's current folder.
  std::size_t cut = file.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return "the store path " + path + " names no folder";
  if (cut == 2 && file[1] == L':') ++cut;
  const std::wstring folder = file.substr(0, cut);
  if (per_user) {
    if (std::string why = MakeFolder(folder); !why.empty()) return why;
  }
  const std::string folder_name = "the store folder " + Narrow(folder.c_str(), CP_UTF8);
  if (std::string problem = ChangeProblem(folder, folder_name, kStoreTrust, true); !problem.empty()) return problem;
  // SQLite keeps the changes not yet in the file beside it, and reads them
  // as its own.
  for (const wchar_t* suffix : {L"", L"-wal", L"-shm", L"-journal"}) {
    const std::string name = "the store file " + path + Narrow(suffix, CP_UTF8);
    if (std::string problem = ChangeProblem(file + suffix, name, kStoreTrust, false); !problem.empty()) return problem;
  }
  return {};
}

std::string StartProcess() {
  WSADATA data;
  const int error = WSAStartup(MAKEWORD(2, 2), &data);
  return error == 0 ? std::string() : "Winsock cannot start: " + SocketErrorText(error);
}

std::string DefaultConfigPath() {
  // The folder for settings every user of the machine shares; the file is
  // opened by a narrow name, so it is given in the ANSI code page.
  PWSTR folder = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) path = Narrow(folder, CP_ACP);
  CoTaskMemFree(folder);
  if (path.empty()) path = "C:\\ProgramData";
  return path + "\\Verify\\email-verifier.conf";
}

Socket OpenStreamSocket(int family) {
  UniqueSocket s(WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) return INVALID_SOCKET;
  u_long on = 1;
  if (ioctlsocket(s.get(), FIONBIO, &on) != 0) {
    // Closing must not overwrite the cause the caller reads.
    const int error = WSAGetLastError();
    s.reset();
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return s.release();
}

bool IsAbsolutePath(const std::string& path) {
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  const bool share = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  return drive || share;
}

void CloseSocket(Socket s) {
  if (s != INVALID_SOCKET) closesocket(s);
}

int LastSocketError() { return WSAGetLastError(); }

int PendingConnectError(Socket s) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return WSAGetLastError();
  return error;
}

void SetNoDelay(Socket s) {
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

std::string SocketErrorText(int error) {
  if (error == WSAEMFILE || error == WSAENOBUFS)
    return "the checker has no sockets left (" + std::string(error == WSAEMFILE ? "WSAEMFILE" : "WSAENOBUFS") + ")";
  const std::string message = SystemText(static_cast<DWORD>(error));
  if (message.empty()) return "socket error " + std::to_string(error);
  return message + " (WSA " + std::to_string(error) + ")";
}

bool ConnectInProgress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool Interrupted(int error) { return error == WSAEINTR; }

SocketError Classify(int error) {
  switch (error) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN: return SocketError::Closed;
    case WSAECONNREFUSED: return SocketError::Refused;
    case WSAETIMEDOUT: return SocketError::TimedOut;
    case WSAEMFILE:
    case WSAENOBUFS: return SocketError::NoDescriptors;
  }
  return SocketError::Other;
}

const char* SystemDnsSource() { return "the network settings"; }

long Send(Socket s, const char* data, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  return send(s, data, chunk, 0);
}

long Receive(Socket s, char* data, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  return recv(s, data, chunk, 0);
}

int Poll(PollFd* fds, std::size_t count, int timeout_ms) {
  // select, not WSAPoll: WSAPoll on many Windows versions never reports a
  // refused connect, which would leave such a wait to its deadline. A
  // failed connect shows in the exception set.
  if (count > FD_SETSIZE) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd == INVALID_SOCKET) continue;
    if (fds[i].events & POLLIN) FD_SET(fds[i].fd, &readable);
    if (fds[i].events & POLLOUT) FD_SET(fds[i].fd, &writable);
    FD_SET(fds[i].fd, &failed);
    any = true;
  }
  if (!any) {
    // select with no sockets is an error on Winsock; this is a plain sleep.
    if (timeout_ms > 0) Sleep(static_cast<DWORD>(timeout_ms));
    return 0;
  }
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = select(0, &readable, &writable, &failed, timeout_ms < 0 ? nullptr : &limit);
  if (n <= 0) return n;
  int ready = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].fd == INVALID_SOCKET) continue;
    if (FD_ISSET(fds[i].fd, &readable)) fds[i].revents |= POLLIN;
    if (FD_ISSET(fds[i].fd, &writable)) fds[i].revents |= POLLOUT;
    if (FD_ISSET(fds[i].fd, &failed)) fds[i].revents |= POLLERR | (fds[i].events & POLLOUT);
    if (fds[i].revents) ++ready;
  }
  return ready;
}

Wakeup::Wakeup() {
  // A connected pair of loopback sockets: the read end sits in the poll set.
  const UniqueSocket listener(OpenStreamSocket(AF_INET));
  if (!listener) throw std::system_error(WSAGetLastError(), std::system_category(), "socket for the cancel signal");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  u_long blocking = 0;
  int error = 0;
  if (ioctlsocket(listener.get(), FIONBIO, &blocking) != 0 ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 1) != 0 || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = WSAGetLastError();
  }
  if (!error) {
    write_.reset(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!write_ || connect(write_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      error = WSAGetLastError();
  }
  if (!error) {
    // Another local program could connect first: take only our own end.
    sockaddr_in ours{}, peer{};
    int ours_size = sizeof ours, peer_size = sizeof peer;
    read_.reset(accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size));
    if (!read_ || getsockname(write_.get(), reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0)
      error = WSAGetLastError();
    else if (peer.sin_port != ours.sin_port || peer.sin_addr.s_addr != ours.sin_addr.s_addr)
      error = WSAECONNREFUSED;
  }
  // On failure the members close what was opened as the exception leaves
  // the constructor; the listener closes with this scope either way.
  if (error) throw std::system_error(error, std::system_category(), "socket pair for the cancel signal");
  // One byte is all that is ever sent; it must never hold up Fire.
  u_long on = 1;
  ioctlsocket(write_.get(), FIONBIO, &on);
  ioctlsocket(read_.get(), FIONBIO, &on);
  BOOL no_delay = TRUE;
  setsockopt(write_.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
}

Wakeup::~Wakeup() = default;

void Wakeup::Fire() {
  const char byte = 1;
  send(write_.get(), &byte, 1, 0);
}

bool RandomBytes(void* buffer, std::size_t size) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace verifier::os
