/* Preloaded into the program by the tests of durable writes: it tells on
   standard error, in the order they happen, every flush and rename the
   program makes ("filecall: fdatasync PATH", "filecall: fsync PATH",
   "filecall: rename FROM -> TO"), between the program's own lines. With
   KVN7TEST_KILL_AFTER_RENAME=SUFFIX the program is killed (SIGKILL) right
   after a rename whose new name ends with SUFFIX, as a crash or a power cut
   would end it there. With KVN7TEST_REWRITE=PATH, KVN7TEST_REWRITE_TEXT=TEXT
   and KVN7TEST_REWRITE_AT=read or fork, TEXT is written over the first bytes
   of PATH, once: when the program reads PATH past its first byte (its check
   is under way), or when it forks (it starts a program). With
   KVN7TEST_DISK_FULL_AFTER=N, writes to files whose name ends in ".part"
   fail with ENOSPC once N bytes have been written to such files, as on a
   full disk. With KVN7TEST_SOCKET_GATE=PATH, the first socket() made once
   PATH exists fails with EMFILE, as when no descriptor is left; the others
   succeed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void tell(const char* what, const char* a, const char* b) {
  char line[3 * PATH_MAX];
  const int n = b ? snprintf(line, sizeof line, "filecall: %s %s -> %s\n", what, a, b)
                  : snprintf(line, sizeof line, "filecall: %s %s\n", what, a);
  if (n > 0) (void)!write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void tell_fd(const char* what, int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  tell(what, path, NULL);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  const int rc = real(fd);
  tell_fd("fdatasync", fd);
  return rc;
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int rc = real(fd);
  tell_fd("fsync", fd);
  return rc;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  const int rc = real(from, to);
  char a[2 * PATH_MAX], b[2 * PATH_MAX];
  snprintf(a, sizeof a, "%s%s%s", from[0] == '/' ? "" : cwd, from[0] == '/' ? "" : "/", from);
  snprintf(b, sizeof b, "%s%s%s", to[0] == '/' ? "" : cwd, to[0] == '/' ? "" : "/", to);
  tell("rename", a, b);
  const char* suffix = getenv("KVN7TEST_KILL_AFTER_RENAME");
  const size_t length = strlen(b), suffixLength = suffix ? strlen(suffix) : 0;
  if (rc == 0 && suffix && *suffix && length >= suffixLength && strcmp(b + length - suffixLength, suffix) == 0)
    raise(SIGKILL);
  return rc;
}

/* Writes KVN7TEST_REWRITE_TEXT over the start of KVN7TEST_REWRITE, once,
   when `moment` is KVN7TEST_REWRITE_AT. */
static void rewrite_at(const char* moment) {
  static int done;
  const char* at = getenv("KVN7TEST_REWRITE_AT");
  const char* path = getenv("KVN7TEST_REWRITE");
  const char* text = getenv("KVN7TEST_REWRITE_TEXT");
  if (done || !at || !path || !text || strcmp(at, moment) != 0) return;
  done = 1;
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!pwrite(fd, text, strlen(text), 0);
  close(fd);
  tell("rewrote", path, NULL);
}

ssize_t pread(int fd, void* into, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  const char* path = getenv("KVN7TEST_REWRITE");
  if (offset > 0 && path) {
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    if (strcmp(name, path) == 0) rewrite_at("read");
  }
  return real(fd, into, count, offset);
}

pid_t fork(void) {
  static pid_t (*real)(void);
  if (!real) real = (pid_t (*)(void))dlsym(RTLD_NEXT, "fork");
  rewrite_at("fork");
  return real();
}

ssize_t pwrite(int fd, const void* from, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  static long long written;
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  const char* limit = getenv("KVN7TEST_DISK_FULL_AFTER");
  if (limit) {
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    const size_t length = strlen(name);
    if (length > 5 && strcmp(name + length - 5, ".part") == 0) {
      if (written + (long long)count > atoll(limit)) {
        errno = ENOSPC;
        return -1;
      }
      written += (long long)count;
    }
  }
  return real(fd, from, count, offset);
}

int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  static int failed;
  if (!real) real = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  const char* gate = getenv("KVN7TEST_SOCKET_GATE");
  if (gate && !failed && access(gate, F_OK) == 0) {
    failed = 1;
    tell("socket failed", gate, NULL);
    errno = EMFILE;
    return -1;
  }
  return real(domain, type, protocol);
}
