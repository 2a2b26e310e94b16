// Writes the updater's benchmark board under DIR/SF/WORK: SFUSERS.DAT with
// USERS records and UPTALLY.DAT with CREDITS credits spread over them.
//
//   make_credit_board DIR USERS CREDITS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"

// Generates both files from the loop counter alone, so the same arguments give the same bytes and
// runs can be compared. Old contents are truncated, and user i becomes record i, the number by
// which the credits refer to it.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_credit_board DIR USERS CREDITS\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::path(argv[1]) / "SF" / "WORK";
  const long users = std::atol(argv[2]);
  const long credits = std::atol(argv[3]);
  // Credits hold the user number as an int16, so the highest record may be 32767, which is 32768
  // users.
  if (users < 1 || users > 32768 || credits < 0) return 2;
  std::filesystem::create_directories(work);

  std::ofstream user_file(work / "SFUSERS.DAT", std::ios::binary | std::ios::trunc);
  for (long i = 0; i < users; ++i) {
    std::string record =
        board_files::PlainUserRecordBytes({"Bench User " + std::to_string(i),
                                           static_cast<int32_t>(i), static_cast<int32_t>(i * 100)});
    user_file.write(record.data(), static_cast<std::streamsize>(record.size()));
  }

  std::ofstream credit_file(work / "UPTALLY.DAT", std::ios::binary | std::ios::trunc);
  for (long i = 0; i < credits; ++i) {
    // Stepping by the prime 7919 scatters neighbouring credits: with 1000 users, credits 0, 1 and
    // 2 go to records 0, 919 and 838. Kilobytes cycle through 1-3000 and files through 1-7.
    std::string record = board_files::CreditBytes(static_cast<int16_t>((i * 7919) % users),
                                                  static_cast<int16_t>(1 + i % 3000),
                                                  static_cast<int16_t>(1 + i % 7));
    credit_file.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  return user_file.good() && credit_file.good() ? 0 : 1;
}
