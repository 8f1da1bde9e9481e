// What the component needs from the operating system, in one place: sockets
// and their errors, a wait over sockets, a wake-up another thread can
// trigger, random bytes, where the settings live and process start-up.
// os_posix.cpp and os_windows.cpp implement it; everything else in the
// component is the same source on both.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#ifdef _WIN32
// std::min and std::max, not the macros windows.h would define.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace verifier::os {

#ifdef _WIN32
using Socket = SOCKET;
// Same layout and flags as POSIX's pollfd (POLLIN, POLLOUT, ...).
using PollFd = WSAPOLLFD;
inline const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
using PollFd = pollfd;
inline const Socket kNoSocket = -1;
#endif

// Once, before anything else: starts Winsock; on POSIX makes a peer that
// hangs up unable to kill the process (SIGPIPE). "" or why it failed.
std::string StartProcess();

// The settings file used when VERIFIER_CONFIG is not set.
std::string DefaultConfigPath();

// Why the settings file at DefaultConfigPath() must not be used, or "" when
// it may (or does not exist). Every user's checks read it, and it can send
// them through a proxy of its choosing: a file another user owns or may
// change is not taken. On Windows its folder is one every user can create
// files in; on POSIX the build may place it anywhere, so it is judged as the
// class registry is (platform/trusted_file.h): owned by root or the user
// running the check, writable by no one else, under directories only they
// may change.
std::string SharedSettingsProblem(const std::string& path);

// The per-user store: $XDG_CACHE_HOME/verify/store.sqlite3, else
// ~/.cache/verify/store.sqlite3; %LOCALAPPDATA%\Verify\store.sqlite3 on
// Windows. "" with why set when there is no such folder to use.
std::string DefaultStorePath(std::string& why);

// Why the store file at path (which may not exist yet) must not be used, or
// "": the settings file's rule (SharedSettingsProblem), since a store
// another account can write can feed every check its verdicts. Creates the
// folders of a per-user store that do not exist yet, for the owner alone.
std::string StoreFileProblem(const std::string& path, bool per_user);

// Whether path names a file from the root: "/var/..."; on Windows a drive
// ("C:\...") or a share ("\\server\share").
bool IsAbsolutePath(const std::string& path);

// Closes s; kNoSocket is left alone.
void CloseSocket(Socket s);

// The one owner of a socket: closes it when it goes, so no error path has
// to. Moves, never copies; release() hands the handle on.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(Socket s) : s_(s) {}
  ~UniqueSocket() { CloseSocket(s_); }
  UniqueSocket(UniqueSocket&& other) noexcept : s_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  Socket get() const { return s_; }
  explicit operator bool() const { return s_ != kNoSocket; }
  Socket release() {
    const Socket s = s_;
    s_ = kNoSocket;
    return s;
  }
  void reset(Socket s = kNoSocket) {
    CloseSocket(s_);
    s_ = s;
  }

 private:
  Socket s_ = kNoSocket;
};

// A non-blocking TCP socket not inherited by child processes, or kNoSocket
// with the cause in LastSocketError(). Hand it to a UniqueSocket at once.
Socket OpenStreamSocket(int family);

// Asks for each write to go out at once (TCP_NODELAY); best effort.
void SetNoDelay(Socket s);

// The error of the last failed socket call of this thread.
int LastSocketError();
// The error a non-blocking connect ended with (0: connected).
int PendingConnectError(Socket s);
// A socket error as a phrase that sits inside a sentence ("network is
// unreachable"); for a shortage of descriptors, what to do about it.
std::string SocketErrorText(int error);
// A non-blocking connect that has started and will finish later.
bool ConnectInProgress(int error);
// A non-blocking send or receive with nothing to do yet.
bool WouldBlock(int error);
bool Interrupted(int error);

enum class SocketError { Closed, Refused, TimedOut, NoDescriptors, Other };
SocketError Classify(int error);

// Where the resolver's servers come from when the settings name none.
const char* SystemDnsSource();

// send() and recv(): bytes moved, or -1 with LastSocketError(). A peer that
// hung up makes send fail, never kills the process.
long Send(Socket s, const char* data, std::size_t size);
long Receive(Socket s, char* data, std::size_t size);

// Waits until one of fds is ready or timeout_ms passes (-1: no limit):
// the number ready, 0, or -1 with LastSocketError(). A connect that failed
// shows as POLLOUT|POLLERR, as poll(2) has it.
int Poll(PollFd* fds, std::size_t count, int timeout_ms);

// Something a Poll can wait on that another thread can make readable: a
// pipe on POSIX, a loopback socket pair on Windows (WSAPoll and select take
// sockets only).
class Wakeup {
 public:
  Wakeup();  // throws std::system_error when it cannot be made
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Makes handle() readable, once and for good.
  void Fire();
  Socket handle() const { return read_.get(); }

 private:
  UniqueSocket read_;
  UniqueSocket write_;
};

// Fills buffer from the system's cryptographic generator; false when it
// cannot.
bool RandomBytes(void* buffer, std::size_t size);

}  // namespace verifier::os
