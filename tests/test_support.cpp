/*
 * Test helpers built on fork and exec. ScratchDir moves the whole process into a fresh temporary
 * directory and points XDG_STATE_HOME at a sibling directory, and its destructor puts both back.
 * Every child these helpers start inherits that working directory and environment. runProgram is
 * the common runner: it joins the child's standard streams to pipes and feeds input while
 * collecting output in one poll loop. runKeyhold, onPath and keyholdWithPassFile only build its
 * argument list, while runKeyholdKilledAfter forks on its own so it can send SIGKILL on a timer.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

// previous_ is captured in the initializer, before anything changes the working directory, so the
// destructor can return to it.
ScratchDir::ScratchDir() : previous_(fs::current_path()) {
  std::string pattern = (fs::temp_directory_path() / "keyhold-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the mutable buffer from data(); on
  // failure nothing has been changed yet.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fs::current_path(path_);
  // What keyhold records of the vaults it opened stays beside the scratch
  // directory, never in the home of whoever runs the tests.
  if (const char* state = std::getenv("XDG_STATE_HOME")) previousState_ = state;
  // The state directory is only named here, as a sibling such as "/tmp/keyhold-test-ab12cd-state",
  // not inside the scratch directory; it exists only if something writes to it.
  stateHome_ = path_.string() + "-state";
  setenv("XDG_STATE_HOME", stateHome_.c_str(), 1);
  // Tests name their vaults in the scratch directory, whatever the shell chose.
  unsetenv("KEYHOLD_VAULT");
}

// Every step uses the error_code overloads, so a failed cleanup never throws out of the
// destructor.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Adding owner rwx lets remove_all enter and empty each directory; symlinks are skipped
    // because fs::permissions follows them by default and would change their targets.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
  fs::remove_all(stateHome_, ec);
  // Restores the earlier value, or unsets the variable if there was none.
  if (previousState_) setenv("XDG_STATE_HOME", previousState_->c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
}

// Removes whatever directory XDG_STATE_HOME names (under ScratchDir, the "-state" sibling); does
// nothing when the variable is unset.
void forgetVaultRecords() {
  std::error_code ec;
  if (const char* state = std::getenv("XDG_STATE_HOME")) fs::remove_all(state, ec);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// KEYHOLD_BINARY is a macro that must be defined when this file is compiled.
std::string keyholdBinary() { return KEYHOLD_BINARY; }

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the parent's pipe ends from surviving exec in the child; dup2 clears that flag
  // on descriptors 0 to 2, so only those stay open.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // With SIGPIPE ignored, writing to a child that exited without reading fails with -1 instead of
  // killing the test process; this setting is process-wide.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  // Empty input closes standard input at once, so the child sees end of file on its first read.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  // Writes interleave with reads, so a child that prints a lot before reading cannot deadlock
  // against a full pipe; the loop ends only once both output pipes reach end of file.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIdx = n++; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, std::string& sink, bool& open) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or -1 then marks the stream closed.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) sink.append(buffer, static_cast<std::size_t>(got));
      else open = false;
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // Partial writes advance `written`; standard input is closed when everything is sent or a
      // write fails, giving the child end of file.
      if (put <= 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) reports 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult runKeyhold(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{keyholdBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input);
}

bool onPath(const std::string& program) {
  // The name is passed as $1 with "sh" as $0, so it is never parsed as shell code.
  return runProgram({"sh", "-c", "command -v \"$1\" >/dev/null", "sh", program}).status == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed: "a\n\nb\n" gives {"a", "", "b"}; a carriage return stays in its
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RunResult keyholdWithPassFile(const std::vector<std::string>& args, bool withPassphrase,
                              const std::vector<std::string>& environment) {
  // Builds "env [environment...] [KEYHOLD_PASSPHRASE_FILE=<cwd>/pass] setsid -w <binary> args";
  // setsid -w waits for the program and returns its exit status.
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  if (withPassphrase) argv.push_back("KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / "pass").string());
  argv.insert(argv.end(), {"setsid", "-w", keyholdBinary()});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

KilledRun runKeyholdKilledAfter(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                std::chrono::microseconds killAfter) {
  const std::string binary = keyholdBinary();
  // The pointers refer to `binary` and `args`, which both outlive the exec.
  std::vector<const char*> argv = {binary.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // The clock starts before fork, so both the kill deadline and `elapsed` include fork time.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // setenv runs only in the child, so the test process's environment is left unchanged.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execv(binary.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // A zero or negative delay skips the kill and just waits; a child that has already exited but is
  // not yet reaped is unaffected, and its exit status is still read.
  if (killAfter.count() > 0) {
    std::this_thread::sleep_until(start + killAfter);
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  KilledRun run;
  run.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // killed is true only for SIGKILL; any other signal leaves killed false and exitStatus at -1.
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testing_support
