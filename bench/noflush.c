/* Preloaded by bench/durable.py into the runs "without flushing": the
   program's flushes and write-back hints do nothing, so that the same
   program measures what flushing costs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fdatasync(int fd) { (void)fd; return 0; }
int fsync(int fd) { (void)fd; return 0; }
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  (void)fd; (void)offset; (void)count; (void)flags;
  return 0;
}
