#include "vault/vault_reader.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include "vault/vault_format.hpp"

namespace vf = vault_format;
using vault_lines::isHeaderLine;
using vault_lines::startsWith;

namespace {

// strtoull over the value; reports whether digits were read and the value fit.
struct ParsedNumber {
  unsigned long long value = 0;
  bool digits = false;
  bool fits = false;
};

ParsedNumber parseNumber(const std::string& text, int base) {
  ParsedNumber parsed;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  parsed.value = std::strtoull(begin, &end, base);
  parsed.digits = end != begin;
  parsed.fits = parsed.digits && errno != ERANGE;
  return parsed;
}

// An entry's header keys the reader keeps, each with where its value goes.
// Other "key=value" lines still belong to the entry (its header text).
struct EntryKey {
  std::string_view key;                         // with its "="
  void (*set)(VaultEntry&, std::string_view);  // stores the value in the entry
};

const EntryKey kEntryKeys[] = {
    {vf::kSizeKey,
     [](VaultEntry& e, std::string_view v) {
       e.size_text = std::string(v);
       e.size = parseSizeOrZero(*e.size_text);
     }},
    {vf::kCrc32Key, [](VaultEntry& e, std::string_view v) { e.crc32 = parseCrcOrZero(std::string(v)); }},
    {vf::kSmartSummaryKey, [](VaultEntry& e, std::string_view v) { e.smart_summary = v; }},
    {vf::kSmartToolKey, [](VaultEntry& e, std::string_view v) { e.smart_tool = v; }},
    {vf::kSmartSchemeKey, [](VaultEntry& e, std::string_view v) { e.smart_scheme = v; }},
    {vf::kSmartTypeKey, [](VaultEntry& e, std::string_view v) { e.smart_type = v; }},
    {vf::kSmartRoleKey, [](VaultEntry& e, std::string_view v) { e.smart_role = v; }},
    {vf::kCipherKey, [](VaultEntry& e, std::string_view v) { e.cipher = v; }},
    {vf::kPlainSizeKey, [](VaultEntry& e, std::string_view v) { e.plain_size = std::string(v); }},
};

}  // namespace

std::uint64_t parseSizeOrZero(const std::string& text) {
  const ParsedNumber parsed = parseNumber(text, 10);
  return parsed.fits ? parsed.value : 0;
}

