// Runs programs from tests and benchmarks, above all the vexa tool of this build tree, without
// a shell: arguments go through as they are (no quoting), output is captured whole.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace vexa::test {

// The vexa tool of this build tree: under $VEXA_BINARY_DIR when set, else in the nearest folder
// above this program that holds tools/vexa/vexa. Empty when it is not built.
inline std::filesystem::path VexaToolPath() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* bin = std::getenv("VEXA_BINARY_DIR"); bin && *bin) {
    const fs::path tool = fs::path(bin) / "tools" / "vexa" / "vexa";
    return fs::exists(tool, ec) ? tool : fs::path();
  }
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (fs::path dir = self.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    const fs::path tool = dir / "tools" / "vexa" / "vexa";
    if (fs::exists(tool, ec)) return tool;
  }
  return {};
}

// A child process; killed and reaped on destruction if still running.
class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with the arguments. Output streams given as paths are
  // redirected to those files; readStdout gives a pipe read by ReadLine instead.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdoutPath = {},
                        const std::string& stderrPath = {}, bool readStdout = false) {
    if (argv.empty()) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (readStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readStdout) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (!stdoutPath.empty())
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrPath.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A bare name is looked up on PATH.
    const bool onPath = argv[0].find('/') == std::string::npos;
    const int rc = onPath ? ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ)
                          : ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (readStdout) {
      ::close(pipeFds[1]);
      if (rc == 0)
        out_ = pipeFds[0];
      else
        ::close(pipeFds[0]);
    }
    if (rc != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0) Kill(SIGKILL);
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // One line of the piped stdout, without its newline; empty at the end of the stream.
  std::string ReadLine() {
    std::string line;
    char ch;
    while (out_ >= 0 && ::read(out_, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // Closes the piped stdout once the lines it was read for are in.
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Waits for the end; returns the wait status (decode with WIFEXITED and friends).
  int Wait() {
    int status = -1;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return status;
  }
  // Sends the signal and waits for the end; returns the wait status.
  int Kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

struct ToolRun {
  int code = -1;  // the exit code; -1 when the program did not exit normally or did not start
  std::string out;
  std::string err;
};

// Runs the program at argv[0] to its end and returns its exit code and output.
inline ToolRun RunProgram(const std::vector<std::string>& argv) {
  TempDir capture("vexa-run");
  const std::string out = (capture / "out").string(), err = (capture / "err").string();
  ChildProcess child(argv, out, err);
  if (!child.started()) return {-1, "", "could not start " + (argv.empty() ? std::string() : argv[0])};
  const int status = child.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

// Runs `vexa <args...>` of this build tree; code -1 with a message when it is not built.
inline ToolRun RunVexa(std::vector<std::string> args) {
  const std::filesystem::path tool = VexaToolPath();
  if (tool.empty()) return {-1, "", "the vexa tool is not built"};
  args.insert(args.begin(), tool.string());
  return RunProgram(args);
}

}  // namespace vexa::test
