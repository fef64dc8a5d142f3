#pragma once
// The one reader of the vault format. It reads header lines as lines (each
// held in a bounded buffer) and jumps over each data block by its recorded
// size, so stored bytes are never taken for markers or headers. Where the
// bytes break the format it resynchronises at the next marker it can trust
// and hands the skipped range to a reporter instead of passing over it in
// silence. After data whose recorded size proved wrong only a block's first
// line is trusted: the import it broke takes no further entries.
//
// A block begins at a line that is exactly "#ENTRY_BEGIN". While the reader
// is out of step (inside a damaged range, or on a line that is damage
// itself, such as torn data re-read as lines) a line that ENDS with
// "#ENTRY_BEGIN" begins a block too, where the marker begins, and the bytes
// before it on that line belong to the damaged range: older writers
// appended the next import straight after a killed one's last bytes, with
// no line feed between. A line taken in step (a header line, the vault's
// own lines) splits only when the next line is a "datetime=" line, which
// the writer puts nowhere but right after "#ENTRY_BEGIN": then it was torn
// (cut inside a header line) after all. Data bytes jumped over by their
// size never split, nor does a marker followed by a carriage return.
//
// A failed read is thrown (VaultReadError), never taken for the end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/line_cursor.hpp"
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
  std::vector<VaultDamage> reports;  // every report heard, in vault order
};

// One thing the reader met, in vault order. Each import gives its head,
// then one item per complete entry, then its end; an import's entries
// come before its end is read, so an item holds one entry at most.
struct VaultItem {
  enum class Kind {
    ImportHead,  // `import`: number, offset, datetime, origin, authenticator; no entries
    Entry,       // `entry`: one entry whose data was reached
    ImportEnd,   // `import`: the head as finally read, `closed`, `total_bytes`; no entries
  };
  Kind kind = Kind::ImportHead;
  int importNumber = 0;        // the import it belongs to, from 1 in vault order, counting every block
  VaultGroup import;           // ImportHead and ImportEnd: the import's own fields, `entries` left empty
  VaultEntry entry;            // Entry: the entry
  std::size_t entryCount = 0;  // ImportEnd: how many Entry items the import gave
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

  // The next item; false at the end of the vault. Memory stays bounded
  // whatever an import holds: an entry is handed over as soon as its data
  // has been reached. An import's head is handed over when its first entry
  // begins (or it ends): a "datetime=", "origin=" or "import_auth=" line
  // after that (never the writer's) shows only in the end item. Damage
  // is reported, in vault order, as it is met, before the items after it.
  // Only the fields of the item's kind are set; the others keep what they
  // held.
  bool next(VaultItem& item);

  // Reads on to the next block, empty or not, collecting its entries: the
  // ImportEnd item with every Entry item before it. False at the end.
  bool nextImport(VaultGroup& import);
  // Reads on to the next block that holds at least one entry.
  bool nextImportWithEntries(VaultGroup& import);

 private:
  // Where the reader stands between lines.
  enum class State {
    OutsideImports,  // before the first block (the vault's own lines), or after a block's end marker
    ImportHead,      // after "#ENTRY_BEGIN": its datetime, origin and authenticator lines, before any entry
    BetweenEntries,  // after an entry's data: the next "file=" or the block's end marker
    EntryHeader,     // after "file=": the entry's header lines up to "#DATA_BEGIN"
    ImportBroken,    // after data of a wrong size: out of step up to the block's end marker or the next block
  };
  // A line taken in step that ended in "#ENTRY_BEGIN": torn, if the next
  // line is a block's datetime line.
  struct TornLine {
    std::uint64_t start;     // where the line starts
    std::uint64_t markerAt;  // where its "#ENTRY_BEGIN" starts
  };
  void handleLine(const VaultLine& line);
  bool takeLine(const VaultLine& line);
  bool takeOutside(const VaultLine& line);
  bool takeInImport(const VaultLine& line);
  bool takeEntryHeader(const VaultLine& line);
  bool takeInBrokenImport(const VaultLine& line);
  void beginImport(std::uint64_t offset);
  void beginEntry(const std::string& text, std::uint64_t start);
  void dataStep();
  bool dataFramedAt(std::uint64_t dataEnd, bool& exact);
  void endHead();
  void closeImport(bool closedByMarker);
  void finish();
  void markDamaged(std::uint64_t start, VaultDamage::Kind kind, const std::string& file = {});
  void endDamage(std::uint64_t end);
  void report(const VaultDamage& damage);

  LineCursor cursor_;                                      // the vault's bytes, read as lines or jumped over
  VaultLine line_;                                         // the line being handled; its buffer serves every line
  VaultReporter* reporter_;                                // hears of every damaged range; may be null
  std::function<void(std::string_view)> lineObserver_;     // sees every line read as a line
  std::vector<std::pair<std::string, std::string>> vaultLines_;  // the vault's own lines before its first block

  State state_ = State::OutsideImports;  // what the next line may be
  int importsSeen_ = 0;                  // blocks begun so far: the open one's number
  VaultGroup import_;                    // the open import's own fields and totals; never its entries
  std::size_t entryCount_ = 0;           // Entry items the open import gave
  VaultEntry entry_;                     // the entry being read, or the complete one waiting as an item
  std::optional<VaultDamage> damage_;    // the range being skipped, until the reader is back in step
  std::optional<TornLine> tornLine_;     // the last line, if it was taken in step yet ended in "#ENTRY_BEGIN"
  bool headReady_ = false;               // an ImportHead item waits, its fields in head_
  VaultGroup head_;                      // the waiting ImportHead item's fields
  bool entryReady_ = false;              // an Entry item waits: entry_ is complete
  std::optional<VaultGroup> ended_;      // a waiting ImportEnd item's fields
  std::size_t endedEntryCount_ = 0;      // the waiting ImportEnd item's count of entries
  bool finished_ = false;                // the vault's end has been reached and closed what was open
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
