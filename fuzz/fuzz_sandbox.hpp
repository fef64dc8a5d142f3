#pragma once
// The one directory the vault fuzz targets may write in. The product reads
// and writes vault.khv and restore/ relative to the working directory, so
// each input runs with a private scratch directory as its working directory,
// and nothing it leaves behind survives into the next input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_sandbox {

// For the duration of one input: the working directory is the scratch
// directory, holding only vault.khv with the given bytes. On destruction
// everything written there is removed, the directories around it are checked
// to hold nothing new (a write that escaped aborts the run), and the previous
// working directory is restored, so libFuzzer's relative paths keep working.
class Session {
 public:
  Session(const std::uint8_t* data, std::size_t size);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Whole contents of a file, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);

// Reports a broken property with the input's context and aborts, so libFuzzer
// keeps the input as a crash.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzz_sandbox
