#include "ops/sealing_pipeline.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "crypto/file_seal.hpp"
#include "vault/crc32.hpp"

namespace {

constexpr std::size_t kPieceBytes = 256 << 10;
constexpr std::size_t kSparePieces = 8;

[[noreturn]] void changed(const std::string& path) {
  throw std::runtime_error("Erro ao ler " + path + ": o arquivo mudou durante a importacao");
}

}  // namespace

std::uint32_t sealSourceFile(const vault_crypto::VaultKey& key, const FileToSeal& file, std::vector<char>& buffer,
                             const std::function<void(std::vector<char>&)>& sink) {
  vault_crypto::Sealer sealer(key, file.name);
  std::vector<char> sealed;
  std::uint32_t crc = 0;
  auto hand = [&] {
    crc = updateCrc32(crc, sealed.data(), sealed.size());
    sink(sealed);
    sealed.clear();
  };
  const SourceRead read = readSource(file.path, buffer, [&](std::string_view bytes) {
    sealer.push(std::span<const char>(bytes.data(), bytes.size()), sealed);
    if (!sealed.empty()) hand();
  }, file.planned.size);
  if (read.size != file.planned.size || read.crc != file.planned.crc || read.identity != file.planned.identity)
    changed(file.path);
  sealer.finish(sealed);
  hand();
  return crc;
}

SealingPipeline::SealingPipeline(const vault_crypto::VaultKey& key, std::vector<FileToSeal> files)
    : key_(key), files_(std::move(files)), jobs_(files_.size()) {
  const unsigned cores = std::max(1U, std::min(4U, std::thread::hardware_concurrency()));
  const std::size_t count = std::min<std::size_t>(cores, files_.size());
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

SealingPipeline::~SealingPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void SealingPipeline::work() {
  std::vector<char> buffer(kPieceBytes);
  for (;;) {
    std::size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || next_ == files_.size()) return;
      index = next_++;
    }
    std::exception_ptr failure;
    std::uint32_t crc = 0;
    try {
      crc = sealSourceFile(key_, files_[index], buffer, [&](std::vector<char>& piece) { queue(index, piece); });
    } catch (const Stopped&) {
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[index].done = true;
    jobs_[index].crc = crc;
    jobs_[index].failure = failure;
    changed_.notify_all();
  }
}

bool SealingPipeline::hasRoom(std::size_t index, std::size_t bytes) const {
  // The file being written always gets some room, whatever waits for the
  // files after it: the writer is draining it.
  if (index == current_) return jobs_[index].queuedBytes == 0 || jobs_[index].queuedBytes + bytes <= kCurrentFileBytes;
  return heldBytes_ == 0 || heldBytes_ + bytes <= kAheadBytes;
}

// Hands a sealed piece over to the writer, waiting for room; the worker goes
// on with a spare vector.
void SealingPipeline::queue(std::size_t index, std::vector<char>& piece) {
  if (piece.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || hasRoom(index, piece.size()); });
  if (stop_) throw Stopped{};
  Job& job = jobs_[index];
  job.queuedBytes += piece.size();
  heldBytes_ += piece.size();
  peakHeldBytes_ = std::max(peakHeldBytes_, heldBytes_);
  job.pieces.push_back(std::move(piece));
  piece = std::vector<char>();
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

std::uint32_t SealingPipeline::take(std::size_t index, const std::function<void(std::string_view)>& sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  Job& job = jobs_.at(index);
  current_ = index;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return !job.pieces.empty() || job.done; });
    if (job.pieces.empty()) {
      if (job.failure) std::rethrow_exception(job.failure);
      return job.crc;
    }
    std::vector<char> piece = std::move(job.pieces.front());
    job.pieces.pop_front();
    job.queuedBytes -= piece.size();
    heldBytes_ -= piece.size();
    changed_.notify_all();
    lock.unlock();
    sink(std::string_view(piece.data(), piece.size()));
    lock.lock();
    if (spare_.size() < kSparePieces) {
      piece.clear();
      spare_.push_back(std::move(piece));
    }
  }
}
