#pragma once
// Key material and passphrases live only in these buffers: allocated apart
// from the heap between guard pages, kept out of swap where the system
// allows it, and wiped before the memory goes back. Nothing here ever
// copies the bytes into a std::string.

#include <cstddef>
#include <span>
#include <string_view>

namespace vault_crypto {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  // Room for `capacity` bytes, all zero; the size starts at `capacity`.
  explicit SecureBuffer(std::size_t capacity);
  ~SecureBuffer();
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  // A buffer holding a copy of `bytes`, exactly as large as they are.
  static SecureBuffer copyOf(std::span<const unsigned char> bytes);
  static SecureBuffer copyOf(std::string_view text);

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  // The bytes seen as text (a passphrase handed on without a copy).
  std::string_view text() const;

  // Sets the size within the capacity; bytes given up are wiped. Throws
  // std::length_error beyond the capacity.
  void resize(std::size_t size);
  // Adds one byte at the end; false, and nothing added, when full.
  bool push_back(unsigned char byte);

  // Same size and same bytes, compared in constant time.
  bool sameContents(const SecureBuffer& other) const;

 private:
  void release() noexcept;

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vault_crypto
