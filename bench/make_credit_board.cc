// Writes the updater's benchmark board under DIR/SF/WORK: SFUSERS.DAT with
// USERS records and UPTALLY.DAT with CREDITS credits spread over them.
//
//   make_credit_board DIR USERS CREDITS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/coding.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_credit_board DIR USERS CREDITS\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::path(argv[1]) / "SF" / "WORK";
  const long users = std::atol(argv[2]);
  const long credits = std::atol(argv[3]);
  if (users < 1 || users > 32768 || credits < 0) return 2;
  std::filesystem::create_directories(work);

  std::ofstream user_file(work / "SFUSERS.DAT", std::ios::binary | std::ios::trunc);
  for (long i = 0; i < users; ++i) {
    std::string record(315, '\0');
    std::string name = "Bench User " + std::to_string(i);
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    EncodeFixed32(bytes + 116, static_cast<uint32_t>(i));
    EncodeFixed32(bytes + 124, static_cast<uint32_t>(i * 100));
    user_file.write(record.data(), static_cast<std::streamsize>(record.size()));
  }

  std::ofstream credit_file(work / "UPTALLY.DAT", std::ios::binary | std::ios::trunc);
  for (long i = 0; i < credits; ++i) {
    uint8_t record[10] = {};
    EncodeFixed16(record, static_cast<uint16_t>((i * 7919) % users));
    EncodeFixed16(record + 2, static_cast<uint16_t>(1 + i % 3000));
    EncodeFixed16(record + 4, static_cast<uint16_t>(1 + i % 7));
    credit_file.write(reinterpret_cast<const char*>(record), sizeof record);
  }
  return user_file.good() && credit_file.good() ? 0 : 1;
}
