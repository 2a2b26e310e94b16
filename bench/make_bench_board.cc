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

#include "common/coding.h"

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
    std::string record(256, '\0');
    record[8] = 'R';
    char name[16];
    std::snprintf(name, sizeof name, "F%07ld.ZIP", i % 10000000);  // 12 characters
    std::string path = std::string("C:\\RECV\\") + name + '\0';
    path.resize(79, ' ');
    record.replace(9, 79, path);
    record[88] = ' ';
    std::string description = "Benchmark upload number " + std::to_string(i);
    description.resize(45, ' ');
    record.replace(89, 45, description);
    EncodeFixed32(reinterpret_cast<uint8_t*>(record.data()) + 245,
                  static_cast<uint32_t>(1000000 + (i * 7919) % 9000000));  // 7 digits
    log.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  std::ofstream(board / "SF" / "WORK" / "SFWHOSON.DAT", std::ios::binary).write("\x25\x00\x00\x00\x00\x00", 6);
  return log.good() ? 0 : 1;
}
