/*
 * Reduces host errno values to DOS error numbers, several to one, and builds the fixed-form line
 * that EndRun gets along with the number.
 */
#include "common/dos_error.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/run_end.h"

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return kDosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskWriteError;
    case EROFS:
      return kDosWriteProtected;
    case ENXIO:
    case ENODEV:
      return kDosDriveNotReady;
    case EBADF:
      return kDosFileNotOpen;
    // `writing` counts only here: EIO gives 160 when it is true and 161 when it is false.
    default:  // EIO, and whatever else the disk reports
      return writing ? kDosWriteFault : kDosReadFault;
  }
}

void RuntimeErrorStop(int error, StopSite site, StopOperation operation) {
  char line[64];
  // The text is 33 characters long, so `n` fits in `line`: the mask leaves at most three digits
  // and each 16-bit enum prints as four hex digits.
  int n = std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", error & 0xFF,
                        static_cast<unsigned>(site), static_cast<unsigned>(operation));
  EndRun(error, std::string_view(line, static_cast<size_t>(n)));
}
