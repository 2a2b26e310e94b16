// Writes the benchmark's board: a log of N records, every one a received
// file with a 12-character name and a 7-digit size, plus CALLERS.TMP and
// SFWHOSON.DAT under DIR/SF.
//
//   make_bench_board DIR N
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board_files/record_builders.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_board DIR N\n");
    return 2;
  }
  const std::filesystem::path board = argv[1];
  const long count = std::atol(argv[2]);
  std::filesystem::create_directories(board / "SF" / "WORK");
  std::filesystem::create_directories(board / "SF" / "GAMES");

  std::ofstream log(board / "BIMODEM.LOG", std::ios::binary | std::ios::trunc);
  for (long i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07ld.ZIP", i % 10000000);  // 12 characters
    std::string record =
        board_files::ReceivedFile(std::string("C:\\RECV\\") + name,
                                  static_cast<int32_t>(1000000 + (i * 7919) % 9000000),  // 7 digits
                                  "Benchmark upload number " + std::to_string(i));
    log.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  const std::string whos_on = board_files::WhosOnFile(37);
  std::ofstream(board / "SF" / "WORK" / "SFWHOSON.DAT", std::ios::binary)
      .write(whos_on.data(), static_cast<std::streamsize>(whos_on.size()));
  return log.good() ? 0 : 1;
}
