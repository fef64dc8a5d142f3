#pragma once
// The one reader of the vault format. It reads header lines as lines and
// jumps over each data block by its recorded size, so stored bytes are never
// taken for markers or headers. Every vault operation that reads is built
// on it.

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_index.hpp"

// What the reader saw of an entry besides the index's fields.
struct EntryFraming {
  std::optional<std::string> sizeText;  // the value of the entry's "size=" line, if any
  bool dataFramed = false;              // "#DATA_END" stood right after `size` data bytes
};

class VaultReader {
 public:
  explicit VaultReader(std::istream& in);

  // Called with each line read as a line: everything but the data bytes of
  // well-framed entries.
  void setLineObserver(std::function<void(std::string_view)> observer) { lineObserver_ = std::move(observer); }

  // Reads on to the next block that holds at least one complete entry.
  // False at the end of the vault. `framing`, if given, gets one element per entry.
  bool nextGroup(VaultGroup& group, std::vector<EntryFraming>* framing = nullptr);

 private:
  bool readLine(std::string& line);
  void handleLine(const std::string& line);
  void dataStep();
  void closeEntry();
  void closeBlock();

  std::istream& in_;
  std::uint64_t length_ = 0;    // bytes in the vault when reading began
  std::uint64_t position_ = 0;  // offset of the next unread byte
  std::function<void(std::string_view)> lineObserver_;

  bool blockOpen_ = false;
  bool entryOpen_ = false;
  VaultGroup group_;
  std::vector<EntryFraming> groupFraming_;
  VaultEntry entry_;
  EntryFraming entryFraming_;
  std::optional<VaultGroup> ready_;
  std::vector<EntryFraming> readyFraming_;
  bool finished_ = false;
};

// Number parsing of header values, as the index reads them: leading blanks
// skipped, digits up to the first other character, 0 when nothing is read or
// the value does not fit.
std::uint64_t parseSizeOrZero(const std::string& text);
std::uint32_t parseCrcOrZero(const std::string& text);

// The same decimal reading, but failing like std::stoull: throws
// std::invalid_argument("invalid stoull argument") or
// std::out_of_range("stoull argument out of range").
std::uint64_t parseSizeStrict(const std::string& text);

// The vault opened for binary reading when it is a readable regular file.
bool openVaultForReading(std::ifstream& in);