std::uint32_t parseCrcOrZero(const std::string& text) {
  const ParsedNumber parsed = parseNumber(text, 16);
  if (!parsed.fits || parsed.value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(parsed.value);
}

std::uint64_t parseSizeStrict(const std::string& text) {
  const ParsedNumber parsed = parseNumber(text, 10);
  if (!parsed.digits) throw std::invalid_argument("invalid stoull argument");
  if (!parsed.fits) throw std::out_of_range("stoull argument out of range");
  return parsed.value;
}

std::string damageReason(const VaultDamage& damage) {
  switch (damage.kind) {
    case VaultDamage::Kind::ShortData:
      return "dados de " + damage.file + " mais curtos que o declarado";
    case VaultDamage::Kind::UnframedData:
      return "dados de " + damage.file + " sem o marcador de fim no tamanho declarado";
    case VaultDamage::Kind::ImportNotClosed:
      return "importacao nao encerrada";
    case VaultDamage::Kind::StrayBytes:
      return "bytes fora do formato";
    case VaultDamage::Kind::LongLine:
      return "linha longa demais";
  }
  return {};
}

std::string describeDamage(const VaultDamage& damage) {
  std::string text;
  if (damage.import > 0) text = "importacao " + std::to_string(damage.import) + ", ";
  return text + "byte " + std::to_string(damage.offset) + " (" + std::to_string(damage.length) +
         " bytes): " + damageReason(damage);
}

VaultReader::VaultReader(VaultSource& source, VaultReporter* reporter) : cursor_(source), reporter_(reporter) {}

bool VaultReader::next(VaultItem& item) {
  while (!headReady_ && !entryReady_ && !ended_ && !finished_) {
    if (cursor_.readLine(line_)) {
      if (lineObserver_) lineObserver_(line_.text);
      handleLine(line_);
    } else {
      finish();
    }
  }
  // One line makes at most one of each, in this order.
  if (headReady_) {
    headReady_ = false;
    item.kind = VaultItem::Kind::ImportHead;
    item.importNumber = head_.number;
    item.import = std::move(head_);
  } else if (entryReady_) {
    entryReady_ = false;
    item.kind = VaultItem::Kind::Entry;
    item.importNumber = import_.number;
    item.entry = std::move(entry_);
  } else if (ended_) {
    item.kind = VaultItem::Kind::ImportEnd;
    item.importNumber = ended_->number;
    item.import = std::move(*ended_);
    item.entryCount = endedEntryCount_;
    ended_.reset();
  } else {
    return false;
  }
  return true;
}

bool VaultReader::nextImport(VaultGroup& import) {
  std::vector<VaultEntry> entries;
  VaultItem item;
  while (next(item)) {
    if (item.kind == VaultItem::Kind::Entry) {
      entries.push_back(std::move(item.entry));
    } else if (item.kind == VaultItem::Kind::ImportEnd) {
      import = std::move(item.import);
      import.entries = std::move(entries);
      return true;
    }
  }
  return false;
}

bool VaultReader::nextImportWithEntries(VaultGroup& import) {
  while (nextImport(import))
    if (!import.entries.empty()) return true;
  return false;
}

void VaultReader::report(const VaultDamage& damage) {
  if (reporter_) reporter_->damaged(damage);
}

void VaultReader::markDamaged(std::uint64_t start, VaultDamage::Kind kind, const std::string& file) {
  if (damage_) return;  // already skipping: the range grows until the reader is back in step
  damage_ = VaultDamage{kind, start, 0, state_ != State::OutsideImports ? import_.number : 0, file};
}

void VaultReader::endDamage(std::uint64_t end) {
  if (!damage_) return;
  damage_->length = end - damage_->offset;
  report(*damage_);
  damage_.reset();
}

void VaultReader::handleLine(const VaultLine& line) {
  const std::optional<TornLine> torn = std::exchange(tornLine_, std::nullopt);
  if (!line.tooLong && line.text == vf::kEntryBegin) {
    beginImport(line.start);
    return;
  }
  // A line taken in step that ended in the marker was torn after all when
  // a "datetime=" line follows it: the writer puts one only right after
  // "#ENTRY_BEGIN".
  if (torn && !line.tooLong && startsWith(line.text, vf::kDatetimeKey)) {
    markDamaged(torn->start, VaultDamage::Kind::StrayBytes);
    beginImport(torn->markerAt);
    takeLine(line);
    return;
  }
  // Out of step, a block's first line may come glued to the damaged bytes
  // before it (see the header).
  const bool glued = line.endsWith(vf::kEntryBegin);
  const std::uint64_t markerAt = line.start + line.size - (glued ? vf::kEntryBegin.size() : 0);
  if (glued && damage_) {
    beginImport(markerAt);
    return;
  }
  if (line.tooLong) {
    markDamaged(line.start, VaultDamage::Kind::LongLine);
  } else if (!takeLine(line)) {
    markDamaged(line.start, VaultDamage::Kind::StrayBytes);
  } else {
    if (glued) tornLine_ = TornLine{line.start, markerAt};
    return;
  }
  if (glued) beginImport(markerAt);
}

bool VaultReader::takeLine(const VaultLine& line) {
  switch (state_) {
    case State::OutsideImports:
      return takeOutside(line);
    case State::ImportHead:
    case State::BetweenEntries:
    case State::EntryHeader:
      return takeInImport(line);
    case State::ImportBroken:
      return takeInBrokenImport(line);
  }
  return false;
}

bool VaultReader::takeOutside(const VaultLine& line) {
  const std::string& text = line.text;
  // Before the first block stand the vault's own lines, if any.
  if (importsSeen_ == 0 && !damage_ && isHeaderLine(text)) {
    const std::size_t equals = text.find('=');
    vaultLines_.emplace_back(text.substr(0, equals + 1), text.substr(equals + 1));
    return true;
  }
  // The empty line after each block is the format's; anything else out here is not.
  return text.empty() && !damage_;
}

bool VaultReader::takeInImport(const VaultLine& line) {
  const std::string& text = line.text;
  if (startsWith(text, vf::kDatetimeKey)) {
    import_.datetime = text.substr(vf::kDatetimeKey.size());
  } else if (startsWith(text, vf::kOriginKey)) {
    import_.origin = text.substr(vf::kOriginKey.size());
  } else if (startsWith(text, vf::kFileKey)) {
    beginEntry(text, line.start);
  } else if (text == vf::kEntryEnd) {
    endDamage(line.start);
    closeImport(true);
  } else if (state_ == State::EntryHeader) {
    return takeEntryHeader(line);
  } else if (startsWith(text, vf::kImportAuthKey)) {
    if (import_.authenticator) import_.authenticator_repeated = true;
    import_.authenticator = text.substr(vf::kImportAuthKey.size());
  } else if (startsWith(text, vf::kChainNextKey)) {
    if (import_.chain_next) import_.chain_next_repeated = true;
    import_.chain_next = text.substr(vf::kChainNextKey.size());
  } else {
    return false;
  }
  return true;
}

bool VaultReader::takeEntryHeader(const VaultLine& line) {
  const std::string& text = line.text;
  entry_.header_text.append(text).push_back(vf::kLineFeed);
  if (text == vf::kDataBegin) {
    endDamage(line.start);
    dataStep();
    return true;
  }
  if (!isHeaderLine(text)) return false;
  for (const EntryKey& key : kEntryKeys) {
    if (startsWith(text, key.key)) {
      key.set(entry_, std::string_view(text).substr(key.key.size()));
      break;
    }
  }
  return true;
}

bool VaultReader::takeInBrokenImport(const VaultLine& line) {
  // The skip's range goes on to the import's end marker, if one comes.
  if (line.text != vf::kEntryEnd) return false;
  endDamage(line.start);
  closeImport(true);
  return true;
}

void VaultReader::beginImport(std::uint64_t offset) {
  endDamage(offset);
  if (state_ != State::OutsideImports) {
    report({VaultDamage::Kind::ImportNotClosed, import_.offset, offset - import_.offset, import_.number, {}});
    closeImport(false);
  }
  import_ = VaultGroup{};
  import_.number = ++importsSeen_;
  import_.offset = offset;
  entryCount_ = 0;
  state_ = State::ImportHead;
}

void VaultReader::beginEntry(const std::string& text, std::uint64_t start) {
  endDamage(start);
  endHead();
  // An entry before it whose data was never reached is dropped.
  entry_ = VaultEntry{};
  entry_.file = text.substr(vf::kFileKey.size());
  entry_.header_text.append(text).push_back(vf::kLineFeed);
  state_ = State::EntryHeader;
}

// Jumps over the data by its recorded size and expects the framing after it.
// When the framing is not there (a wrong size, an entry cut short), the data
// is read as lines from its first byte, so the next block is still found,
// and the range up to it is reported.
void VaultReader::dataStep() {
  const std::uint64_t dataOffset = cursor_.position();
  entry_.data_offset = static_cast<std::int64_t>(dataOffset);
  const bool fits = entry_.size <= cursor_.length() - dataOffset;
  bool exact = false;
  const bool framed = fits && dataFramedAt(dataOffset + entry_.size, exact);
  if (!framed) {
    cursor_.seek(dataOffset);
    markDamaged(dataOffset, fits ? VaultDamage::Kind::UnframedData : VaultDamage::Kind::ShortData, entry_.file);
  }
  entry_.framed = framed;
  entry_.exactly_framed = exact;
  import_.total_bytes += entry_.size;
  ++entryCount_;
  entryReady_ = true;
  // Where the data ends is not known, so neither is where this import's
  // entries do: it takes no more. What follows is damage up to its end
  // marker or the next block's first line, and an entry line in it never
  // joins this import.
  state_ = framed ? State::BetweenEntries : State::ImportBroken;
}

// Whether "#DATA_END" stands as a line right after the data, a line ending
// (LF, CR LF or CR) or none between; the cursor ends past it when it does.
// `exact` tells the writer's own bytes: a size one off can still land on a
// tolerated framing, only "\n#DATA_END\n" to the last line feed shows the
// size was right.
bool VaultReader::dataFramedAt(std::uint64_t dataEnd, bool& exact) {
  cursor_.seek(dataEnd);
  const int next = cursor_.peekByte();
  if (next == vf::kCarriageReturn) {
    cursor_.seek(dataEnd + 1);
    if (cursor_.peekByte() == vf::kLineFeed) cursor_.seek(dataEnd + 2);
  } else if (next == vf::kLineFeed) {
    cursor_.seek(dataEnd + 1);
  }
  VaultLine end;
  const bool framed = cursor_.readLine(end) && !end.tooLong && end.text == vf::kDataEnd;
  exact = framed && next == vf::kLineFeed && cursor_.position() == dataEnd + vf::kDataTrailer.size();
  return framed;
}

void VaultReader::endHead() {
  if (state_ != State::ImportHead) return;
  head_ = import_;
  headReady_ = true;
}

void VaultReader::closeImport(bool closedByMarker) {
  endHead();
  ended_ = std::move(import_);
  ended_->closed = closedByMarker;
  endedEntryCount_ = entryCount_;
  import_ = VaultGroup{};
  entryCount_ = 0;
  state_ = State::OutsideImports;
}

void VaultReader::finish() {
  finished_ = true;
  endDamage(cursor_.length());
  if (state_ != State::OutsideImports) {
    report({VaultDamage::Kind::ImportNotClosed, import_.offset, cursor_.length() - import_.offset, import_.number, {}});
    closeImport(false);
  }
}
