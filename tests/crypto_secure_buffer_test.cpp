/*
 * Tests SecureBuffer through its public calls: a fixed capacity that neither push_back nor resize
 * may exceed, zeroed bytes after a shrink, an empty moved-from buffer, comparison by size and
 * bytes, and normal use in a forked child whose memory-lock limit is zero.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "crypto/secure_buffer.hpp"

namespace vault_crypto {
namespace {

TEST(CryptoSecureBuffer, ShrinkingWipesAndTheCapacityIsAHardLimit) {
  SecureBuffer buffer(8);
  // Starting at size zero, the eight pushes fill the capacity of 8 exactly, so the ninth is
  // refused by returning false, not by throwing.
  buffer.resize(0);
  for (char c : std::string_view("secret!!")) ASSERT_TRUE(buffer.push_back(static_cast<unsigned char>(c)));
  EXPECT_FALSE(buffer.push_back('x'));
  EXPECT_EQ(buffer.text(), "secret!!");
  buffer.resize(3);
  EXPECT_EQ(buffer.text(), "sec");
  // After shrinking from 8 to 3, every byte from index 3 up to the capacity must read as zero.
  for (std::size_t i = 3; i < buffer.capacity(); ++i) EXPECT_EQ(buffer.data()[i], 0) << i;
  EXPECT_THROW(buffer.resize(9), std::length_error);

  SecureBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.text(), "sec");
  EXPECT_TRUE(buffer.empty());  // a moved-from buffer holds nothing
  EXPECT_EQ(buffer.data(), nullptr);
}

TEST(CryptoSecureBuffer, ContentsCompareBySizeAndBytes) {
  EXPECT_TRUE(SecureBuffer::copyOf("abc").sameContents(SecureBuffer::copyOf("abc")));
  EXPECT_FALSE(SecureBuffer::copyOf("abc").sameContents(SecureBuffer::copyOf("abd")));
  EXPECT_FALSE(SecureBuffer::copyOf("abc").sameContents(SecureBuffer::copyOf("abcd")));
  EXPECT_TRUE(SecureBuffer().sameContents(SecureBuffer::copyOf("")));
}

// Without the right to lock memory (an ordinary user with a low limit) the
// buffers still work; only the protection from swap is lost.
TEST(CryptoSecureBuffer, WorksWhereMemoryCannotBeLocked) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    // Exit code 2 marks a failed setrlimit, so the parent's check can tell it apart from 1, a
    // buffer with the wrong text.
    if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) ::_exit(2);
    SecureBuffer buffer = SecureBuffer::copyOf("still usable");
    ::_exit(buffer.text() == "still usable" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vault_crypto
