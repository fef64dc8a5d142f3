#pragma once
// Helpers shared by the test files: a scratch working directory, whole-file
// I/O, and running the built keyhold binary as a user would.

#include <chrono>
#include <filesystem>
#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Creates a fresh directory under the system's temporary directory, makes it
// the working directory, and on destruction goes back and removes it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  std::string stateHome_;
  std::optional<std::string> previousState_;
};

// Forgets what keyhold recorded of the vaults it opened in this scratch
// directory, as for a vault put back to an earlier state on purpose.
void forgetVaultRecords();

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built keyhold in the current working directory with `args`,
// feeding `input` on standard input (closed afterwards).
RunResult runKeyhold(const std::vector<std::string>& args, const std::string& input = "");

// Runs any program the same way; `argv[0]` is looked up on the PATH.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& input = "");

// Path of the built keyhold binary.
std::string keyholdBinary();

// The built keyhold in a session of its own (no terminal to ask on), with
// KEYHOLD_PASSPHRASE_FILE naming ./pass unless `withPassphrase` is false.
// `environment` goes to env before that: "-u NAME" or "NAME=value".
RunResult keyholdWithPassFile(const std::vector<std::string>& args, bool withPassphrase = true,
                              const std::vector<std::string>& environment = {});

// A run of the built keyhold that may be killed midway.
struct KilledRun {
  bool killed = false;  // ended by the SIGKILL
  int exitStatus = -1;  // when it ended by itself
  std::chrono::microseconds elapsed{};
};
// Runs the built keyhold with `args` and `environment` added, standard
// streams on /dev/null, and sends SIGKILL after `killAfter` unless it has
// ended by then (never when zero).
KilledRun runKeyholdKilledAfter(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                std::chrono::microseconds killAfter);

// Whether `program` is found on the PATH.
bool onPath(const std::string& program);
// The lines of `text`, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testing_support
