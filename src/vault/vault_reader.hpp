#pragma once
// The one reader of the vault format. It reads header lines as lines (each
// held in a bounded buffer) and jumps over each data block by its recorded
// size, so stored bytes are never taken for markers or headers. Where the
// bytes break the format it resynchronises at the next marker it can trust
// and hands the skipped range to a reporter instead of passing over it in
// silence. After data whose recorded size proved wrong only a block's first
// line is trusted: the import it broke takes no further entries. A failed read is thrown (VaultReadError), never taken for the end.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// A range of the vault that does not hold what the format promises.
struct VaultDamage {
  enum class Kind {
    ShortData,        // an entry declares more data than the vault holds
    UnframedData,     // an entry's data is not followed by its end marker
    ImportNotClosed,  // a block without its "#ENTRY_END" (an import that broke off)
    StrayBytes,       // lines that belong to no entry or block
    LongLine,         // a line too long to be a header
  };
  Kind kind = Kind::StrayBytes;
  std::uint64_t offset = 0;  // first byte of the range
  std::uint64_t length = 0;  // bytes in it
  int import = 0;            // number of the import it lies in; 0 outside any
  std::string file;          // the entry concerned, for the data kinds
};

// One line, Portuguese like the command line's other messages, without the
// vault's name: "import 2, byte 150 (40 bytes): ...".
std::string describeDamage(const VaultDamage& damage);
// Just what is wrong: "importacao nao encerrada".
std::string damageReason(const VaultDamage& damage);

class VaultReporter {
 public:
  virtual ~VaultReporter() = default;
  virtual void damaged(const VaultDamage& damage) = 0;
};

// Keeps every report, in vault order.
class CollectingReporter final : public VaultReporter {
 public:
  void damaged(const VaultDamage& damage) override { reports.push_back(damage); }
  std::vector<VaultDamage> reports;
};

class VaultReader {
 public:
  explicit VaultReader(VaultSource& source, VaultReporter* reporter = nullptr);

  // Called with each line read as a line: everything but the data bytes of
  // well-framed entries. A line longer than the buffer comes cut short.
  void setLineObserver(std::function<void(std::string_view)> observer) { lineObserver_ = std::move(observer); }

  // The vault's own "key=value" lines, which stand before its first block
  // (an encrypted vault's); complete once the first block has been read.
  const std::vector<std::pair<std::string, std::string>>& vaultLines() const { return vaultLines_; }

  // Reads on to the next block, empty or not. False at the end of the vault.
  bool nextImport(VaultGroup& import);
  // Reads on to the next block that holds at least one entry.
  bool nextImportWithEntries(VaultGroup& import);

 private:
  struct Line {
    std::string text;
    std::uint64_t start = 0;
    bool tooLong = false;
  };
  bool readLine(Line& line);
  void fill(std::uint64_t offset);
  int peekByte();
  void handleLine(const Line& line);
  void dataStep();
  void closeEntry();
  void closeImport(bool closedByMarker);
  void markDamaged(std::uint64_t start, VaultDamage::Kind kind, const std::string& file = {});
  void endDamage(std::uint64_t end);

  VaultSource& source_;
  VaultReporter* reporter_;
  std::function<void(std::string_view)> lineObserver_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;  // offset of the next unread byte

  std::vector<char> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
  std::size_t fillBytes_ = 0;

  int importsSeen_ = 0;
  bool importOpen_ = false;
  bool importBroken_ = false;  // a data skip failed: the open import takes no more lines
  bool entryOpen_ = false;
  VaultGroup import_;
  VaultEntry entry_;
  std::optional<VaultGroup> ready_;
  bool finished_ = false;
  std::optional<VaultDamage> damage_;
  std::vector<std::pair<std::string, std::string>> vaultLines_;  // the range being skipped, until the reader is back in step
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
