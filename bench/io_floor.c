/* The least I/O a converter run needs on its files: one 256-byte read per
 * log record, and the listing and call-log text written in 128-byte
 * blocks, LISTING_BYTES and CALLERS_BYTES per record, each file synced
 * before it closes (as a run must before it reports success).  A baseline
 * for the converter's CPU time.
 *
 *   io_floor LOG LISTING CALLERS LISTING_BYTES CALLERS_BYTES
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Out {
  int fd;
  char block[128];
  size_t used;
};

static void Put(struct Out* out, const char* bytes, size_t size) {
  while (size > 0) {
    size_t take = sizeof out->block - out->used;
    if (take > size) take = size;
    memcpy(out->block + out->used, bytes, take);
    out->used += take;
    bytes += take;
    size -= take;
    if (out->used == sizeof out->block) {
      if (write(out->fd, out->block, out->used) != (ssize_t)out->used) exit(1);
      out->used = 0;
    }
  }
}

static void Finish(struct Out* out) {
  if (out->used && write(out->fd, out->block, out->used) != (ssize_t)out->used) exit(1);
  if (fdatasync(out->fd) != 0) exit(1);
  close(out->fd);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: io_floor LOG LISTING CALLERS LISTING_BYTES CALLERS_BYTES\n");
    return 2;
  }
  size_t listing_bytes = (size_t)atol(argv[4]), callers_bytes = (size_t)atol(argv[5]);
  int log = open(argv[1], O_RDWR);
  struct Out listing = {open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0666), {0}, 0};
  struct Out callers = {open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0666), {0}, 0};
  if (log < 0 || listing.fd < 0 || callers.fd < 0) return 1;
  unsigned char record[256];
  char text[512];
  memset(text, ' ', sizeof text);
  while (read(log, record, sizeof record) == (ssize_t)sizeof record) {
    memcpy(text, record + 89, 45); /* the bytes come from the record */
    Put(&callers, text, callers_bytes);
    Put(&listing, text, listing_bytes);
  }
  close(log);
  Finish(&listing);
  Finish(&callers);
  return 0;
}
