/*
 * Runs an X server as a child process for as long as the object lives and points this process's
 * DISPLAY at it. The constructor blocks until the server reports its display number through a
 * pipe; on failure the name stays empty, which Running() reports.
 */
#pragma once
// An Xvfb display of the test's own: started before GTK opens a display, stopped at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace zvtest {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::string program = "Xvfb", option = "-displayfd", noTcp = "-nolisten", tcp = "tcp",
                screen = "-screen", number = "0", size = "1280x1024x24", fdText = fd;
    char* argv[] = {program.data(), option.data(), fdText.data(), noTcp.data(), tcp.data(),
                    screen.data(),  number.data(), size.data(),   nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv, environ) != 0) {
      pid_ = 0;
      close(fds[0]);
      close(fds[1]);
      return;
    }
    // The parent's write end must be closed before reading: if Xvfb exits without writing, the
    // read then returns 0 instead of blocking forever.
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    char buffer[16] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return;
    display_ = ":" + std::string(buffer, static_cast<size_t>(n));
    while (!display_.empty() && (display_.back() == '\n')) display_.pop_back();
    setenv("DISPLAY", display_.c_str(), 1);
    // GTK may prefer Wayland while this is set and would then bypass the Xvfb display.
    unsetenv("WAYLAND_DISPLAY");
  }
  ~XvfbDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting reaps the child, so no zombie is left behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Running() const { return !display_.empty(); }
  const std::string& Name() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace zvtest
