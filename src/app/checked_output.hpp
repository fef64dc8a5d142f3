#pragma once
// Standard output through a buffer of our own, so a failed write (a full
// disk, a closed pipe) is remembered with its reason for the exit status,
// instead of vanishing inside the stream.

#include <streambuf>
#include <system_error>
#include <vector>

class CheckedOutputBuffer final : public std::streambuf {
 public:
  explicit CheckedOutputBuffer(int fd);
  ~CheckedOutputBuffer() override;
  // The first write failure, if any; later output is dropped.
  std::error_code error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();
  int fd_;
  std::vector<char> buffer_;
  std::error_code error_;
};
