#pragma once
// The first half of an import: what will be stored, decided with nothing
// locked and nothing written. The directory is walked, every file read
// through and checksummed, classified, and asked about when doubtful.

#include <optional>
#include <string>
#include <vector>

#include "ops/console_text.hpp"
#include "ops/directory_import.hpp"
#include "ops/source_file.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_record.hpp"
#include "smart/smart_info.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_writer.hpp"

struct PlannedFile {
  std::string name;
  std::string path;
  SourceRead read;  // what the plan read: the commit must read the same again
  SmartInfo smart;
};

struct ImportPlan {
  std::string directory;
  std::optional<VaultAppender> vault;  // opened, not locked
  // An encrypted vault's key, derived while the files were read.
  std::optional<PendingVaultKey> pendingKey;
  std::vector<std::pair<std::string, std::string>> vaultLines;  // its own lines, where the chain starts
  std::optional<VaultWatch> watch;  // this machine's record of the vault
  std::vector<PlannedFile> files;
  bool someLeftOut = false;  // a file the vault cannot hold was named on `err`
};

// The plan, or nothing when it is refused (the refusal is one line on
// `err`): DIR not a directory or not storable as an origin, the vault not
// openable. Notices (a file left out, the vault itself skipped) go to `err`;
// none, and no question, before an encrypted vault's passphrase is known to
// be right. Other failures are thrown.
std::optional<ImportPlan> planImport(const std::string& directory, const ImportChannels& channels,
                                     const Console& console);
