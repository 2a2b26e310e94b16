/*
 * Turns host errno values into DOS error numbers and ends a run with a run-time error line. The
 * text and the stop share one formatter, so both show the same wording; the stop adds its line
 * ending and hands the result to EndRun.
 */
#include "common/dos_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    // Only here does the direction matter: ENOSPC gives 101 even for a read.
    default:  // EIO, and whatever else the disk reports
      return writing ? kDosWriteFault : kDosReadFault;
  }
}

namespace {

// "Runtime error NNN at SSSS:OOOO" into `line`; its length.
size_t FormatRuntimeError(char (&line)[64], int error, StopSite site, StopOperation operation) {
  // The mask keeps the number to three digits and both enums are 16 bits wide, so the line is 30
  // characters and the stop's 3 more fit.
  int n = std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X", error & 0xFF,
                        static_cast<unsigned>(site), static_cast<unsigned>(operation));
  return static_cast<size_t>(n);
}

}  // namespace

std::string RuntimeErrorText(int error, StopSite site, StopOperation operation) {
  char line[64];
  return std::string(line, FormatRuntimeError(line, error, site, operation));
}

void RuntimeErrorStop(int error, StopSite site, StopOperation operation) {
  // Made on the stack: the stop makes no allocation of its own.
  char line[64];
  size_t n = FormatRuntimeError(line, error, site, operation);
  // This overwrites the terminating NUL; the view below carries the length instead.
  std::memcpy(line + n, ".\r\n", 3);
  EndRun(error, std::string_view(line, n + 3));
}
