/*
 * Converts a stored file's key facts to header lines and back again. readEntryFacts derives the
 * facts from content through readKeyContent. entryFactLines turns them into ordered key and value
 * pairs, with joinWeakReasons for the weak list. recordedEntryFacts parses header text back, with
 * splitWeakReasons and decimal undoing that encoding. The literal values "none" and "1" are shared
 * by both directions, so a change to one side must be matched on the other.
 */
#include "ops/entry_facts.hpp"

#include <charconv>

#include "vault/vault_format.hpp"

namespace vf = vault_format;

namespace {

// Written as the type of a file that is no key, and read back as an empty keyType.
constexpr std::string_view kNotAKey = "none";
constexpr std::string_view kYes = "1";

// Calls `each(key, value)` for every "key=value" line of `text`.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find(vf::kLineFeed);
    const std::string_view line = text.substr(0, end);
    // A last line without a line feed is still visited; npos empties the text and so ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    // The key keeps its '=' so it compares directly with the format's key constants, and lines
    // without '=' are skipped; "key_bits=2048" gives "key_bits=" and "2048".
    if (equals != std::string_view::npos) each(line.substr(0, equals + 1), line.substr(equals + 1));
  }
}

std::optional<unsigned> decimal(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, trailing characters, a sign or a value too large for unsigned all give nothing;
  // "2048x" is rejected rather than read as 2048.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

EntryFacts readEntryFacts(std::string_view head, std::uint64_t size) {
  std::optional<KeyReading> reading = readKeyContent(head, size);
  // Content that readKeyContent cannot read gives default facts, whose empty keyType means no key.
  if (!reading) return {};
  // A recognised key without a type string is still typed "unknown", so isKey() holds for it.
  return {reading->content.type.empty() ? std::string("unknown") : reading->content.type,
          std::move(reading->facts)};
}

std::string joinWeakReasons(const std::vector<std::string>& reasons) {
  std::string joined;
  // No comma goes before the first reason: {"a","b"} gives "a,b".
  for (const std::string& reason : reasons) joined += (joined.empty() ? "" : ",") + reason;
  return joined;
}

std::vector<std::string> splitWeakReasons(std::string_view joined) {
  std::vector<std::string> reasons;
  while (!joined.empty()) {
    const std::size_t comma = joined.find(',');
    // Empty tokens are dropped, so "a,,b," splits into a and b.
    if (const std::string_view token = joined.substr(0, comma); !token.empty()) reasons.emplace_back(token);
    joined = comma == std::string_view::npos ? std::string_view() : joined.substr(comma + 1);
  }
  return reasons;
}

std::vector<std::pair<std::string_view, std::string>> entryFactLines(const EntryFacts& entry, bool sayNoKey) {
  std::vector<std::pair<std::string_view, std::string>> lines;
  if (!entry.isKey()) {
    // With sayNoKey, a non-key still gets a type line of "none"; otherwise it gets no lines at
    // all.
    if (sayNoKey) lines.emplace_back(vf::kKeyTypeKey, std::string(kNotAKey));
    return lines;
  }
  const KeyFacts& facts = entry.facts;
  // The type line always comes first. Each other line appears only when its fact is set (a
  // non-empty string, nonzero bits or a true private flag), in this fixed order.
  lines.emplace_back(vf::kKeyTypeKey, entry.keyType);
  if (!facts.fingerprint.empty()) lines.emplace_back(vf::kKeyFingerprintKey, facts.fingerprint);
  if (facts.bits != 0) lines.emplace_back(vf::kKeyBitsKey, std::to_string(facts.bits));
  if (!facts.notAfter.empty()) lines.emplace_back(vf::kKeyNotAfterKey, facts.notAfter);
  if (!facts.weak.empty()) lines.emplace_back(vf::kKeyWeakKey, joinWeakReasons(facts.weak));
  if (!facts.identity.empty()) lines.emplace_back(vf::kKeyIdentityKey, facts.identity);
  if (facts.holdsPrivateKey) lines.emplace_back(vf::kKeyPrivateKey, std::string(kYes));
  return lines;
}

std::optional<EntryFacts> recordedEntryFacts(std::string_view headerText) {
  std::optional<EntryFacts> recorded;
  EntryFacts entry;
  KeyFacts& facts = entry.facts;
  // When a key repeats, the last line wins for that field.
  forEachLine(headerText, [&](std::string_view key, std::string_view value) {
    if (key.size() < 4 || key.substr(0, 4) != "key_") return;  // the common case, passed over at once
    if (key == vf::kKeyTypeKey) {
      // Only a type line marks facts as recorded; other key_ lines on their own count for nothing.
      recorded.emplace();
      entry.keyType = value == kNotAKey ? std::string() : std::string(value);
    } else if (key == vf::kKeyFingerprintKey) {
      facts.fingerprint = value;
    } else if (key == vf::kKeyBitsKey) {
      // A bits value that does not parse becomes 0, the same as an absent one, so it would not be
      // written back.
      facts.bits = decimal(value).value_or(0);
    } else if (key == vf::kKeyNotAfterKey) {
      facts.notAfter = value;
    } else if (key == vf::kKeyWeakKey) {
      facts.weak = splitWeakReasons(value);
    } else if (key == vf::kKeyIdentityKey) {
      facts.identity = value;
    } else if (key == vf::kKeyPrivateKey) {
      facts.holdsPrivateKey = value == kYes;
    }
  });
  // Header text with no type line gives nothing, which tells an entry without recorded facts from
  // one recorded as no key.
  if (!recorded) return std::nullopt;
  // Facts of a file recorded as no key are not believed.
  if (!entry.isKey()) return EntryFacts{};
  return entry;
}
