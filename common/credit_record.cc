/*
 * Converts credits between struct and file bytes one field at a time, so the host's byte order and
 * struct padding do not matter.
 */
#include "common/credit_record.h"

#include "common/coding.h"

// `dst` needs room for 10 bytes; Reserved is copied unchanged, so the updater's marks are kept.
void EncodeCreditRecord(const CreditRecord& record, uint8_t* dst) {
  EncodeFixed16(dst + 0, static_cast<uint16_t>(record.UserNumber));
  EncodeFixed16(dst + 2, static_cast<uint16_t>(record.UploadKb));
  EncodeFixed16(dst + 4, static_cast<uint16_t>(record.UploadFiles));
  for (size_t i = 0; i < record.Reserved.size(); ++i)
    dst[kCreditReservedOffset + i] = record.Reserved[i];
}

CreditRecord DecodeCreditRecord(const uint8_t* src) {
  CreditRecord record;
  record.UserNumber = static_cast<int16_t>(DecodeFixed16(src + 0));
  record.UploadKb = static_cast<int16_t>(DecodeFixed16(src + 2));
  record.UploadFiles = static_cast<int16_t>(DecodeFixed16(src + 4));
  for (size_t i = 0; i < record.Reserved.size(); ++i)
    record.Reserved[i] = src[kCreditReservedOffset + i];
  return record;
}
