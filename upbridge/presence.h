// UPBRIDGE.ON, the sign that a bridge serves the board: created and
// locked at the start, removed at a clean stop.  A killed bridge leaves
// it behind unlocked; the next bridge takes it over.
#pragma once

#include <string>

class Presence {
 public:
  Presence() = default;
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;
  ~Presence() { Drop(); }

  // False, logged, when another bridge holds it or it cannot be made.
  bool Take(const std::string& work_dir);
  void Drop();
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};
