// DOSBox 0.74, headless, as the board's side of the bridge: it mounts a
// board as drive C: and runs one of its batch files to the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/upbridge/bridge_fixture.h"
#include "tests/upbridge/shipped_batches.h"

namespace bridge_test {

inline bool HaveDosbox() { return access("/usr/bin/dosbox", X_OK) == 0; }

inline constexpr char kDosboxConf[] =
    "[cpu]\ncycles=max\n[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n"
    "[joystick]\njoysticktype=none\n[serial]\nserial1=disabled\nserial2=disabled\n";

// A DOS batch from its lines.
inline std::string Batch(const std::vector<std::string>& lines) {
  std::string text = "@ECHO OFF\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// DOSBox started on `board` (mounted as C:) running C:\<batch>, without a
// window or sound; `wrapper` (e.g. setpriv) runs it when given.
class Dosbox {
 public:
  Dosbox(const Board& board, const std::string& batch, std::vector<std::string> wrapper = {})
      : start_(std::chrono::steady_clock::now()) {
    std::string home = board.Path("dosbox-" + batch);
    std::filesystem::create_directories(home);
    chmod(home.c_str(), 0777);
    WriteFileBytes(home + "/dosbox.conf", kDosboxConf);
    std::vector<std::string> args = wrapper;
    args.insert(args.end(),
                {"/usr/bin/dosbox", "-conf", home + "/dosbox.conf", "-c",
                 "mount c " + board.root.path(), "-c", "c:", "-c", "call " + batch, "-c", "exit"});
    std::vector<std::string> env = {"HOME=" + home, "SDL_VIDEODRIVER=dummy",
                                    "SDL_AUDIODRIVER=dummy", "PATH=/usr/bin:/bin"};
    std::string log = home + "/dosbox.log";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Dosbox() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether DOSBox ended by itself within `ms`.
  bool Finish(int ms = 20000) {
    int status = 0;
    bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (done) {
      pid_ = -1;
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Closed at once, as a window closed by hand or a host going down.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // How long it ran, once it has finished.
  double Seconds() const { return seconds_; }

 private:
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;
};

// A board with the shipped helper batch in its home.
inline void InstallHelper(const Board& board) {
  WriteFileBytes(board.Path("SF/UPRUN.BAT"), ShippedHelper("UPRUN.BAT"));
  WriteFileBytes(board.Path("SF/UPHOLD.BAT"), ShippedHelper("UPHOLD.BAT"));
}

// The board's files without the DOS side's own: DOSBox's homes, the
// helpers, the event batches at the top and what they recorded.
inline std::map<std::string, std::string> WithoutDosbox(std::map<std::string, std::string> files) {
  for (auto it = files.begin(); it != files.end();) {
    const std::string& name = it->first;
    bool dos_side =
        name.rfind("dosbox", 0) == 0 || name == "SF/UPRUN.BAT" || name == "SF/UPHOLD.BAT" ||
        (name.find('/') == std::string::npos &&
         (name.find(".BAT") != std::string::npos || name.find(".TXT") != std::string::npos));
    it = dos_side ? files.erase(it) : std::next(it);
  }
  return files;
}

}  // namespace bridge_test
