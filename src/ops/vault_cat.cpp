#include "ops/vault_cat.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "ops/file_bytes.hpp"
#include "ops/stored_copies.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_reader.hpp"

CommandResult catStoredFile(const std::string& name, const ImportChoice& choice, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  std::vector<StoredCopy> copies = findCopies(*vault, name);
  if (choice.kind == ImportChoice::Kind::Number) {
    std::erase_if(copies, [&](const StoredCopy& copy) { return copy.import != choice.number; });
    if (copies.empty()) {
      console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado na importacao "
                  << choice.number << ".\n";
      return CommandResult::Refused;
    }
    copies.resize(1);
  } else if (choice.kind == ImportChoice::Kind::Last) {
    std::reverse(copies.begin(), copies.end());
  }
  if (copies.empty()) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado no vault.\n";
    return CommandResult::Refused;
  }

  std::vector<const VaultEntry*> entries;
  for (const StoredCopy& copy : copies) entries.push_back(&copy.entry);
  const std::optional<vault_crypto::VaultKey> key = keyForEntries(*vault, entries, passphrases);
  const vault_crypto::VaultKey* keyPointer = key ? &*key : nullptr;

  std::string firstFailure;
  for (const StoredCopy& copy : copies) {
    // First pass: the whole copy checked (a sealed one authenticated in
    // full); nothing is written for a damaged one.
    const EntryCheck check = streamFileBytes(*vault, copy.entry, copy.entry.size, keyPointer, {});
    if (check.status != EntryCheck::Status::Ok) {
      if (firstFailure.empty()) firstFailure = describeEntryCheck(check, name, copy.entry.size, copy.entry.crc32);
      continue;
    }
    if (&copy != &copies.front() && choice.kind == ImportChoice::Kind::Any)
      console.err << "[Keyhold] " << console.forErr(name) << " lido da importacao " << copy.import << " ("
                  << console.forErr(copy.datetime) << "): as copias anteriores estao danificadas.\n";
    // Second pass: the same bytes out. The vault only grows, so they are the
    // bytes just checked; if not, the error still says so.
    const EntryCheck again = streamFileBytes(*vault, copy.entry, copy.entry.size, keyPointer, [&](std::string_view chunk) {
      console.out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
    if (again.status != EntryCheck::Status::Ok)
      throw std::runtime_error(describeEntryCheck(again, name, copy.entry.size, copy.entry.crc32) +
                               " (o vault mudou durante a leitura)");
    return CommandResult::Completed;
  }
  if (copies.size() > 1)
    firstFailure += " (nenhuma das " + std::to_string(copies.size()) + " copias esta intacta)";
  throw std::runtime_error(firstFailure);
}
