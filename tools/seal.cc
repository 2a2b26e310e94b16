// Build step: seals a linked program with the checksum of its own bytes,
// which the program checks at start-up.
#include <cstdio>
#include <string>

#include "common/self_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seal PROGRAM\n");
    return 2;
  }
  std::string error;
  if (!SealFile(argv[1], &error)) {
    std::fprintf(stderr, "seal: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
