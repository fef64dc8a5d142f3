#pragma once
// What `audit` finds among stored keys: pure, over the newest copy of each
// name and what is known of its key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/entry_facts.hpp"

// The newest copy of one stored name, with its key's facts.
struct AuditedKey {
  int import = 0;
  std::string name;
  EntryFacts facts;
};

struct AuditFinding {
  enum class Kind { Expired, Expiring, Weak, Duplicate };
  int import = 0;
  std::string name;
  Kind kind = Kind::Expired;
  std::string notAfter;           // Expired, Expiring
  std::vector<std::string> weak;  // Weak
  int sameImport = 0;             // Duplicate: the first name that holds the same key
  std::string sameName;
};

// "expired", "expiring", "weak", "duplicate".
std::string_view findingKindWord(AuditFinding::Kind kind);

// `seconds` since the epoch as "YYYY-MM-DDTHH:MM:SSZ" (UTC), the form facts record.
std::string utcTimestamp(std::int64_t seconds);

// The findings over `keys` (in vault order), each key's in turn: expired
// (its validity ended before `now`) or expiring (it ends within
// `withinDays` days of `now`), weak, and a duplicate of an earlier key.
// Two private keys, or two public keys, with one identity are one key
// stored twice; a private key and its own public key or certificate are a
// pair. Certificates are the same only when they are the same certificate.
std::vector<AuditFinding> auditFindings(const std::vector<AuditedKey>& keys, std::int64_t now, unsigned withinDays);

// The value of --within: a whole number of days, at most a century;
// nothing for anything else.
std::optional<unsigned> parseAuditDays(std::string_view text);
