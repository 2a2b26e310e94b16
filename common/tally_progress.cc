/*
 * Packs a run's progress into fixed byte records and reads it back. Each encoder clears its bytes,
 * fills in the fields and then adds an FNV-1a sum of what stands before it; the decoders test
 * magic and sum before handing out a field. The step counts only behind a whole start, and
 * ReadTallyRecord passes on just the bytes it got, so an empty or short file reads as having no
 * start.
 */
#include "common/tally_progress.h"

#include <cstring>
#include <fstream>
#include <string>

#include "common/coding.h"
#include "common/io.h"

namespace {

constexpr char kStartMagic[4] = {'U', 'T', 'P', 'R'};
constexpr char kStepMagic[4] = {'U', 'T', 'S', 'T'};
// The three "Checked" sizes serve twice: as the number of bytes summed and as the offset of the
// sum, which sits right behind them.
constexpr size_t kStartChecked = 68;
constexpr size_t kStartMoreChecked = 76;
constexpr uint16_t kCallersKnownFlag = 8;
constexpr size_t kStepChecked = 8;

}  // namespace

void EncodeTallyStart(const TallyStart& start, uint8_t* dst) {
  std::memset(dst, 0, kTallyStartSize);
  std::memcpy(dst, kStartMagic, 4);
  EncodeFixed16(dst + 4, kTallyProgressVersion);
  // Notes with a known user number and nothing else give 1 | 4 = 5.
  EncodeFixed16(dst + 6, static_cast<uint16_t>((start.notes ? 1 : 0) | (start.credit ? 2 : 0) |
                                               (start.user_known ? 4 : 0) |
                                               (start.callers_known ? kCallersKnownFlag : 0)));
  EncodeFixed64(dst + 8, start.log_length);
  EncodeFixed64(dst + 16, start.listing_start);
  EncodeFixed64(dst + 24, start.callers_start);
  EncodeFixed64(dst + 32, start.credit_place);
  EncodeFixed32(dst + 40, start.credit_check);
  EncodeFixed16(dst + 44, static_cast<uint16_t>(start.user_number));
  dst[46] = start.listing_lead;
  dst[47] = start.callers_lead;
  dst[48] = start.listing_cut;
  dst[49] = start.callers_cut;
  std::memcpy(dst + 52, start.boot_id.data(), start.boot_id.size());
  // Comes after all fields below offset 68 are set. The sum at 76 covers this one too, so the two
  // cannot change places.
  EncodeFixed32(dst + kStartChecked, Fnv1a(dst, kStartChecked));
  // Bytes 72-79 stay zero from the memset, and the clear flag bit keeps a reader from using them.
  if (!start.callers_known) return;
  EncodeFixed32(dst + 72, start.callers_check);
  EncodeFixed32(dst + kStartMoreChecked, Fnv1a(dst, kStartMoreChecked));
}

// Needs 4 readable bytes, so callers test the size first.
bool LooksLikeTallyStart(const uint8_t* src) { return std::memcmp(src, kStartMagic, 4) == 0; }

std::optional<TallyStart> DecodeTallyStart(const uint8_t* src, size_t size) {
  // The size is tested first because the checks after it read up to byte 71.
  if (size < kTallyStartCoreSize || !LooksLikeTallyStart(src) ||
      DecodeFixed16(src + 4) != kTallyProgressVersion ||
      DecodeFixed32(src + kStartChecked) != Fnv1a(src, kStartChecked))
    return std::nullopt;
  TallyStart start;
  const uint16_t flags = DecodeFixed16(src + 6);
  start.notes = flags & 1;
  start.credit = flags & 2;
  start.user_known = flags & 4;
  start.log_length = DecodeFixed64(src + 8);
  start.listing_start = DecodeFixed64(src + 16);
  start.callers_start = DecodeFixed64(src + 24);
  start.credit_place = DecodeFixed64(src + 32);
  start.credit_check = DecodeFixed32(src + 40);
  // The cast brings a negative number back: -1 is stored as 0xFFFF.
  start.user_number = static_cast<int16_t>(DecodeFixed16(src + 44));
  start.listing_lead = src[46];
  start.callers_lead = src[47];
  start.listing_cut = src[48];
  start.callers_cut = src[49];
  std::memcpy(start.boot_id.data(), src + 52, start.boot_id.size());
  // Written with the rest in one write: a check that fails means a record
  // of a run that did not keep them.
  start.callers_known = (flags & kCallersKnownFlag) && size >= kTallyStartSize &&
                        DecodeFixed32(src + kStartMoreChecked) == Fnv1a(src, kStartMoreChecked);
  if (start.callers_known) start.callers_check = DecodeFixed32(src + 72);
  return start;
}

void EncodeTallyStep(const TallyStepRecord& step, uint8_t* dst) {
  std::memset(dst, 0, kTallyStepSize);
  std::memcpy(dst, kStepMagic, 4);
  EncodeFixed32(dst + 4, static_cast<uint32_t>(step.step));
  EncodeFixed32(dst + kStepChecked, Fnv1a(dst, kStepChecked));
}

TallyStepRecord DecodeTallyStep(const uint8_t* src) {
  TallyStepRecord step;
  // Held unsigned until it is checked: a 4 under a good sum is still refused, so the cast below
  // yields only named steps.
  const uint32_t value = DecodeFixed32(src + 4);
  if (std::memcmp(src, kStepMagic, 4) != 0 ||
      DecodeFixed32(src + kStepChecked) != Fnv1a(src, kStepChecked) ||
      value > static_cast<uint32_t>(TallyStep::kDone))
    return step;
  step.step = static_cast<TallyStep>(value);
  return step;
}

TallyProgress DecodeTallyProgress(std::string_view file) {
  TallyProgress progress;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  progress.start = DecodeTallyStart(bytes, file.size());
  if (progress.start && file.size() >= kTallyStepOffset + kTallyStepSize)
    progress.step = DecodeTallyStep(bytes + kTallyStepOffset);
  return progress;
}

TallyRecordRead ReadTallyRecord(int fd) {
  // Room for 512 + 12 = 524 bytes, then cut to what was read, so that the unread zeros are not
  // decoded as data.
  std::string bytes(kTallyStepOffset + kTallyStepSize, '\0');
  const IoResult got = ReadAllAt(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got.done);
  TallyRecordRead read;
  read.progress = DecodeTallyProgress(bytes);
  read.other_version = !read.progress.start && bytes.size() >= 4 &&
                       LooksLikeTallyStart(reinterpret_cast<const uint8_t*>(bytes.data()));
  read.error = got.error;
  return read;
}

BootId CurrentBootId() {
  BootId id{};
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string text;
  if (!(in >> text)) return id;
  size_t filled = 0;
  int high = -1;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) continue;
    // A first digit waits in `high` until its partner comes, across a skipped hyphen too: "3f"
    // gives 3 << 4 | 15 = 63.
    if (high < 0) {
      high = digit;
    } else if (filled < id.size()) {
      id[filled++] = static_cast<uint8_t>(high << 4 | digit);
      high = -1;
    }
  }
  return id;
}
