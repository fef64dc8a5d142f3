#include "vault/vault_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"

namespace vf = vault_format;

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::size_t kFirstFillBytes = 4 * 1024;

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// "key=value" with a lower-case key: a header line of a kind this reader
// may not know (a newer writer's), which belongs to the entry all the same.
bool isHeaderLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  for (char c : line.substr(0, equals))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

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

VaultReader::VaultReader(VaultSource& source, VaultReporter* reporter)
    : source_(source), reporter_(reporter), length_(source.length()), buffer_(kBufferBytes) {}

void VaultReader::fill(std::uint64_t offset) {
  // Reading on from the buffer's end grows the piece read; after a jump
  // over data it starts small, since mostly a trailer and the next header
  // are wanted there.
  const bool sequential = offset == bufferStart_ + bufferLength_;
  fillBytes_ = sequential ? std::clamp(fillBytes_ * 2, kFirstFillBytes, buffer_.size()) : kFirstFillBytes;
  bufferStart_ = offset;
  bufferLength_ = source_.readAt(offset, buffer_.data(), fillBytes_);
  if (bufferLength_ == 0) throw VaultReadError("Erro ao ler " + vault_path::vaultPath() + ": fim inesperado");
}

int VaultReader::peekByte() {
  if (position_ >= length_) return -1;
  if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) fill(position_);
  return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(position_ - bufferStart_)]);
}

bool VaultReader::readLine(Line& line) {
  line.text.clear();
  line.tooLong = false;
  line.start = position_;
  if (position_ >= length_) return false;
  while (position_ < length_) {
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) fill(position_);
    const std::size_t at = static_cast<std::size_t>(position_ - bufferStart_);
    const char* begin = buffer_.data() + at;
    const std::size_t available = bufferLength_ - at;
    const auto* feed = static_cast<const char*>(std::memchr(begin, vf::kLineFeed, available));
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(feed - begin) : available;
    const std::size_t room = vf::kMaxLineBytes - line.text.size();
    if (take > room) line.tooLong = true;
    line.text.append(begin, std::min(take, room));
    position_ += take;
    if (feed != nullptr) {
      ++position_;
      break;
    }
  }
  return true;
}

bool VaultReader::nextImport(VaultGroup& import) {
  Line line;
  while (!ready_ && !finished_) {
    if (readLine(line)) {
      if (lineObserver_) lineObserver_(line.text);
      handleLine(line);
    } else {
      finished_ = true;
      endDamage(length_);
      if (importOpen_) {
        if (reporter_)
          reporter_->damaged({VaultDamage::Kind::ImportNotClosed, import_.offset, length_ - import_.offset,
                              import_.number, {}});
        closeImport(false);
      }
    }
  }
  if (!ready_) return false;
  import = std::move(*ready_);
  ready_.reset();
  return true;
}

bool VaultReader::nextImportWithEntries(VaultGroup& import) {
  while (nextImport(import))
    if (!import.entries.empty()) return true;
  return false;
}

void VaultReader::markDamaged(std::uint64_t start, VaultDamage::Kind kind, const std::string& file) {
  if (damage_) return;  // already skipping: the range grows until the reader is back in step
  damage_ = VaultDamage{kind, start, 0, importOpen_ ? import_.number : 0, file};
}

void VaultReader::endDamage(std::uint64_t end) {
  if (!damage_) return;
  damage_->length = end - damage_->offset;
  if (reporter_) reporter_->damaged(*damage_);
  damage_.reset();
}

