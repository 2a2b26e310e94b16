/* The least I/O an updater run needs on its files: per credit a 10-byte
 * read of the credit, a 315-byte read and write of its user's record under
 * a lock on those 315 bytes (taken and released, as a board that locks
 * user records needs), and a 10-byte write of the credit's mark.  A
 * baseline for the updater's CPU time.
 *
 *   credit_io_floor SFUSERS.DAT UPTALLY.DAT
 */
#define _GNU_SOURCE /* F_OFD_SETLK */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: credit_io_floor SFUSERS.DAT UPTALLY.DAT\n");
    return 2;
  }
  int users = open(argv[1], O_RDWR);
  int credits = open(argv[2], O_RDWR);
  struct stat st;
  if (users < 0 || credits < 0 || fstat(credits, &st) != 0) {
    perror("credit_io_floor");
    return 1;
  }
  off_t count = st.st_size / 10;
  for (off_t i = 0; i < count; ++i) {
    unsigned char credit[10], user[315];
    if (pread(credits, credit, 10, i * 10) != 10) return 1;
    off_t at = (off_t)(credit[0] | (credit[1] << 8)) * 315;
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = at, .l_len = 315};
    if (fcntl(users, F_OFD_SETLK, &lock) != 0) return 1;
    if (pread(users, user, 315, at) != 315) return 1;
    user[124] = (unsigned char)(user[124] + credit[2]);
    user[116] = (unsigned char)(user[116] + credit[4]);
    if (pwrite(users, user, 315, at) != 315) return 1;
    lock.l_type = F_UNLCK;
    if (fcntl(users, F_OFD_SETLK, &lock) != 0) return 1;
    memcpy(credit + 6, "UCOK", 4);
    if (pwrite(credits, credit, 10, i * 10) != 10) return 1;
  }
  return close(users) == 0 && close(credits) == 0 ? 0 : 1;
}
