#include "bench/tracer.h"

#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/bench_util.h"
#include "tests/support/processes.h"

namespace bench {
namespace {

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? std::string("?") : std::string(buffer, static_cast<size_t>(n));
}

long StatusKib(const std::string& status, const char* key) {
  const size_t at = status.find(std::string("\n") + key + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key) + 2);
}

ExitRecord Snapshot(pid_t pid, pid_t parent) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ExitRecord r;
  r.pid = pid;
  r.parent = parent;
  r.exe = ReadLink(proc + "/exe");
  std::stringstream status;
  status << std::ifstream(proc + "/status").rdbuf();
  r.hwm_kib = StatusKib("\n" + status.str(), "VmHWM");
  r.rss_kib = StatusKib("\n" + status.str(), "VmRSS");
  if (DIR* d = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      r.open_fds.push_back(std::string(e->d_name) + " -> " + ReadLink(proc + "/fd/" + e->d_name));
    }
    closedir(d);
  }
  std::ifstream smaps(proc + "/smaps");
  std::string line, mapping = "[anonymous]";
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, path);
      mapping = path.empty() ? "[anonymous]" : path;
    } else if (line.rfind("Rss:", 0) == 0) {
      r.rss_by_mapping_kib[mapping] += std::atol(line.c_str() + 4);
    }
  }
  return r;
}

struct Proc {
  pid_t parent = 0;
  bool started = false;  // its first stop (SIGSTOP) has been passed
  int root = -1;         // index of the program, for a root
};

}  // namespace

TraceResult TraceAll(const std::vector<std::vector<std::string>>& argvs, const std::map<std::string, std::string>& env,
                     int extra_fd) {
  testing_support::CStrings envp(testing_support::EnvironmentWith(env));

  TraceResult result;
  result.runs.resize(argvs.size());
  std::map<pid_t, Proc> procs;
  std::vector<pollfd> pipes;
  std::vector<int> pipe_run;
  const auto started = Clock::now();
  for (size_t i = 0; i < argvs.size(); ++i) {
    testing_support::CStrings argp(argvs[i]);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      close_range(3, ~0u, 0);
      if (extra_fd >= 0) dup2(STDIN_FILENO, extra_fd);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
      execve(argp.get()[0], argp.get(), envp.get());
      _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    pipes.push_back({out[0], POLLIN, 0});
    pipe_run.push_back(static_cast<int>(i));
    int st;
    if (waitpid(pid, &st, __WALL) != pid || !WIFSTOPPED(st)) Fail("the traced program did not stop");
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    procs[pid] = Proc{0, true, static_cast<int>(i)};
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  }

  auto drain = [&] {
    char buffer[4096];
    for (size_t k = 0; k < pipes.size(); ++k) {
      if (pipes[k].fd < 0) continue;
      for (;;) {
        const ssize_t got = read(pipes[k].fd, buffer, sizeof buffer);
        if (got > 0) {
          result.runs[static_cast<size_t>(pipe_run[k])].out.append(buffer, static_cast<size_t>(got));
          continue;
        }
        if (got == 0) {
          close(pipes[k].fd);
          pipes[k].fd = -1;
        }
        break;
      }
    }
  };

  bool killed = false;
  while (!procs.empty()) {
    drain();
    if (!killed && Clock::now() - started > std::chrono::milliseconds(kRunLimitMs)) {
      // Something hangs: end every process of the traced trees.
      std::fprintf(stderr, "bench: traced programs still running after %d ms; killed\n", kRunLimitMs);
      for (const auto& [pid, proc] : procs) kill(pid, SIGKILL);
      killed = true;
    }
    int st;
    const pid_t pid = waitpid(-1, &st, __WALL | WNOHANG);
    if (pid == 0) {
      poll(pipes.data(), pipes.size(), 1);
      continue;
    }
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      const auto it = procs.find(pid);
      if (it != procs.end()) {
        if (it->second.root >= 0)
          result.runs[static_cast<size_t>(it->second.root)].exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        procs.erase(it);
      }
      continue;
    }
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    const int event = st >> 16;
    Proc& p = procs[pid];  // a new child may stop before its parent's event
    int deliver = 0;
    if (event == PTRACE_EVENT_EXIT) {
      result.exits.push_back(Snapshot(pid, p.parent));
    } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
      procs[static_cast<pid_t>(child)].parent = pid;
    } else if (event == PTRACE_EVENT_EXEC) {
    } else if (sig == SIGSTOP && !p.started) {
      p.started = true;
    } else if (sig != SIGTRAP) {
      deliver = sig;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  drain();
  for (pollfd& p : pipes)
    if (p.fd >= 0) close(p.fd);
  result.wall_ms = Millis(Clock::now() - started);
  return result;
}

}  // namespace bench
