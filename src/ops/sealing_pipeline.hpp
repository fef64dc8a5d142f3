#pragma once
// Sealing is the costly part of importing into an encrypted vault. It
// happens on the way into the vault, so no sealed copy is kept anywhere
// else: worker threads (one per core) read and seal the files in order,
// each file on one thread, while the writer appends the sealed bytes of one
// file after another. The workers run ahead of the writer by a bounded
// number of bytes, so memory stays small whatever the files' sizes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "ops/source_file.hpp"

// One file to seal, with what the plan read of it: sealing it checks that it
// is still that file, byte for byte.
struct FileToSeal {
  std::string path;
  std::string name;  // as stored: the sealed bytes are bound to it
  SourceRead planned;
};

// Reads `file` through and seals it under a new stream header, handing the
// sealed bytes to `sink` in pieces (the sink may take the vector's
// contents), and returns their CRC-32 (taken while they are fresh in this
// core's cache). Throws "Erro ao abrir/ler PATH" and, for a file that is no
// longer what the plan read, "Erro ao ler PATH: o arquivo mudou durante a
// importacao". Its sealed bytes then number exactly
// vault_crypto::sealedSize(file.planned.size).
std::uint32_t sealSourceFile(const vault_crypto::VaultKey& key, const FileToSeal& file, std::vector<char>& buffer,
                    const std::function<void(std::vector<char>&)>& sink);

class SealingPipeline {
 public:
  // Sealed bytes may wait up to the larger allowance, which lets a second
  // core seal the next file while the current one is written; the file being
  // written may always add up to the smaller one beyond it. (A piece that
  // finds nothing waiting is always taken.)
  static constexpr std::size_t kCurrentFileBytes = 1 << 20;
  static constexpr std::size_t kAheadBytes = 16 << 20;

  SealingPipeline(const vault_crypto::VaultKey& key, std::vector<FileToSeal> files);
  // Stops the workers (a failed import leaves work undone) and waits for them.
  ~SealingPipeline();
  SealingPipeline(const SealingPipeline&) = delete;
  SealingPipeline& operator=(const SealingPipeline&) = delete;

  // File `index`'s sealed bytes, in order, to `sink`, and their CRC-32;
  // files are taken in order, each once. A failure sealing it is thrown
  // here, after the bytes sealed before it.
  std::uint32_t take(std::size_t index, const std::function<void(std::string_view)>& sink);

  // The most sealed bytes that were waiting at once.
  std::size_t peakHeldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakHeldBytes_;
  }

 private:
  struct Job {
    std::deque<std::vector<char>> pieces;
    std::size_t queuedBytes = 0;
    std::uint32_t crc = 0;  // of all its sealed bytes, once done
    bool done = false;
    std::exception_ptr failure;
  };
  struct Stopped {};
  void work();
  void queue(std::size_t index, std::vector<char>& piece);
  bool hasRoom(std::size_t index, std::size_t bytes) const;

  const vault_crypto::VaultKey& key_;
  std::vector<FileToSeal> files_;
  std::vector<Job> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next file a worker takes up
  std::size_t current_ = 0;  // the file being written
  std::size_t heldBytes_ = 0;  // queued, for any file
  std::size_t peakHeldBytes_ = 0;
  std::vector<std::vector<char>> spare_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
