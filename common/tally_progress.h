// The progress record of a converter run (the file UPTALLY_PROGRESS
// names): where the run's output began and how far it got, so that a later
// run of the same log goes on from there instead of starting again.  Read
// by the converter, and by the board's status to say what became of a
// held log.  Version 1, all integers little-endian:
//
// The start, at offset 0, written once under the run's locks and synced
// before any line of the run is written:
//   offset  0   4  "UTPR"
//   offset  4   2  version, 1
//   offset  6   2  flags: bit 0 notes written (logflag Y), bit 1 credit
//                  asked for (creditflag Y), bit 2 user number known,
//                  bit 3 offsets 72-79 kept
//   offset  8   8  length of the log, in bytes
//   offset 16   8  the listing's length when the run took it, after its
//                  end-of-file mark was cut: where the run's lines begin
//   offset 24   8  the same for CALLERS.TMP (0 without notes)
//   offset 32   8  where the credit goes: UPTALLY.DAT's whole records, in
//                  bytes, when the run took it (it is held until then)
//   offset 40   4  check of UPTALLY.DAT before that place: FNV-1a of the
//                  first 6 bytes (user, Kb, files) of each of its records
//   offset 44   2  the caller's user number (when bit 2 is set)
//   offset 46   1  bytes written before the first line in the listing:
//                  0, or 1 (LF after a lone CR) or 2 (CR LF after a line
//                  cut short)
//   offset 47   1  the same for CALLERS.TMP
//   offset 48   1  bytes the listing's end-of-file mark cut away (at most
//                  128): a power cut that lost the cut may show them again
//   offset 49   1  the same for CALLERS.TMP
//   offset 50   2  zero
//   offset 52  16  the host's boot id when the run started
//   offset 68   4  FNV-1a of bytes 0-67
//   offset 72   4  check of CALLERS.TMP before offset 24's place: FNV-1a
//                  of those bytes, which tells the stopped run's call log
//                  from the next call's
//   offset 76   4  FNV-1a of bytes 0-75
// Bytes 72-79 came later (bit 3): a start without them is still whole,
// and its CALLERS.TMP is taken to be the stopped run's.
//
// The step, at offset 512 (a sector of its own, so that a write of it torn
// by a power cut cannot touch the start), written as the run goes on and
// not synced; none, or one whose check fails, means the run was in its pass:
//   offset  0   4  "UTST"
//   offset  4   4  1 the pass is over and both files closed; 2 the credit
//                  is being written; 3 done: a rerun ends at once
//   offset  8   4  FNV-1a of bytes 0-7
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The start as written; a reader needs its first kTallyStartCoreSize bytes.
constexpr size_t kTallyStartSize = 80;
constexpr size_t kTallyStartCoreSize = 72;
constexpr uint64_t kTallyStepOffset = 512;
constexpr size_t kTallyStepSize = 12;
constexpr uint16_t kTallyProgressVersion = 1;

using BootId = std::array<uint8_t, 16>;

struct TallyStart {
  bool notes = false;
  bool credit = false;
  bool user_known = false;
  uint64_t log_length = 0;
  uint64_t listing_start = 0;
  uint64_t callers_start = 0;
  uint64_t credit_place = 0;
  uint32_t credit_check = 0;
  int16_t user_number = 0;
  uint8_t listing_lead = 0;
  uint8_t callers_lead = 0;
  uint8_t listing_cut = 0;
  uint8_t callers_cut = 0;
  BootId boot_id{};
  // Whether callers_check is kept (bit 3).
  bool callers_known = false;
  uint32_t callers_check = 0;
};

enum class TallyStep : uint32_t {
  kInPass = 0,
  kAfterPass = 1,
  kCrediting = 2,
  kDone = 3,
};

struct TallyStepRecord {
  TallyStep step = TallyStep::kInPass;
};

void EncodeTallyStart(const TallyStart& start, uint8_t* dst);
// Nothing when the `size` bytes are not a whole start of this version.
std::optional<TallyStart> DecodeTallyStart(const uint8_t* src, size_t size);
// Whether a start is there at all (its magic), if of another version.
bool LooksLikeTallyStart(const uint8_t* src);

void EncodeTallyStep(const TallyStepRecord& step, uint8_t* dst);
// kInPass when the bytes are not a whole step.
TallyStepRecord DecodeTallyStep(const uint8_t* src);

// A whole record file's bytes: its start (nothing when it has none, as a
// run stopped before its start was on the disk leaves it) and its step.
struct TallyProgress {
  std::optional<TallyStart> start;
  TallyStepRecord step;
};
TallyProgress DecodeTallyProgress(std::string_view file);

// A record file read through `fd` from its start, as far as it holds a
// start and a step: what it says, whether it begins as a start of another
// version (which no run overwrites), and the errno of a failed read.
struct TallyRecordRead {
  TallyProgress progress;
  bool other_version = false;
  int error = 0;
};
TallyRecordRead ReadTallyRecord(int fd);

// The host's boot id (/proc/sys/kernel/random/boot_id); all zeros when it
// cannot be read.  Two runs under one boot id saw one page cache: nothing
// written by the first can have been lost.
BootId CurrentBootId();
