/* The floor of a client run: the least any two-process check must do.
 * It starts a child (this program again, with "-child") on a socket pair
 * the way the client starts its server (posix_spawn, the connection on
 * descriptor 3, standard input and output on /dev/null), makes one round
 * trip, pauses 100 ms as the client does before its first poll, makes one
 * more round trip, closes the connection and reaps the child, which ends
 * when it reads the end of the connection. Plain C, dynamically linked to
 * libc alone, as small as such a program gets.
 *
 * usage: bench_start_floor          prints nothing, exit status 0 when done
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int Child(void) {
  char byte;
  for (;;) {
    const ssize_t n = read(3, &byte, 1);
    if (n == 0) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || write(3, &byte, 1) != 1) return 1;
  }
}

static int RoundTrip(int fd) {
  char byte = 'x';
  if (write(fd, &byte, 1) != 1) return -1;
  ssize_t n;
  do n = read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-child") == 0) return Child();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    perror("bench_start_floor: socketpair");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  char* child_argv[] = {argv[0], (char*)"-child", NULL};
  pid_t pid;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, NULL, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (rc != 0) {
    fprintf(stderr, "bench_start_floor: posix_spawn: %s\n", strerror(rc));
    return 1;
  }
  const struct timespec pause = {0, 100 * 1000 * 1000};
  int failed = RoundTrip(pair[0]) != 0;
  nanosleep(&pause, NULL);
  failed = failed || RoundTrip(pair[0]) != 0;
  close(pair[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_start_floor: the child did not answer\n");
    return 1;
  }
  return 0;
}
