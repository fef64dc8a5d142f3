#include "crypto/secure_buffer.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

// sodium_malloc locks the pages itself and carries on when the system
// refuses (a low RLIMIT_MEMLOCK): the secret then may reach swap, but the
// program still works, which is the better failure.
SecureBuffer::SecureBuffer(std::size_t capacity) {
  ensureSodium();
  if (capacity == 0) return;
  // sodium_malloc places the block against a guard page, so its start is
  // only as aligned as its length; whole 16-byte units keep structures
  // stored here aligned.
  if (capacity > SIZE_MAX - 15) throw std::bad_alloc();
  const std::size_t allocated = (capacity + 15) & ~std::size_t{15};
  void* memory = sodium_malloc(allocated);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(memory);
  std::memset(data_, 0, allocated);
  size_ = capacity;
  capacity_ = capacity;
}

SecureBuffer::~SecureBuffer() { release(); }

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecureBuffer::release() noexcept {
  if (data_ != nullptr) {
    sodium_memzero(data_, capacity_);  // sodium_free wipes too; this states it
    sodium_free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

SecureBuffer SecureBuffer::copyOf(std::span<const unsigned char> bytes) {
  SecureBuffer buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data_, bytes.data(), bytes.size());
  return buffer;
}

SecureBuffer SecureBuffer::copyOf(std::string_view text) {
  return copyOf(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::string_view SecureBuffer::text() const {
  return {reinterpret_cast<const char*>(data_), size_};
}

void SecureBuffer::resize(std::size_t size) {
  if (size > capacity_) throw std::length_error("secure buffer resized beyond its capacity");
  if (size < size_) sodium_memzero(data_ + size, size_ - size);
  size_ = size;
}

bool SecureBuffer::push_back(unsigned char byte) {
  if (size_ == capacity_) return false;
  data_[size_++] = byte;
  return true;
}

bool SecureBuffer::sameContents(const SecureBuffer& other) const {
  if (size_ != other.size_) return false;
  if (size_ == 0) return true;
  return sodium_memcmp(data_, other.data_, size_) == 0;
}

}  // namespace vault_crypto
