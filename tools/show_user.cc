// Prints one user's upload totals from a Spitfire user file, for the demo
// and for checking a board by hand.
//
//   show_user SFUSERS.DAT N    prints "NAME: K Kb, F files uploaded"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "upcredit/user_record.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: show_user SFUSERS.DAT N\n");
    return 2;
  }
  const long number = std::atol(argv[2]);
  std::ifstream in(argv[1], std::ios::binary);
  UserRecord user;
  in.seekg(static_cast<std::streamoff>(number) * static_cast<std::streamoff>(kUserRecordSize));
  if (number < 0 || !in.read(reinterpret_cast<char*>(user.bytes.data()), kUserRecordSize)) {
    std::fprintf(stderr, "show_user: no record %ld in %s\n", number, argv[1]);
    return 1;
  }
  const std::string name(user.UserName());
  std::printf("%s: %d Kb, %d files uploaded\n", name.c_str(), user.KbUploaded(),
              user.FilesUploaded());
  return 0;
}
