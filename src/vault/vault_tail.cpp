#include "vault/vault_tail.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/line_cursor.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;
using vault_lines::hasHeaderKey;
using vault_lines::isHeaderLine;
using vault_lines::startsWith;

namespace {

// The vault's last bytes, with no line feed after them: a line the writer
// was cut off inside.
bool partialLineFits(std::string_view line, bool inEntry) {
  if (startsWith(vf::kFileKey, line) || startsWith(line, vf::kFileKey)) return true;
  if (!inEntry && startsWith(vf::kEntryEnd, line)) return true;
  if (inEntry && startsWith(vf::kDataBegin, line)) return true;
  return hasHeaderKey(line);
}

// Reads one block from `offset` exactly as the writer writes it.
class StrictImport {
 public:
  enum class Outcome {
    Whole,       // the block is complete; end() is where it ends
    CutShort,    // the vault ends inside it, and all before the end is as written
    NotAsWritten,
  };

  StrictImport(VaultSource& vault, std::uint64_t offset) : cursor_(vault) { cursor_.seek(offset); }

  Outcome read() {
    VaultLine line;
    if (!cursor_.readLine(line)) return Outcome::CutShort;
    if (line.tooLong) return Outcome::NotAsWritten;
    if (!line.whole) return startsWith(vf::kEntryBegin, line.text) ? Outcome::CutShort : Outcome::NotAsWritten;
    if (line.text != vf::kEntryBegin) return Outcome::NotAsWritten;
    for (;;) {
      if (!cursor_.readLine(line)) return Outcome::CutShort;
      if (line.tooLong) return Outcome::NotAsWritten;
      if (!line.whole) return partialLineFits(line.text, inEntry_) ? Outcome::CutShort : Outcome::NotAsWritten;
      if (line.text == vf::kEntryEnd) {
        if (inEntry_) return Outcome::NotAsWritten;
        // The blank line after the marker is the writer's, when it is there.
        if (cursor_.peekByte() == vf::kLineFeed) cursor_.seek(cursor_.position() + 1);
        return Outcome::Whole;
      }
      const std::optional<Outcome> stop = takeLine(line.text);
      if (stop) return *stop;
    }
  }

  std::uint64_t end() const { return cursor_.position(); }

