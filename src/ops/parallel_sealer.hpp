#pragma once
// Sealing is the costly part of importing into an encrypted vault, and each
// file is sealed on its own: worker threads (one per core) read and seal the
// files of an import ahead of the planning, each into a region of the spool
// reserved for it (a sealed size follows from the file's size), while the
// planning takes them in order and asks its questions.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "ops/sealed_spool.hpp"
#include "ops/source_file.hpp"

class ParallelSealer {
 public:
  struct File {
    std::string path;
    std::uint64_t size = 0;  // as listed; a file that turns out otherwise fails
  };
  struct Sealed {
    SourceRead read;  // the plaintext's size, CRC-32 and identity
    std::uint64_t spoolOffset = 0;
    std::uint64_t storedSize = 0;
    std::uint32_t storedCrc = 0;
  };

  ParallelSealer(const vault_crypto::VaultKey& key, SealedSpool& spool, std::vector<File> files);
  // Stops the workers (a failed import leaves work undone) and waits for them.
  ~ParallelSealer();
  ParallelSealer(const ParallelSealer&) = delete;
  ParallelSealer& operator=(const ParallelSealer&) = delete;

  // File `index`'s result, once it is sealed; its failure is thrown here.
  Sealed take(std::size_t index);

 private:
  struct Job {
    Sealed result;
    bool done = false;
    std::exception_ptr failure;
  };
  void work();
  void seal(std::size_t index, std::vector<char>& buffer, std::vector<char>& sealed);

  const vault_crypto::VaultKey& key_;
  SealedSpool& spool_;
  std::vector<File> files_;
  std::vector<Job> jobs_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t next_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
