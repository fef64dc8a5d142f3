#pragma once
// Vault bytes read as lines, through one bounded buffer. The reader and the
// crash debris check both read lines with it, so a line means the same to
// both: everything up to the next line feed, which is consumed and dropped;
// a carriage return stays part of the line; the vault's last line counts
// even without its line feed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_source.hpp"

struct VaultLine {
  std::string text;          // the line without its line feed, cut after kMaxLineBytes bytes
  std::uint64_t start = 0;   // offset of its first byte
  std::uint64_t size = 0;    // its bytes without the line feed, all of them even when `text` is cut
  bool tooLong = false;      // longer than kMaxLineBytes: `text` holds only its beginning
  bool whole = false;        // ended by a line feed, not by the vault's end
  std::string tail;          // its last bytes (up to kTailBytes), kept even when `text` is cut

  static constexpr std::size_t kTailBytes = 16;
  // Whether the whole line, not just the part held, ends with `suffix`
  // (at most kTailBytes long).
  bool endsWith(std::string_view suffix) const;
};

namespace vault_lines {

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
// Whatever stands before the first "=" (the whole text without one) is made
// of lower-case letters, digits and "_": a header line's key, or the start
// of one.
bool hasHeaderKey(std::string_view text);
// "key=value" with a non-empty lower-case key: a header line, of a kind a
// reader may not know (a newer writer's).
bool isHeaderLine(std::string_view text);

}  // namespace vault_lines

class LineCursor {
 public:
  explicit LineCursor(VaultSource& source);

  std::uint64_t length() const { return length_; }
  std::uint64_t position() const { return position_; }
  bool atEnd() const { return position_ >= length_; }
  // Moves to any offset up to length(); the next read starts there.
  void seek(std::uint64_t offset) { position_ = offset; }

  // The line from the position on; false (and `line` empty) at the end.
  bool readLine(VaultLine& line);
  // The byte at the position, or -1 at the end; the position stays.
  int peekByte();
  // Up to `count` bytes from the position, fewer only at the end; the
  // position stays. For short framing checks only.
  std::string peek(std::size_t count);

 private:
  // Makes the buffer hold the position's byte. Throws VaultReadError.
  void fill();
  const char* here() const { return buffer_.data() + (position_ - bufferStart_); }
  std::size_t bufferedFromHere() const { return static_cast<std::size_t>(bufferStart_ + bufferLength_ - position_); }
  bool buffered() const { return position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_; }

  VaultSource& source_;
  std::uint64_t length_;          // bytes in the source when the cursor was made
  std::uint64_t position_ = 0;    // offset of the next unread byte
  std::vector<char> buffer_;      // a piece of the vault, at most kMaxLineBytes
  std::uint64_t bufferStart_ = 0;  // offset of the buffer's first byte
  std::size_t bufferLength_ = 0;   // bytes the buffer holds
  std::size_t fillBytes_ = 0;      // how much the last fill asked for
};
