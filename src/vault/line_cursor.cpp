/*
 * Splits a VaultSource into lines through one buffer of kMaxLineBytes. readLine, peekByte and peek
 * call fill whenever the position lies outside the buffered range, and fill reads from the source
 * at the position. A line longer than the buffer spans several fills, keeping its first
 * kMaxLineBytes in text and its last kTailBytes in tail.
 */
#include "vault/line_cursor.hpp"

#include <algorithm>
#include <cstring>

#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"

namespace vf = vault_format;

namespace {

constexpr std::size_t kBufferBytes = vf::kMaxLineBytes;
constexpr std::size_t kFirstFillBytes = 4 * 1024;

bool endsWithText(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The last kTailBytes of what was kept plus `piece`.
void keepTail(std::string& tail, std::string_view piece) {
  // A piece at least kTailBytes long replaces the tail outright; a shorter one is appended and the
  // front trimmed, e.g. 3 bytes kept plus 15 new gives 18, cut to the last 16.
  if (piece.size() >= VaultLine::kTailBytes) {
    tail.assign(piece.substr(piece.size() - VaultLine::kTailBytes));
    return;
  }
  tail.append(piece);
  if (tail.size() > VaultLine::kTailBytes) tail.erase(0, tail.size() - VaultLine::kTailBytes);
}

}  // namespace

bool vault_lines::hasHeaderKey(std::string_view text) {
  for (char c : text.substr(0, text.find('=')))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool vault_lines::isHeaderLine(std::string_view text) {
  const std::size_t equals = text.find('=');
  return equals != 0 && equals != std::string_view::npos && hasHeaderKey(text);
}

bool VaultLine::endsWith(std::string_view suffix) const {
  return endsWithText(tooLong ? std::string_view(tail) : std::string_view(text), suffix);
}

LineCursor::LineCursor(VaultSource& source) : source_(source), length_(source.length()), buffer_(kBufferBytes) {}

void LineCursor::fill() {
  // Reading on from the buffer's end grows the piece read; after a jump
  // (over data) it starts small, since mostly a trailer and the next header
  // are wanted there.
  const bool sequential = position_ == bufferStart_ + bufferLength_;
  // The first fill counts as sequential (everything is zero) and asks for 4 KiB; reading on asks
  // for 8, 16, 32, then 64 KiB and stays there.
  fillBytes_ = sequential ? std::clamp(fillBytes_ * 2, kFirstFillBytes, buffer_.size()) : kFirstFillBytes;
  bufferStart_ = position_;
  bufferLength_ = source_.readAt(position_, buffer_.data(), fillBytes_);
  // fill runs only before length(), so getting no bytes here means the source holds fewer bytes
  // than when the cursor was made.
  if (bufferLength_ == 0) throw VaultReadError("Erro ao ler " + vault_path::vaultPath() + ": fim inesperado");
}

bool LineCursor::readLine(VaultLine& line) {
  line.text.clear();
  line.tail.clear();
  line.tooLong = false;
  line.whole = false;
  line.start = position_;
  line.size = 0;
  if (atEnd()) return false;
  while (!atEnd()) {
    if (!buffered()) fill();
    const std::size_t available = bufferedFromHere();
    const auto* feed = static_cast<const char*>(std::memchr(here(), vf::kLineFeed, available));
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(feed - here()) : available;
    const std::string_view piece(here(), take);
    const std::size_t room = vf::kMaxLineBytes - line.text.size();
    // Marked too long only when bytes beyond kMaxLineBytes actually arrive, so a line of exactly
    // kMaxLineBytes is not too long.
    if (take > room) line.tooLong = true;
    line.text.append(piece.substr(0, room));
    keepTail(line.tail, piece);
    position_ += take;
    line.size += take;
    if (feed != nullptr) {
      // Steps over the line feed, which is neither in the text nor counted in size.
      ++position_;
      line.whole = true;
      break;
    }
  }
  return true;
}

int LineCursor::peekByte() {
  if (atEnd()) return -1;
  if (!buffered()) fill();
  return static_cast<unsigned char>(*here());
}

std::string LineCursor::peek(std::size_t count) {
  std::string bytes;
  const std::uint64_t from = position_;
  while (bytes.size() < count && !atEnd()) {
    if (!buffered()) fill();
    const std::size_t take = std::min(bufferedFromHere(), count - bytes.size());
    bytes.append(here(), take);
    position_ += take;
  }
  // The position is restored, but a fill inside the loop may have left the buffer holding a later
  // range.
  position_ = from;
  return bytes;
}
