/*
 * Builds user files and works out what they should hold after crediting. TestUser values become
 * 315-byte records through WithUser. CreditedTotals computes the expected totals from the inputs
 * alone, and WithTotals puts them into a copy of the original file for a byte-by-byte comparison.
 * TotalsOf and TotalsOfAll read totals back out of a file's bytes.
 */
#include "board_files/user_records.h"

namespace board_files {

namespace {

void Put32(std::string& bytes, size_t offset, int32_t value) {
  std::string le = Int32Bytes(value);
  bytes.replace(offset, 4, le);
}

int32_t Get32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  // Starts at the highest byte; the uint8_t cast stops bytes of 0x80 and up from sign-extending
  // over the others.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return static_cast<int32_t>(v);
}

// Adds as unsigned because signed overflow is undefined: 2147483647 + 1 gives -2147483648.
int32_t Wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// `bytes` with the name, its length byte and the two totals of `user`.
std::string WithUser(std::string bytes, const TestUser& user, int length_byte) {
  // Bytes 1-115 are all the room there is before the files total at 116.
  std::string name = user.name.substr(0, 115);
  // A negative `length_byte` means the real length of the cut name.
  bytes[0] = static_cast<char>(length_byte >= 0 ? length_byte : static_cast<int>(name.size()));
  bytes.replace(1, name.size(), name);
  Put32(bytes, kUserFilesOffset, user.files);
  Put32(bytes, kUserKbOffset, user.kb);
  return bytes;
}

}  // namespace

std::string UserRecordBytes(const TestUser& user, uint8_t seed, int length_byte) {
  std::string bytes(kUserBytes, '\0');
  // Seed 0 starts 1, 8, 15 and seed 1 starts 32, 39, 46, so a byte moved between records shows.
  // Values wrap at 256.
  for (size_t i = 0; i < kUserBytes; ++i) bytes[i] = static_cast<char>(seed * 31 + i * 7 + 1);
  return WithUser(bytes, user, length_byte);
}

std::string PlainUserRecordBytes(const TestUser& user) {
  return WithUser(std::string(kUserBytes, '\0'), user, -1);
}

std::string UsersFileOf(const std::vector<TestUser>& users) {
  std::string file;
  for (size_t i = 0; i < users.size(); ++i)
    file += UserRecordBytes(users[i], static_cast<uint8_t>(i));
  return file;
}

std::vector<TestUser> NumberedUsers(int count) {
  std::vector<TestUser> users;
  for (int i = 0; i < count; ++i) users.push_back({"User " + std::to_string(i), i, i * 10});
  return users;
}

std::string CreditFileOf(const std::vector<Credit>& credits, const std::string& tail) {
  std::string file;
  for (const Credit& c : credits) file += CreditBytes(c.user, c.kb, c.files, c.reserved);
  return file + tail;
}

Totals TotalsOf(const std::string& users_file, size_t record) {
  // Record 2 has its files total at 2 * 315 + 116 = 746.
  return {Get32(users_file, record * kUserBytes + kUserFilesOffset),
          Get32(users_file, record * kUserBytes + kUserKbOffset)};
}

std::vector<Totals> CreditedTotals(const std::vector<TestUser>& users,
                                   const std::vector<Credit>& credits) {
  std::vector<Totals> totals;
  for (const TestUser& u : users) totals.push_back({u.files, u.kb});
  for (const Credit& c : credits) {
    // A negative user number becomes a huge index, so at() throws for it just as for one past the
    // last user.
    Totals& t = totals.at(static_cast<size_t>(c.user));
    t.files = Wrap(t.files, c.files);
    t.kb = Wrap(t.kb, c.kb);
  }
  return totals;
}

std::vector<Totals> TotalsOfAll(const std::string& users_file) {
  std::vector<Totals> totals;
  // The division drops a partial record at the end.
  for (size_t i = 0; i < users_file.size() / kUserBytes; ++i)
    totals.push_back(TotalsOf(users_file, i));
  return totals;
}

std::string WithTotals(const std::string& original, const std::vector<Totals>& totals) {
  std::string bytes = original;
  // `original` must hold at least as many records as `totals`; records beyond those stay
  // unchanged.
  for (size_t i = 0; i < totals.size(); ++i) {
    Put32(bytes, i * kUserBytes + kUserFilesOffset, totals[i].files);
    Put32(bytes, i * kUserBytes + kUserKbOffset, totals[i].kb);
  }
  return bytes;
}

}  // namespace board_files
