#include "vault/vault_reader.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "vault/vault_format.hpp"

namespace vf = vault_format;

namespace {

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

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

bool openVaultForReading(std::ifstream& in) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::string(vf::kVaultFileName), error)) return false;
  in.open(std::string(vf::kVaultFileName), std::ios::binary);
  return in.is_open();
}

VaultReader::VaultReader(std::istream& in) : in_(in) {
  const std::streampos start = in_.tellg();
  in_.seekg(0, std::ios::end);
  const std::streampos end = in_.tellg();
  if (start >= 0 && end >= start) length_ = static_cast<std::uint64_t>(end - start);
  in_.seekg(start);
  position_ = start >= 0 ? static_cast<std::uint64_t>(start) : 0;
  length_ += position_;
}

bool VaultReader::readLine(std::string& line) {
  if (!std::getline(in_, line)) return false;
  position_ += line.size();
  if (!in_.eof()) ++position_;  // the line feed
  return true;
}

bool VaultReader::nextGroup(VaultGroup& group, std::vector<EntryFraming>* framing) {
  std::string line;
  while (!ready_ && !finished_) {
    if (readLine(line)) {
      if (lineObserver_) lineObserver_(line);
      handleLine(line);
    } else {
      finished_ = true;
      if (blockOpen_) closeBlock();
    }
  }
  if (!ready_) return false;
  group = std::move(*ready_);
  ready_.reset();
  if (framing) *framing = std::move(readyFraming_);
  readyFraming_.clear();
  return true;
}

void VaultReader::handleLine(const std::string& line) {
  if (line == vf::kEntryBegin) {
    if (blockOpen_) closeBlock();
    blockOpen_ = true;
    return;
  }
  if (!blockOpen_) return;
  if (startsWith(line, vf::kDatetimeKey)) {
    group_.datetime = line.substr(vf::kDatetimeKey.size());
  } else if (startsWith(line, vf::kOriginKey)) {
    group_.origin = line.substr(vf::kOriginKey.size());
  } else if (startsWith(line, vf::kFileKey)) {
    closeEntry();
    entryOpen_ = true;
    entry_.file = line.substr(vf::kFileKey.size());
  } else if (entryOpen_ && startsWith(line, vf::kSizeKey)) {
    entryFraming_.sizeText = line.substr(vf::kSizeKey.size());
    entry_.size = parseSizeOrZero(*entryFraming_.sizeText);
  } else if (entryOpen_ && startsWith(line, vf::kCrc32Key)) {
    entry_.crc32 = parseCrcOrZero(line.substr(vf::kCrc32Key.size()));
  } else if (entryOpen_ && startsWith(line, vf::kSmartSummaryKey)) {
    entry_.smart_summary = line.substr(vf::kSmartSummaryKey.size());
  } else if (entryOpen_ && line == vf::kDataBegin) {
    dataStep();
  } else if (line == vf::kEntryEnd) {
    closeBlock();
  }
}

// Jumps over the data by its recorded size and expects the framing after it.
// When the framing is not there (a wrong size, an entry cut short), the data
// is read as lines from its first byte, so the next block is still found.
void VaultReader::dataStep() {
  const std::uint64_t dataOffset = position_;
  entry_.data_offset = static_cast<std::int64_t>(dataOffset);
  bool framed = false;
  if (entry_.size <= length_ - dataOffset) {
    const std::uint64_t after = dataOffset + entry_.size;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(after));
    position_ = after;
    const int next = in_.peek();
    if (next == vf::kCarriageReturn) {
      in_.get();
      ++position_;
      if (in_.peek() == vf::kLineFeed) {
        in_.get();
        ++position_;
      }
    } else if (next == vf::kLineFeed) {
      in_.get();
      ++position_;
    }
    std::string line;
    framed = readLine(line) && line == vf::kDataEnd;
  }
  if (!framed) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(dataOffset));
    position_ = dataOffset;
  }
  entryFraming_.dataFramed = framed;
  closeEntry();
}

void VaultReader::closeEntry() {
  if (entryOpen_ && entry_.data_offset >= 0) {
    group_.total_bytes += entry_.size;
    group_.entries.push_back(std::move(entry_));
    groupFraming_.push_back(std::move(entryFraming_));
  }
  entryOpen_ = false;
  entry_ = VaultEntry{};
  entryFraming_ = EntryFraming{};
}

void VaultReader::closeBlock() {
  closeEntry();
  if (!group_.entries.empty()) {
    ready_ = std::move(group_);
    readyFraming_ = std::move(groupFraming_);
  }
  group_ = VaultGroup{};
  groupFraming_.clear();
  blockOpen_ = false;
}
