#include "vault/vault_tail.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

namespace {

// Reads one block from `offset` exactly as the writer writes it.
class StrictImport {
 public:
  enum class Outcome {
    Whole,       // the block is complete; end() is where it ends
    CutShort,    // the vault ends inside it, and all before the end is as written
    NotAsWritten,
  };

  StrictImport(VaultSource& vault, std::uint64_t offset) : vault_(vault), at_(offset), length_(vault.length()) {}

  Outcome read() {
    std::string line;
    bool whole = false;
    if (!nextLine(line, whole)) return Outcome::CutShort;
    if (tooLong_) return Outcome::NotAsWritten;
    if (!whole) return prefixOf(line, vf::kEntryBegin) ? Outcome::CutShort : Outcome::NotAsWritten;
    if (line != vf::kEntryBegin) return Outcome::NotAsWritten;
    bool inEntry = false;
    std::uint64_t size = 0;
    bool sized = false;
    for (;;) {
      if (!nextLine(line, whole)) return Outcome::CutShort;
      if (tooLong_) return Outcome::NotAsWritten;
      if (!whole) return partialLineFits(line, inEntry) ? Outcome::CutShort : Outcome::NotAsWritten;
      if (line == vf::kEntryEnd) {
        if (inEntry) return Outcome::NotAsWritten;
        // The blank line after the marker is the writer's, when it is there.
        if (at_ < length_ && peek() == vf::kLineFeed) ++at_;
        return Outcome::Whole;
      }
      if (line.rfind(vf::kFileKey, 0) == 0) {
        if (inEntry) return Outcome::NotAsWritten;
        inEntry = true;
        sized = false;
        continue;
      }
      if (inEntry && line == vf::kDataBegin) {
        if (!sized) return Outcome::NotAsWritten;
        const Outcome data = skipData(size);
        if (data != Outcome::Whole) return data;
        inEntry = false;
        continue;
      }
      if (!isKeyValue(line)) return Outcome::NotAsWritten;
      if (inEntry && line.rfind(vf::kSizeKey, 0) == 0) {
        const std::string digits = line.substr(vf::kSizeKey.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
          return Outcome::NotAsWritten;
        size = std::stoull(digits);
        sized = true;
      }
    }
  }

  std::uint64_t end() const { return at_; }

 private:
  static bool prefixOf(std::string_view part, std::string_view whole) { return whole.substr(0, part.size()) == part; }

  static bool isKeyValue(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    for (char c : line.substr(0, equals))
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  }

  // The vault's last bytes, with no line feed after them: a line the writer
  // was cut off inside.
  static bool partialLineFits(std::string_view line, bool inEntry) {
    if (prefixOf(line, vf::kFileKey) || line.rfind(vf::kFileKey, 0) == 0) return true;
    if (!inEntry && prefixOf(line, vf::kEntryEnd)) return true;
    if (inEntry && prefixOf(line, vf::kDataBegin)) return true;
    const std::size_t equals = line.find('=');
    std::string_view key = line.substr(0, equals);
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  }

  int peek() {
    char byte = 0;
    vault_.readAt(at_, &byte, 1);
    return static_cast<unsigned char>(byte);
  }

  // A line from at_; false at the end of the vault. `whole` tells whether
  // its line feed was there; a line longer than any header is not as written.
  bool nextLine(std::string& line, bool& whole) {
    line.clear();
    whole = false;
    if (at_ >= length_) return false;
    char chunk[512];
    while (at_ < length_) {
      const std::size_t got = vault_.readAt(at_, chunk, sizeof chunk);
      const std::string_view piece(chunk, got);
      const std::size_t feed = piece.find(vf::kLineFeed);
      const std::size_t take = feed == std::string_view::npos ? got : feed;
      if (line.size() + take > vf::kMaxLineBytes) {
        tooLong_ = true;
        return true;
      }
      line.append(piece.substr(0, take));
      at_ += take;
      if (feed != std::string_view::npos) {
        ++at_;
        whole = true;
        break;
      }
    }
    return true;
  }

  // Whether "#ENTRY_END" stands as a line anywhere from at_ on: then the
  // vault does not end inside this data, its recorded size is wrong.
  bool blockEndFollows() {
    const std::string marker = std::string(1, vf::kLineFeed) + std::string(vf::kEntryEnd) + vf::kLineFeed;
    std::vector<char> chunk(1 << 20);
    std::uint64_t from = at_ > 0 ? at_ - 1 : 0;
    while (from < length_) {
      const std::size_t got = vault_.readAt(from, chunk.data(), chunk.size());
      if (std::string_view(chunk.data(), got).find(marker) != std::string_view::npos) return true;
      if (from + got >= length_) break;
      from += got - (marker.size() - 1);
    }
    return false;
  }

  // Past `size` data bytes and the trailer that follows them.
  Outcome skipData(std::uint64_t size) {
    if (size > length_ - at_) return blockEndFollows() ? Outcome::NotAsWritten : Outcome::CutShort;
    at_ += size;
    const std::string_view trailer = vf::kDataTrailer;
    const std::uint64_t present = std::min<std::uint64_t>(trailer.size(), length_ - at_);
    std::string bytes(static_cast<std::size_t>(present), '\0');
    if (present > 0) vault_.readAt(at_, bytes.data(), bytes.size());
    if (trailer.substr(0, bytes.size()) != bytes) return Outcome::NotAsWritten;
    at_ += present;
    return present < trailer.size() ? Outcome::CutShort : Outcome::Whole;
  }

  VaultSource& vault_;
  std::uint64_t at_;
  std::uint64_t length_;
  bool tooLong_ = false;
};

bool endsWith(VaultSource& vault, std::string_view ending) {
  if (vault.length() < ending.size()) return false;
  std::string bytes(ending.size(), '\0');
  vault.readAt(vault.length() - ending.size(), bytes.data(), bytes.size());
  return bytes == ending;
}

}  // namespace

std::optional<std::uint64_t> interruptedImportStart(VaultSource& vault) {
  const std::uint64_t length = vault.length();
  if (length == 0) return std::nullopt;
  // How every finished import ends: nothing more to look at.
  for (std::string_view ending : {"\n#ENTRY_END\n\n", "\n#ENTRY_END\n"})
    if (endsWith(vault, ending)) return std::nullopt;

  // The imports as the reader finds them; only the last ones can be debris.
  struct ImportSpan {
    std::uint64_t offset;
    bool closed;
  };
  std::vector<ImportSpan> imports;
  CollectingReporter damage;
  {
    VaultReader reader(vault, &damage);
    VaultGroup import;
    while (reader.nextImport(import)) imports.push_back({import.offset, import.closed});
  }

  if (imports.empty()) {
    // Nothing but the vault's own lines (or nothing) before a block's first
    // line cut short.
    std::uint64_t lineStart = length;
    char byte = 0;
    while (lineStart > 0 && length - lineStart <= vf::kEntryBegin.size()) {
      vault.readAt(lineStart - 1, &byte, 1);
      if (byte == vf::kLineFeed) break;
      --lineStart;
    }
    if (length - lineStart > vf::kEntryBegin.size()) return std::nullopt;
    for (const VaultDamage& report : damage.reports)
      if (report.offset < lineStart) return std::nullopt;
    StrictImport partial(vault, lineStart);
    return partial.read() == StrictImport::Outcome::CutShort ? std::optional<std::uint64_t>(lineStart) : std::nullopt;
  }

  StrictImport last(vault, imports.back().offset);
  switch (last.read()) {
    case StrictImport::Outcome::NotAsWritten:
      return std::nullopt;
    case StrictImport::Outcome::Whole: {
      // A whole block, then the first line of the next one cut short.
      if (last.end() >= length) return std::nullopt;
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
