/*
 * Seals files on OrderedWorkers, handing each sealed piece to fill_ at the file's own offset;
 * wait() gives a file's CRC-32 of its sealed bytes once it is done.
 */
#include "ops/sealing_pipeline.hpp"

#include <span>
#include <stdexcept>

#include "crypto/file_seal.hpp"
#include "vault/crc32.hpp"

namespace {

constexpr std::size_t kPieceBytes = 256 << 10;

[[noreturn]] void changed(const std::string& path) {
  throw std::runtime_error("Erro ao ler " + path + ": o arquivo mudou durante a importacao");
}

}  // namespace

std::uint32_t sealSourceFile(const vault_crypto::VaultKey& key, const FileToSeal& file, std::vector<char>& buffer,
                             const std::function<void(std::string_view)>& sink) {
  vault_crypto::Sealer sealer(key, file.name);
  std::vector<char> sealed;
  std::uint32_t crc = 0;
  auto hand = [&] {
    crc = updateCrc32(crc, sealed.data(), sealed.size());
    sink(std::string_view(sealed.data(), sealed.size()));
    sealed.clear();
  };
  const auto push = [&](std::string_view bytes) {
    sealer.push(std::span<const char>(bytes.data(), bytes.size()), sealed);
    // Pushes that produce no output hand nothing, but finish() is always followed by a hand, even
    // of an empty tail.
    if (!sealed.empty()) hand();
  };
  if (file.bytes) {
    // A file with a bytes function is sealed from it and not compared with file.planned.
    file.bytes(buffer, push);
  } else if (readSource(file.path, buffer, push, file.planned.size) != file.planned) {
    changed(file.path);
  }
  sealer.finish(sealed);
  hand();
  return crc;
}

SealingPipeline::SealingPipeline(const vault_crypto::VaultKey& key, std::vector<FileToSeal> files, Fill fill)
    : key_(key), files_(std::move(files)), fill_(std::move(fill)) {
  workers_.emplace(files_.size(), [this](std::size_t index) { return seal(index); });
}

SealingPipeline::~SealingPipeline() {
  // stop_ is set before the workers are joined, so a file under way throws Stopped at its next
  // piece instead of being sealed to the end.
  stop_ = true;
  workers_.reset();
}

std::uint32_t SealingPipeline::seal(std::size_t index) {
  // One buffer per worker thread, reused for every file it seals.
  thread_local std::vector<char> buffer(kPieceBytes);
  const FileToSeal& file = files_[index];
  std::uint64_t at = file.offset;
  return sealSourceFile(key_, file, buffer, [&](std::string_view piece) {
    if (stop_) throw Stopped{};
    fill_(at, piece);
    at += piece.size();
    written_ += piece.size();
  });
}

std::uint32_t SealingPipeline::wait(std::size_t index, const std::function<void(std::uint64_t)>& progress) {
  return workers_->result(index, [&] {
    // Progress is the total written by all workers, not just this file's bytes.
    if (progress) progress(written_);
  });
}
