#pragma once
// The first half of an import: what will be stored, decided with nothing
// locked and nothing written. The directory is walked, every file read
// through and checksummed, classified, and asked about when doubtful.

#include <optional>
#include <string>
#include <vector>

#include "ops/console_text.hpp"
#include "ops/directory_import.hpp"
#include "ops/entry_facts.hpp"
#include "ops/source_file.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/open_vault.hpp"
#include "ops/vault_record.hpp"
#include "smart/smart_info.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_writer.hpp"

struct PlannedFile {
  std::string name;
  std::string path;
  SourceRead read;  // what the plan read: the commit must read the same again
  SmartInfo smart;
  EntryFacts facts;  // what the content tells of its key, recorded with it
};

struct ImportPlan {
  std::string directory;
  std::optional<VaultAppender> vault;  // opened, not locked
  // The vault as it was read for the plan; an encrypted one's key is
  // derived while the files are read.
  std::optional<OpenVault> existing;
  std::optional<vault_fs::FileIdentity> identity;  // of the vault file read, when there was one
  // The key of the encrypted vault this import creates: the passphrase
  // variable set and no vault yet (or an empty file).
  std::optional<NewVaultKey> creating;
  bool encrypted() { return existing && existing->keyLines().has_value(); }
  std::vector<PlannedFile> files;
  bool someLeftOut = false;  // a file the vault cannot hold was named on `err`
};

// The vault opened for an import, before anything is walked or asked:
// `plan.vault` prepared (not locked), `plan.existing` read through it, an
// encrypted vault's passphrase asked for at once and its key derived on a
// thread of its own. Warnings go to `err`; a rollback the record finds is
// said through `rollback` when it is set. The refusal, when there is one,
// as its line.
std::optional<std::string> openVaultForImport(ImportPlan& plan, const vault_crypto::PassphraseSources* passphrases,
                                              std::ostream& err, std::optional<vault_fs::FileIdentity>& vaultIdentity,
                                              VaultWarn rollback = {});

// Files are read, asked about and stored in the byte order of their names,
// so answers piped in meet the files a listing of the directory shows.
// A weak key is one warning line on `err`, and is stored all the same.
// The plan, or nothing when it is refused (the refusal is one line on
// `err`): DIR not a directory or not storable as an origin, the vault not
// openable. Notices (a file left out, the vault itself skipped) go to `err`;
// none, and no question, before an encrypted vault's passphrase is known to
// be right. Other failures are thrown.
std::optional<ImportPlan> planImport(const std::string& directory, const ImportChannels& channels,
                                     const Console& console);
