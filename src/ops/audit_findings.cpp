/*
 * Derives audit findings from each key's facts, in input order. Expiry compares fixed-width UTC
 * timestamps as text against now and a horizon withinDays later, and a notAfter of any other width
 * yields no expiry finding. Duplicates go through a map from a same-key string to the first key
 * that produced it, so each later holder names that first one.
 */
#include "ops/audit_findings.hpp"

#include <charconv>
#include <ctime>
#include <map>
#include <utility>

namespace {

// A century of days at 365.25 days a year; parseAuditDays rejects anything larger.
constexpr unsigned kMostDays = 36525;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::size_t kTimestampBytes = 20;  // "YYYY-MM-DDTHH:MM:SSZ"

// What makes two keys one key stored twice; empty when nothing can tell.
std::string sameKeyAs(const EntryFacts& entry) {
  const KeyFacts& facts = entry.facts;
  // Leading with the key type keeps a private key from matching its own public key or certificate;
  // certificates also need the same notAfter.
  if (entry.keyType == "certificate")
    return facts.fingerprint.empty() ? std::string() : entry.keyType + "|" + facts.fingerprint + "|" + facts.notAfter;
  return facts.identity.empty() ? std::string() : entry.keyType + "|" + facts.identity;
}

}  // namespace

std::string_view findingKindWord(AuditFinding::Kind kind) {
  switch (kind) {
    case AuditFinding::Kind::Expired:
      return "expired";
    case AuditFinding::Kind::Expiring:
      return "expiring";
    case AuditFinding::Kind::Weak:
      return "weak";
    case AuditFinding::Kind::Duplicate:
      break;
  }
  return "duplicate";
}

std::string utcTimestamp(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return {};
  char text[64];
  // strftime counts bytes without the terminator; any count other than 20, such as 21 for a year
  // past 9999, yields an empty string.
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) != kTimestampBytes) return {};
  return text;
}

std::vector<AuditFinding> auditFindings(const std::vector<AuditedKey>& keys, std::int64_t now, unsigned withinDays) {
  // Timestamps of one fixed width compare as text.
  const std::string nowText = utcTimestamp(now);
  const std::string horizon = utcTimestamp(now + static_cast<std::int64_t>(withinDays) * kSecondsPerDay);
  std::map<std::string, const AuditedKey*> firstHolder;
  std::vector<AuditFinding> findings;
  for (const AuditedKey& key : keys) {
    if (!key.facts.isKey()) continue;
    const KeyFacts& facts = key.facts.facts;
    // Skipped when now cannot be formatted; an empty horizon marks nothing as expiring, since
    // every timestamp sorts after the empty string.
    if (facts.notAfter.size() == kTimestampBytes && !nowText.empty()) {
      if (facts.notAfter < nowText)
        findings.push_back({key.import, key.name, AuditFinding::Kind::Expired, facts.notAfter, {}, 0, {}});
      else if (facts.notAfter <= horizon)
        findings.push_back({key.import, key.name, AuditFinding::Kind::Expiring, facts.notAfter, {}, 0, {}});
    }
    if (!facts.weak.empty())
      findings.push_back({key.import, key.name, AuditFinding::Kind::Weak, {}, facts.weak, 0, {}});
    if (const std::string same = sameKeyAs(key.facts); !same.empty()) {
      // emplace keeps the first holder, and a later key with the same string is reported against
      // it.
      const auto [first, isFirst] = firstHolder.emplace(same, &key);
      if (!isFirst)
        findings.push_back({key.import, key.name, AuditFinding::Kind::Duplicate, {}, {}, first->second->import,
                            first->second->name});
    }
  }
  return findings;
}

std::optional<unsigned> parseAuditDays(std::string_view text) {
  unsigned days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  // Signs, spaces, trailing text such as "12d", overflow and values over 36525 all give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || days > kMostDays)
    return std::nullopt;
  return days;
}