 private:
  // One line inside the block; an outcome when it settles the block.
  std::optional<Outcome> takeLine(const std::string& line) {
    if (startsWith(line, vf::kFileKey)) {
      if (inEntry_) return Outcome::NotAsWritten;
      inEntry_ = true;
      size_.reset();
      return std::nullopt;
    }
    if (inEntry_ && line == vf::kDataBegin) {
      if (!size_) return Outcome::NotAsWritten;
      const Outcome data = skipData(*size_);
      if (data != Outcome::Whole) return data;
      inEntry_ = false;
      return std::nullopt;
    }
    if (!isHeaderLine(line)) return Outcome::NotAsWritten;
    if (inEntry_ && startsWith(line, vf::kSizeKey)) {
      const std::string digits = line.substr(vf::kSizeKey.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
        return Outcome::NotAsWritten;
      size_ = std::stoull(digits);
    }
    return std::nullopt;
  }

  // Whether "#ENTRY_END" stands as a line anywhere from the cursor on (at a
  // line's start): then the vault does not end inside this data, its
  // recorded size is wrong.
  bool blockEndFollows() {
    VaultLine line;
    while (cursor_.readLine(line))
      if (line.whole && !line.tooLong && line.text == vf::kEntryEnd) return true;
    return false;
  }

  // Past `size` data bytes and the trailer that follows them.
  Outcome skipData(std::uint64_t size) {
    if (size > cursor_.length() - cursor_.position())
      return blockEndFollows() ? Outcome::NotAsWritten : Outcome::CutShort;
    cursor_.seek(cursor_.position() + size);
    const std::string present = cursor_.peek(vf::kDataTrailer.size());
    if (!startsWith(vf::kDataTrailer, present)) return Outcome::NotAsWritten;
    cursor_.seek(cursor_.position() + present.size());
    return present.size() < vf::kDataTrailer.size() ? Outcome::CutShort : Outcome::Whole;
  }

  LineCursor cursor_;                   // the block's bytes, from its first line on
  bool inEntry_ = false;                // between an entry's "file=" and its "#DATA_BEGIN"
  std::optional<std::uint64_t> size_;   // the open entry's "size=", once read
};

bool endsWith(VaultSource& vault, std::string_view ending) {
  if (vault.length() < ending.size()) return false;
  std::string bytes(ending.size(), '\0');
  vault.readAt(vault.length() - ending.size(), bytes.data(), bytes.size());
  return bytes == ending;
}

// An import as the reader finds it; only the last ones can be debris.
struct ImportSpan {
  std::uint64_t offset;  // where its "#ENTRY_BEGIN" starts
  bool closed;           // ended by its own "#ENTRY_END"
};

// With no import found: nothing but the vault's own lines (or nothing)
// before a block's first line cut short.
std::optional<std::uint64_t> firstBlockCutShort(VaultSource& vault, const std::vector<VaultDamage>& damage) {
  const std::uint64_t length = vault.length();
  std::uint64_t lineStart = length;
  char byte = 0;
  while (lineStart > 0 && length - lineStart <= vf::kEntryBegin.size()) {
    vault.readAt(lineStart - 1, &byte, 1);
    if (byte == vf::kLineFeed) break;
    --lineStart;
  }
  if (length - lineStart > vf::kEntryBegin.size()) return std::nullopt;
  for (const VaultDamage& report : damage)
    if (report.offset < lineStart) return std::nullopt;
  StrictImport partial(vault, lineStart);
  return partial.read() == StrictImport::Outcome::CutShort ? std::optional<std::uint64_t>(lineStart) : std::nullopt;
}

std::optional<std::uint64_t> debrisAmong(VaultSource& vault, const std::vector<ImportSpan>& imports) {
  StrictImport last(vault, imports.back().offset);
  switch (last.read()) {
    case StrictImport::Outcome::NotAsWritten:
      return std::nullopt;
    case StrictImport::Outcome::Whole: {
      // A whole block, then the first line of the next one cut short.
      if (last.end() >= vault.length()) return std::nullopt;
      StrictImport next(vault, last.end());
      return next.read() == StrictImport::Outcome::CutShort ? std::optional<std::uint64_t>(last.end()) : std::nullopt;
    }
    case StrictImport::Outcome::CutShort:
      break;
  }
  // The unfinished block's data may have held a block's first line, which
  // the reader took for a block of its own: the debris begins at the first
  // of those unfinished imports that is cut short itself.
  std::uint64_t start = imports.back().offset;
  for (std::size_t i = imports.size() - 1; i-- > 0 && !imports[i].closed;) {
    StrictImport earlier(vault, imports[i].offset);
    if (earlier.read() != StrictImport::Outcome::CutShort) break;
    start = imports[i].offset;
  }
  return start;
}

}  // namespace

std::optional<std::uint64_t> interruptedImportStart(VaultSource& vault) {
  if (vault.length() == 0) return std::nullopt;
  // How every finished import ends: nothing more to look at.
  const std::string lineFeed(1, vf::kLineFeed);
  for (const std::string& ending :
       {lineFeed + std::string(vf::kImportTrailer), lineFeed + std::string(vf::kEntryEnd) + lineFeed})
    if (endsWith(vault, ending)) return std::nullopt;

  std::vector<ImportSpan> imports;
  CollectingReporter damage;
  {
    VaultReader reader(vault, &damage);
    for (VaultItem item; reader.next(item);)
      if (item.kind == VaultItem::Kind::ImportEnd) imports.push_back({item.import.offset, item.import.closed});
  }
  return imports.empty() ? firstBlockCutShort(vault, damage.reports) : debrisAmong(vault, imports);
}
