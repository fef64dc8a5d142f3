#pragma once
// What the walks that fail or crash a command at each file-system call
// share: running a command as the dispatcher does, and the keys imported.

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/directory_import.hpp"
#include "smart/smart_questions.hpp"
#include "test_support.hpp"
#include "vault/file_system.hpp"

namespace testing_support {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class NoAnswers final : public SmartQuestioner {
 public:
  ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string&) override { return ThirtyTwoByteAnswer::Neither; }
  std::string askDescription(const std::string&, std::uint64_t) override { return "typed description"; }
};

// A command as the dispatcher runs it: an exception is its "Erro: " line.
inline Outcome run(const std::function<CommandResult(std::ostream&, std::ostream&)>& command,
            vault_fs::FileSystem& fileSystem) {
  vault_fs::ScopedFileSystem scoped(fileSystem);
  std::ostringstream out, err;
  Outcome outcome;
  try {
    outcome.status = command(out, err) == CommandResult::Completed ? 0 : 1;
  } catch (const std::exception& error) {
    err << "Erro: " << error.what() << "\n";
    outcome.status = 1;
  }
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

inline Outcome importKeys(vault_fs::FileSystem& fileSystem, const vault_crypto::PassphraseSources* passphrases = nullptr) {
  NoAnswers answers;
  return run(
      [&](std::ostream& out, std::ostream& err) {
        return importDirectory("keys", ImportChannels{out, err, answers, false, false, passphrases});
      },
      fileSystem);
}

inline std::string randomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A key large enough to take several reads and writes, a small one, an empty one.
inline void makeKeys(std::size_t largeKeyBytes = 3 << 20) {
  std::filesystem::create_directory("keys");
  writeFile("keys/kyber_client.prv", randomBytes(largeKeyBytes));
  writeFile("keys/notes.txt", "which key is which");
  writeFile("keys/empty.pub", "");
}

}  // namespace testing_support
