#pragma once
// `audit`: what needs attention among the stored keys, from the newest
// copy of each name: expired and expiring certificates and keys, weak
// keys, and one key stored under two names. It reads the facts each import
// recorded, so it needs no passphrase; files stored before facts were
// recorded are read from their content where that needs no passphrase
// (a plaintext vault), or with it when asked to (`open`).

#include <cstdint>
#include <optional>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

struct AuditOptions {
  unsigned withinDays = 30;  // "expiring": its validity ends within this many days
  bool json = false;
  bool open = false;  // an encrypted vault's files without recorded facts are opened
  std::optional<std::int64_t> now = {};  // seconds since the epoch; the clock's when unset
  const vault_crypto::PassphraseSources* passphrases = nullptr;  // the process's when null
};

// One line per finding on standard output, "IMPORT  NAME  KIND  DETAIL", or
// with `json` one object {"findings": [...], "not_examined": N}. Files left
// unexamined are counted in one line on standard error. Completed when there
// is nothing to report, Incomplete when there is, Refused without a vault.
CommandResult auditVault(const Console& console, const AuditOptions& options);
