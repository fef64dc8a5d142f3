/*
 * Seals an import's files on up to four threads, each into a spool region fixed in advance from
 * its listed size. Workers claim indexes in order under mutex_, seal the file, then mark its job
 * done with any failure and wake take(), which waits for that job and returns or rethrows. Setting
 * stop_ lets each worker finish its current file and claim no more.
 */
#include "ops/parallel_sealer.hpp"

#include <algorithm>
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

ParallelSealer::ParallelSealer(const vault_crypto::VaultKey& key, SealedSpool& spool, std::vector<File> files)
    : key_(key), spool_(spool), files_(std::move(files)), jobs_(files_.size()) {
  // Regions are laid end to end: sealed sizes 100 and 50 give offsets 0 and 100, so no two workers
  // write the same bytes.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    jobs_[i].result.spoolOffset = offset;
    jobs_[i].result.storedSize = vault_crypto::sealedSize(files_[i].size);
    offset += jobs_[i].result.storedSize;
  }
  // hardware_concurrency() may report 0, and the max keeps one thread then; no more threads start
  // than there are files, none for an empty list.
  const unsigned cores = std::max(1U, std::min(4U, std::thread::hardware_concurrency()));
  const std::size_t count = std::min<std::size_t>(cores, files_.size());
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

ParallelSealer::~ParallelSealer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  for (std::thread& worker : workers_) worker.join();
}

void ParallelSealer::work() {
  std::vector<char> buffer(kPieceBytes);
  std::vector<char> sealed;
  for (;;) {
    std::size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || next_ == files_.size()) return;
      index = next_++;
    }
    std::exception_ptr failure;
    try {
      seal(index, buffer, sealed);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[index].done = true;
    jobs_[index].failure = failure;
    finished_.notify_all();
  }
}

void ParallelSealer::seal(std::size_t index, std::vector<char>& buffer, std::vector<char>& sealed) {
  const File& file = files_[index];
  Sealed& result = jobs_[index].result;  // this worker's alone until it is done
  vault_crypto::Sealer sealer(key_);
  std::uint64_t written = 0;
  auto store = [&] {
    // A file that grew since it was listed would run into the next file's region, so it fails
    // before the write.
    if (written + sealed.size() > result.storedSize) changed(file.path);
    result.storedCrc = updateCrc32(result.storedCrc, sealed.data(), sealed.size());
    spool_.writeAt(result.spoolOffset + written, std::string_view(sealed.data(), sealed.size()));
    written += sealed.size();
    sealed.clear();
  };
  result.read = readSource(file.path, buffer, [&](std::string_view bytes) {
    sealer.push(std::span<const char>(bytes.data(), bytes.size()), sealed);
    store();
  }, file.size);
  if (result.read.size != file.size) changed(file.path);
  sealer.finish(sealed);
  store();
  // A file that shrank leaves part of its region unwritten, which fails too.
  if (written != result.storedSize) changed(file.path);
}

ParallelSealer::Sealed ParallelSealer::take(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return jobs_[index].done; });
  if (jobs_[index].failure) std::rethrow_exception(jobs_[index].failure);
  return jobs_[index].result;
}
