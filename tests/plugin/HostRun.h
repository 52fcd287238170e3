#pragma once
// Runs the command-line host zvclean as a user does and collects what it prints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace zvplug {

struct HostRun {
  int status = -1;     // exit status; -1 when it did not exit by itself in time
  std::string output;  // standard output and standard error
};

inline std::string shellQuoted(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A command line (already quoted for the shell), standard input empty.
inline HostRun runCommand(const std::string& commandLine) {
  HostRun r;
  const std::string command = commandLine + " 2>&1 </dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) r.output += buffer;
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// zvclean with the arguments (already quoted for the shell), standard input empty.
inline HostRun runZvclean(const std::string& arguments) {
  return runCommand(shellQuoted(ZV_ZVCLEAN_BINARY) + " " + arguments);
}

// zvclean with the arguments (one per element), its standard input a pipe that stays open and
// silent, as a terminal where nobody types: a run that waits there is stopped after `seconds`.
inline HostRun runZvcleanWithSilentInput(const std::vector<std::string>& arguments, int seconds) {
  HostRun r;
  int input[2], output[2];
  if (pipe(input) != 0) return r;
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::vector<std::string> args{ZV_ZVCLEAN_BINARY};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned =
      posix_spawn(&pid, ZV_ZVCLEAN_BINARY, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool open = spawned;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{output[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  close(input[1]);
  close(output[0]);
  return r;
}

}  // namespace zvplug
