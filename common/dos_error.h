// DOS error numbers, and the run-time error stop that ends a run when a
// file operation fails that the program does not test for itself.
#pragma once

#include <cstdint>
#include <string>

// DOS error numbers the programs report.
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosReadPastEnd = 100;
constexpr int kDosDiskWriteError = 101;
constexpr int kDosFileNotOpen = 103;
constexpr int kDosWriteProtected = 150;
constexpr int kDosDriveNotReady = 152;
constexpr int kDosWriteFault = 160;
constexpr int kDosReadFault = 161;

// The DOS error number for a failed host call; `writing` picks the write
// fault over the read fault for EIO.
int DosErrorFromErrno(int err, bool writing);

// Where a stop happened, shown as SSSS:OOOO: the file (segment) and the
// operation on it (offset).  The numbers are listed in the README.
enum class StopSite : uint16_t {
  kLogFile = 1,
  kListingFile = 2,
  kCallersFile = 3,
  kWhosOnFile = 4,
  kCreditFile = 5,
  kUsersFile = 6,
};
enum class StopOperation : uint16_t {
  kOpen = 1,
  kCreate = 2,
  kSeek = 3,
  kRead = 4,
  kWrite = 5,
  kClose = 6,
  kSize = 7,
};

// What a failed write does: end the run with the run-time error stop, or
// pass over it (for writes made while a run is already ending).
enum class OnWriteFailure { kStop, kPassOver };

// "Runtime error NNN at SSSS:OOOO", as the stop below says it.
std::string RuntimeErrorText(int error, StopSite site, StopOperation operation);

// Writes "Runtime error NNN at SSSS:OOOO." and CR LF to standard output and
// ends the run with exit code `error`.  The screen keeps what it shows.
[[noreturn]] void RuntimeErrorStop(int error, StopSite site, StopOperation operation);
