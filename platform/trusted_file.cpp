#include "platform/trusted_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace com {
namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string OtherOwner(const struct stat& info) {
  return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
}

// "" when a directory on the way may be trusted, otherwise why not.
std::string UntrustedDirectory(const struct stat& info) {
  if (!TrustedOwner(info.st_uid)) return OtherOwner(info);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
    return "writable by group or others and not sticky";
  return {};
}

// Adds the components of path to left so that the first is taken next.
void Push(const std::string& path, std::vector<std::string>& left) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  left.insert(left.end(), parts.rbegin(), parts.rend());
}

// Walks path from / to the place it names, judging / and every directory
// entered and every link followed; real is that place. "" stands for /.
FileTrust Resolve(const std::string& path, std::string& real, std::string& why) {
  if (path.empty()) return FileTrust::kMissing;
  std::vector<std::string> left;  // components still to walk, the next one last
  if (path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
      why = std::string("cannot be found: the working directory is unknown (") + std::strerror(errno) + ")";
      return FileTrust::kRefused;
    }
    const std::string base = cwd;
    std::free(cwd);
    Push(base + "/" + path, left);
  } else {
    Push(path, left);
  }
  struct stat info;
  if (lstat("/", &info) != 0) {
    why = std::string("cannot be examined: /: ") + std::strerror(errno);
    return FileTrust::kRefused;
  }
  if (auto what = UntrustedDirectory(info); !what.empty()) {
    why = "is under /, which is " + what;
    return FileTrust::kRefused;
  }
  real.clear();
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      real.erase(real.empty() ? 0 : real.rfind('/'));  // its parent, judged on the way here
      continue;
    }
    const std::string next = real + "/" + name;
    if (lstat(next.c_str(), &info) != 0) {
      if (errno == ENOENT) return FileTrust::kMissing;
      why = "cannot be examined: " + next + ": " + std::strerror(errno);
      return FileTrust::kRefused;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!TrustedOwner(info.st_uid)) {
        why = "leads through the link " + next + ", which is " + OtherOwner(info);
        return FileTrust::kRefused;
      }
      if (++links > kMaxLinks) {
        why = "leads through more than " + std::to_string(kMaxLinks) + " links";
        return FileTrust::kRefused;
      }
      char target[PATH_MAX + 1];
      const ssize_t size = readlink(next.c_str(), target, sizeof target);
      if (size < 0 || static_cast<std::size_t>(size) >= sizeof target) {
        why = "cannot be examined: the link " + next + " cannot be read";
        return FileTrust::kRefused;
      }
      if (target[0] == '/') real.clear();
      Push(std::string(target, static_cast<std::size_t>(size)), left);
      continue;
    }
    real = next;
    if (left.empty()) break;
    if (!S_ISDIR(info.st_mode)) return FileTrust::kMissing;  // as open would find it: ENOTDIR
    if (auto what = UntrustedDirectory(info); !what.empty()) {
      why = "is under " + real + ", which is " + what;
      return FileTrust::kRefused;
    }
  }
  if (real.empty()) real = "/";
  return FileTrust::kTrusted;
}

}  // namespace

FileTrust OpenTrustedFile(const std::string& path, int flags, UniqueFd& file, std::string& why) {
  why.clear();
  std::string real;
  if (const FileTrust walked = Resolve(path, real, why); walked != FileTrust::kTrusted) return walked;
  // Without blocking, so that a FIFO or device put there cannot stall us.
  UniqueFd fd(open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return FileTrust::kMissing;
    why = std::string("cannot be opened: ") + std::strerror(errno);
    return FileTrust::kRefused;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return FileTrust::kRefused;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "is not a regular file";
    return FileTrust::kRefused;
  }
  if (!TrustedOwner(info.st_uid)) {
    why = "is " + OtherOwner(info);
    return FileTrust::kRefused;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "is writable by group or others";
    return FileTrust::kRefused;
  }
  file = std::move(fd);
  return FileTrust::kTrusted;
}

}  // namespace com
