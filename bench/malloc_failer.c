/* A malloc that fails once, on purpose, for bench/malloc_sweep.sh.
 *
 * Preloaded (LD_PRELOAD) into a dynamically linked program, it counts the
 * allocations (malloc, calloc, realloc, the aligned ones) of the process
 * named by MALLOC_FAIL_PROGRAM (its short name; other processes that inherit
 * the preload are left alone) and makes the one numbered MALLOC_FAIL_AT
 * (from 1) fail as a real shortage would: NULL with errno ENOMEM, or
 * ENOMEM from posix_memalign. Every other allocation goes to the C library.
 * MALLOC_FAIL_AT=0 fails none, to count them.
 *
 * To MALLOC_FAIL_REPORT it appends one line when the process ends: "exit N"
 * (N allocations counted) from exit or a return from main, "signal S N" when
 * it dies of SIGSEGV, SIGBUS, SIGABRT, SIGILL or SIGFPE. A process that
 * ends by _exit or another signal writes nothing.
 *
 * Build: cc -O2 -shared -fPIC -o malloc_failer.so malloc_failer.c
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static long fail_at = -1; /* -1: not this process */
static long counted;

/* Whether this allocation is the one to fail; counts it. */
static int Fails(void) {
  if (fail_at < 0) return 0;
  const long n = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
  return n == fail_at;
}

static void Report(const char* what) {
  const char* path = getenv("MALLOC_FAIL_REPORT");
  if (!path || fail_at < 0) return;
  char line[96];
  const int size =
      snprintf(line, sizeof line, "%s %ld\n", what, __atomic_load_n(&counted, __ATOMIC_RELAXED));
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)size) < 0) { /* nothing more to do */ }
  close(fd);
}

static void OnFatal(int signal) {
  char what[32];
  snprintf(what, sizeof what, "signal %d", signal);
  Report(what);
  struct sigaction dflt;
  memset(&dflt, 0, sizeof dflt);
  dflt.sa_handler = SIG_DFL;
  sigaction(signal, &dflt, NULL);
  raise(signal);
}

__attribute__((constructor)) static void Start(void) {
  const char* program = getenv("MALLOC_FAIL_PROGRAM");
  const char* at = getenv("MALLOC_FAIL_AT");
  if (!program || !at || strcmp(program, program_invocation_short_name) != 0) return;
  struct sigaction fatal;
  memset(&fatal, 0, sizeof fatal);
  fatal.sa_handler = OnFatal;
  const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaction(signals[i], &fatal, NULL);
  fail_at = strtol(at, NULL, 10);
}

__attribute__((destructor)) static void Stop(void) { Report("exit"); }

void* malloc(size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (Fails()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
