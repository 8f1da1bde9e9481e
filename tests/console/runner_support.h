// What both client runners (POSIX and Wine) need around a child process.
#pragma once

#include <spawn.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace runner {

// Strings in the NULL-terminated char* array form exec takes.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> strings);
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// This process's environment with overrides put in, as "NAME=value".
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides);

// The child's standard output (and, on a terminal, its input too): read
// from out[0], the child gets out[1]; with input and no terminal, in[1] is
// written and the child gets in[0]. Every descriptor is close-on-exec.
struct ChildStreams {
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
};
ChildStreams OpenChildStreams(bool terminal, bool input);

}  // namespace runner

struct ClientRun;

namespace runner {

// Gives the child its standard input and output as run asks, from streams.
void AddClientStreams(posix_spawn_file_actions_t* actions, const ClientRun& run, const ChildStreams& streams);

// What ReadOutput found.
enum class Output { Read, Ended, TimedOut };

// Waits for the child's output on fd until limit and appends what one read
// gives to out: Read; Ended at the end of the output (a terminal reports an
// error once the child has closed it); TimedOut when limit came first.
Output ReadOutput(int fd, std::chrono::steady_clock::time_point limit, std::string& out);

// Writes text to fd from another thread, then closes fd: the child may not
// read it all, and must not block the reader of its output. SIGPIPE is
// ignored from then on in this process.
std::thread FeedInput(int fd, std::string text);

}  // namespace runner
