/*
 * Standard output is gathered in a 64 KiB buffer and written to the descriptor by drain, which
 * overflow, sync and the destructor all call; the first failed write is kept in error_, and from
 * then on nothing more is written.
 */
#include "app/checked_output.hpp"

#include <unistd.h>

#include <cerrno>

CheckedOutputBuffer::CheckedOutputBuffer(int fd) : fd_(fd), buffer_(64 * 1024) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

CheckedOutputBuffer::~CheckedOutputBuffer() { drain(); }

bool CheckedOutputBuffer::drain() {
  const char* at = pbase();
  while (at < pptr() && !error_) {
    const ssize_t written = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO, so the loop cannot spin forever without progress.
    if (written <= 0) error_ = std::error_code(written < 0 ? errno : EIO, std::generic_category());
    else at += written;
  }
  // The buffer is reset even after a failure, so output after an error is discarded rather than
  // piling up.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !error_;
}

CheckedOutputBuffer::int_type CheckedOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int CheckedOutputBuffer::sync() { return drain() ? 0 : -1; }