void VaultReader::handleLine(const Line& line) {
  const std::string& text = line.text;
  if (line.tooLong) {
    markDamaged(line.start, VaultDamage::Kind::LongLine);
    return;
  }
  if (text == vf::kEntryBegin) {
    endDamage(line.start);
    if (importOpen_) {
      if (reporter_)
        reporter_->damaged({VaultDamage::Kind::ImportNotClosed, import_.offset, line.start - import_.offset,
                            import_.number, {}});
      closeImport(false);
    }
    importOpen_ = true;
    importBroken_ = false;
    import_ = VaultGroup{};
    import_.number = ++importsSeen_;
    import_.offset = line.start;
    return;
  }
  if (!importOpen_) {
    // Before the first block stand the vault's own lines, if any.
    if (importsSeen_ == 0 && !damage_ && isHeaderLine(text)) {
      const std::size_t equals = text.find('=');
      vaultLines_.emplace_back(text.substr(0, equals + 1), text.substr(equals + 1));
      return;
    }
    // The empty line after each block is the format's; anything else out here is not.
    if (!text.empty() || damage_) markDamaged(line.start, VaultDamage::Kind::StrayBytes);
    return;
  }
  if (importBroken_) {
    // The skip's range goes on to the import's end marker, if one comes.
    if (text == vf::kEntryEnd) {
      endDamage(line.start);
      closeImport(true);
    } else {
      markDamaged(line.start, VaultDamage::Kind::StrayBytes);
    }
    return;
  }
  if (startsWith(text, vf::kDatetimeKey)) {
    import_.datetime = text.substr(vf::kDatetimeKey.size());
  } else if (startsWith(text, vf::kOriginKey)) {
    import_.origin = text.substr(vf::kOriginKey.size());
  } else if (startsWith(text, vf::kFileKey)) {
    endDamage(line.start);
    closeEntry();
    entryOpen_ = true;
    entry_.file = text.substr(vf::kFileKey.size());
    entry_.header_text.append(text).push_back(vf::kLineFeed);
  } else if (entryOpen_ && text == vf::kDataBegin) {
    endDamage(line.start);
    entry_.header_text.append(text).push_back(vf::kLineFeed);
    dataStep();
  } else if (!entryOpen_ && startsWith(text, vf::kImportAuthKey)) {
    if (import_.authenticator) import_.authenticator_repeated = true;
    import_.authenticator = text.substr(vf::kImportAuthKey.size());
  } else if (entryOpen_ && isHeaderLine(text)) {
    entry_.header_text.append(text).push_back(vf::kLineFeed);
    const std::string_view value = std::string_view(text).substr(text.find('=') + 1);
    if (startsWith(text, vf::kSizeKey)) {
      entry_.size_text = std::string(value);
      entry_.size = parseSizeOrZero(*entry_.size_text);
    } else if (startsWith(text, vf::kCrc32Key)) {
      entry_.crc32 = parseCrcOrZero(std::string(value));
    } else if (startsWith(text, vf::kSmartSummaryKey)) {
      entry_.smart_summary = value;
    } else if (startsWith(text, vf::kSmartToolKey)) {
      entry_.smart_tool = value;
    } else if (startsWith(text, vf::kSmartSchemeKey)) {
      entry_.smart_scheme = value;
    } else if (startsWith(text, vf::kSmartTypeKey)) {
      entry_.smart_type = value;
    } else if (startsWith(text, vf::kSmartRoleKey)) {
      entry_.smart_role = value;
    } else if (startsWith(text, vf::kCipherKey)) {
      entry_.cipher = value;
    } else if (startsWith(text, vf::kPlainSizeKey)) {
      entry_.plain_size = std::string(value);
    }
  } else if (text == vf::kEntryEnd) {
    endDamage(line.start);
    closeImport(true);
  } else {
    if (entryOpen_) entry_.header_text.append(text).push_back(vf::kLineFeed);
    markDamaged(line.start, VaultDamage::Kind::StrayBytes);
  }
}

// Jumps over the data by its recorded size and expects the framing after it.
// When the framing is not there (a wrong size, an entry cut short), the data
// is read as lines from its first byte, so the next block is still found,
// and the range up to it is reported.
void VaultReader::dataStep() {
  const std::uint64_t dataOffset = position_;
  entry_.data_offset = static_cast<std::int64_t>(dataOffset);
  const bool fits = entry_.size <= length_ - dataOffset;
  bool framed = false;
  bool exact = false;
  if (fits) {
    const std::uint64_t dataEnd = dataOffset + entry_.size;
    position_ = dataEnd;
    const int next = peekByte();
    if (next == vf::kCarriageReturn) {
      ++position_;
      if (peekByte() == vf::kLineFeed) ++position_;
    } else if (next == vf::kLineFeed) {
      ++position_;
    }
    Line end;
    framed = readLine(end) && !end.tooLong && end.text == vf::kDataEnd;
    // A size one off can still land on a tolerated framing; only the
    // writer's own bytes, to the last line feed, show the size was exact.
    exact = framed && next == vf::kLineFeed && position_ == dataEnd + vf::kDataTrailer.size();
  }
  if (!framed) {
    position_ = dataOffset;
    markDamaged(dataOffset, fits ? VaultDamage::Kind::UnframedData : VaultDamage::Kind::ShortData, entry_.file);
  }
  entry_.framed = framed;
  entry_.exactlyFramed = exact;
  closeEntry();
  // Where the data ends is not known, so neither is where this import's
  // entries do: it takes no more. What follows is damage up to its end
  // marker or the next block's first line, and an entry line in it never
  // joins this import.
  if (!framed) importBroken_ = true;
}

void VaultReader::closeEntry() {
  if (entryOpen_ && entry_.data_offset >= 0) {
    import_.total_bytes += entry_.size;
    import_.entries.push_back(std::move(entry_));
  }
  entryOpen_ = false;
  entry_ = VaultEntry{};
}

void VaultReader::closeImport(bool closedByMarker) {
  closeEntry();
  import_.closed = closedByMarker;
  ready_ = std::move(import_);
  import_ = VaultGroup{};
  importOpen_ = false;
}
