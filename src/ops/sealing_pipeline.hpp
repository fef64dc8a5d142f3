#pragma once
// Sealing is the costly part of importing into an encrypted vault. It
// happens on the way into the vault, so no sealed copy is kept anywhere
// else: worker threads (one per core) each read, seal and checksum a file
// and write its sealed bytes straight into the place the vault keeps for
// them, so every piece is read, sealed and written by one core while it is
// in that core's cache. Memory stays small whatever the files' sizes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "ops/ordered_workers.hpp"
#include "ops/source_file.hpp"

// A file's own bytes from somewhere other than a path (another vault's
// stored copy): handed to `sink` in pieces read through `buffer`; what is
// not what the plan read is thrown.
using PlainBytes =
    std::function<void(std::vector<char>& buffer, const std::function<void(std::string_view)>& sink)>;

// One file to seal, with what the plan read of it: sealing it checks that it
// is still that file, byte for byte.
struct FileToSeal {
  std::string path;
  std::string name;  // what the sealed bytes are bound to (the stored name, and the import's link)
  SourceRead planned;
  std::uint64_t offset = 0;  // where its sealed bytes go in the vault
  PlainBytes bytes = {};     // when set, the bytes come from here instead of `path`
};

// Reads `file` through (from `bytes` when it is set) and seals it under a new stream header, handing the
// sealed bytes to `sink` in pieces, and returns their CRC-32. Throws "Erro
// ao abrir/ler PATH" and, for a file that is no longer what the plan read,
// "Erro ao ler PATH: o arquivo mudou durante a importacao". Its sealed bytes
// then number exactly vault_crypto::sealedSize(file.planned.size).
std::uint32_t sealSourceFile(const vault_crypto::VaultKey& key, const FileToSeal& file, std::vector<char>& buffer,
                             const std::function<void(std::string_view)>& sink);

class SealingPipeline {
 public:
  // `fill(offset, bytes)` writes sealed bytes into the vault; the workers
  // call it at once, for places that do not overlap.
  using Fill = std::function<void(std::uint64_t offset, std::string_view bytes)>;
  SealingPipeline(const vault_crypto::VaultKey& key, std::vector<FileToSeal> files, Fill fill);
  // Stops the workers (a failed import leaves work undone) and waits for them.
  ~SealingPipeline();
  SealingPipeline(const SealingPipeline&) = delete;
  SealingPipeline& operator=(const SealingPipeline&) = delete;

  // Waits until file `index` is sealed and written, and gives the CRC-32 of
  // its sealed bytes; a failure sealing or writing it is thrown here.
  // Meanwhile `progress` is told the sealed bytes written so far, in all.
  std::uint32_t wait(std::size_t index, const std::function<void(std::uint64_t)>& progress = {});

 private:
  struct Stopped {};
  std::uint32_t seal(std::size_t index);

  const vault_crypto::VaultKey& key_;
  std::vector<FileToSeal> files_;
  Fill fill_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::optional<OrderedWorkers<std::uint32_t>> workers_;  // last: stopped first
};
