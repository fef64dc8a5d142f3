#include "ops/vault_forget.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/import_authentication.hpp"
#include "ops/vault_rewrite.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_writer.hpp"

namespace vc = vault_crypto;
namespace vf = vault_format;

namespace {

constexpr std::string_view kUnchanged = "; nada foi alterado";

// The import asked for and which of its entries go; a refusal's text otherwise.
struct Forgetting {
  const VaultGroup* import = nullptr;
  std::vector<bool> goes;  // per entry
  std::string refusal;
};

Forgetting chooseEntries(const std::vector<VaultGroup>& imports, const ForgetRequest& request) {
  Forgetting chosen;
  int number = request.import.number;
  if (request.import.kind == ImportChoice::Kind::Last) number = static_cast<int>(imports.size());
  if (number < 1 || static_cast<std::size_t>(number) > imports.size()) {
    chosen.refusal = "importacao " + std::to_string(request.import.number) + " nao existe (o vault tem " +
                     std::to_string(imports.size()) + ")";
    return chosen;
  }
  chosen.import = &imports[static_cast<std::size_t>(number - 1)];
  const std::vector<VaultEntry>& entries = chosen.import->entries;
  chosen.goes.assign(entries.size(), request.names.empty());
  for (const std::string& name : request.names) {
    bool found = false;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].file == name) chosen.goes[i] = found = true;
    if (!found) {
      chosen.refusal = "a importacao " + std::to_string(number) + " nao tem o arquivo " + name;
      return chosen;
    }
  }
  if (std::find(chosen.goes.begin(), chosen.goes.end(), true) == chosen.goes.end())
    chosen.refusal = "a importacao " + std::to_string(number) + " nao tem arquivos";
  return chosen;
}

// Where an entry's stored lines start: its header, then its data and trailer.
std::uint64_t headerStart(const VaultEntry& entry) {
  return static_cast<std::uint64_t>(entry.data_offset) - entry.header_text.size();
}
std::uint64_t storedLength(const VaultEntry& entry) {
  return entry.header_text.size() + entry.size + vf::kDataTrailer.size();
}

std::string readBytes(VaultSource& vault, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  bytes.resize(vault.readAt(offset, bytes.data(), size));
  return bytes;
}

// Where the bytes of import `index` end: where the next one begins.
std::uint64_t importEnd(const std::vector<VaultGroup>& imports, std::size_t index, std::uint64_t length) {
  return index + 1 < imports.size() ? imports[index + 1].offset : length;
}

// Whether the import holds nothing but its entries, each standing exactly
// as the writer puts it, so the kept ones can be copied whole and nothing
// damaged is dropped unseen.
bool copiable(OpenVault& vault, const Forgetting& chosen) {
  const VaultFraming& framing = vault.framing();
  const std::uint64_t begin = chosen.import->offset;
  const std::uint64_t end =
      importEnd(framing.imports, static_cast<std::size_t>(chosen.import->number - 1), vault.length());
  if (!chosen.import->closed ||
      std::any_of(framing.damage.begin(), framing.damage.end(),
                  [&](const VaultDamage& damage) { return damage.offset < end && damage.offset + damage.length > begin; }))
    return false;
  for (std::size_t i = 0; i < chosen.goes.size(); ++i) {
    const VaultEntry& entry = chosen.import->entries[i];
    if (chosen.goes[i]) continue;
    if (!entry.exactly_framed || entry.data_offset < static_cast<std::int64_t>(entry.header_text.size()) ||
        readBytes(vault.source(), headerStart(entry), entry.header_text.size()) != entry.header_text)
      return false;
  }
  return true;
}

// The new head lines of an authenticated import: a fresh authenticator
// over the entries left, and the link the next import chains from.
struct NewAuthenticator {
  vc::ChainLink link{};
  std::string chainNext;
};

NewAuthenticator reauthenticate(OpenVault& vault, const Forgetting& chosen, const vc::ChainLink& chainsFrom) {
  const VaultGroup& import = *chosen.import;
  std::vector<std::string> streamHeaders;
  std::vector<AuthenticatedEntry> kept;
  for (std::size_t i = 0; i < chosen.goes.size(); ++i)
    if (!chosen.goes[i]) {
      const VaultEntry& entry = import.entries[i];
      streamHeaders.push_back(readBytes(vault.source(), static_cast<std::uint64_t>(entry.data_offset),
                                        static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, vc::kStreamHeaderBytes))));
    }
  for (std::size_t i = 0, s = 0; i < chosen.goes.size(); ++i)
    if (!chosen.goes[i]) kept.push_back({import.entries[i].header_text, streamHeaders[s++]});
  NewAuthenticator made;
  // Forgotten before: the link after it stays the one it already keeps.
  made.chainNext = import.chain_next ? *import.chain_next : *import.authenticator;
  made.link = importAuthenticator(vault.chain().key(), chainsFrom, import.datetime, import.origin, kept, made.chainNext);
  return made;
}

// The import's head as the new vault holds it. In an encrypted vault (the
// key derived meanwhile) only an import its key holder wrote is rewritten:
// one written before imports were authenticated stays so, an authenticated
// one gets its new authenticator.
std::string newHead(OpenVault& vault, const Forgetting& chosen, bool encrypted,
                    std::optional<NewAuthenticator>& authenticator) {
  const VaultGroup& import = *chosen.import;
  std::string head = composeImportHead(import.datetime, import.origin);
  if (!encrypted) return head;
  const ImportAuthenticity& checked = vault.authenticity().at(static_cast<std::size_t>(import.number - 1));
  const Authenticity expected = import.authenticator ? Authenticity::Authentic : Authenticity::Legacy;
  if (checked.status != expected)
    throw std::runtime_error(forgedImportText(import.number) + std::string(kUnchanged));
  if (!import.authenticator) return head;
  authenticator = reauthenticate(vault, chosen, checked.chainsFrom);
  head.append(vf::kImportAuthKey).append(vc::encodeLink(authenticator->link)).push_back(vf::kLineFeed);
  head.append(vf::kChainNextKey).append(authenticator->chainNext).push_back(vf::kLineFeed);
  return head;
}

// The new vault: everything before and after the import copied as it is,
// the import's head written anew and its kept entries copied.
RewrittenVault composeForgetting(OpenVault& vault, const Forgetting& chosen, bool encrypted,
                                 RewriteOutput& output) {
  const std::vector<VaultGroup>& imports = vault.framing().imports;
  const VaultGroup& import = *chosen.import;
  const std::size_t index = static_cast<std::size_t>(import.number - 1);
  copyVaultBytes(vault.source(), 0, import.offset, output);
  std::optional<NewAuthenticator> authenticator;
  output.append(newHead(vault, chosen, encrypted, authenticator));
  std::vector<VaultGroup> after = imports;  // the imports as the new vault holds them
  after[index].entries.clear();
  for (std::size_t i = 0; i < chosen.goes.size(); ++i)
    if (!chosen.goes[i]) {
      const VaultEntry& entry = import.entries[i];
      copyVaultBytes(vault.source(), headerStart(entry), storedLength(entry), output);
      after[index].entries.push_back(entry);
    }
  output.append(vf::kImportTrailer);
  const std::uint64_t rest = importEnd(imports, index, vault.length());
  copyVaultBytes(vault.source(), rest, vault.length() - rest, output);
  if (authenticator) {
    after[index].authenticator = vc::encodeLink(authenticator->link);
    after[index].chain_next = authenticator->chainNext;
  }
  return RewrittenVault{vault.framing().vaultLines, storedChain(after)};
}

void sayRefusal(const Console& console, const std::string& why) {
  console.err << "[Keyhold] " << console.forErr(why) << kUnchanged << "\n";
}

CommandResult refused(const Console& console, const std::string& why) {
  sayRefusal(console, why);
  return CommandResult::Refused;
}

// The question, or --yes, or the refusal without a terminal.
bool confirmed(const ForgetRequest& request, const Console& console, const Forgetting& chosen) {
  if (request.confirmed) return true;
  std::string names;
  for (std::size_t i = 0; i < chosen.goes.size(); ++i)
    if (chosen.goes[i]) names += (names.empty() ? "" : ", ") + chosen.import->entries[i].file;
  const std::optional<bool> answer =
      request.ask ? request.ask("Esquecer da importacao " + std::to_string(chosen.import->number) + ": " +
                                console.forErr(names) + "? O vault sera regravado. [s/N] ")
                  : std::nullopt;
  if (!answer) sayRefusal(console, "sem terminal para confirmar: passe --yes para esquecer sem perguntar");
  else if (!*answer) console.err << "[Keyhold] Nada foi esquecido.\n";
  return answer.value_or(false);
}

void printSummary(const Console& console, const Forgetting& chosen, std::uint64_t oldLength,
                  std::uint64_t newLength) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < chosen.goes.size(); ++i)
    if (chosen.goes[i]) {
      ++count;
      console.out << "[Keyhold] Esquecido: " << console.forOut(chosen.import->entries[i].file) << "\n";
    }
  console.out << "[Keyhold] Forget concluido: " << count << " arquivo(s) esquecido(s) da importacao "
              << chosen.import->number << ", " << (oldLength > newLength ? oldLength - newLength : 0)
              << " bytes liberados.\n";
}

}  // namespace

CommandResult forgetFiles(const ForgetRequest& request, const Console& console) {
  std::optional<VaultRewrite> rewrite = VaultRewrite::begin(console, "Vault nao encontrado.", {request.passphrases, {}, {}});
  if (!rewrite) return CommandResult::Refused;
  OpenVault& vault = rewrite->vault();
  const Forgetting chosen = chooseEntries(vault.framing().imports, request);
  if (!chosen.refusal.empty()) return refused(console, chosen.refusal);
  const int number = chosen.import->number;
  if (!copiable(vault, chosen))
    return refused(console, "a importacao " + std::to_string(number) + " esta danificada (keyhold verify)");
  if (!confirmed(request, console, chosen)) return CommandResult::Refused;
  // The passphrase now, before anything is written; the key is derived
  // while the bytes before the import are copied.
  const bool encrypted = vault.encrypted();
  if (encrypted) vault.beginUnlock();
  const std::uint64_t oldLength = vault.length();
  const std::uint64_t newLength = rewrite->replace(
      [&](RewriteOutput& output) { return composeForgetting(vault, chosen, encrypted, output); });
  printSummary(console, chosen, oldLength, newLength);
  return CommandResult::Completed;
}

std::optional<bool> askOnTerminal(const std::string& question) {
  if (::isatty(STDIN_FILENO) == 0) return std::nullopt;
  std::cerr << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "s" || answer == "S" || answer == "sim" || answer == "Sim";
}
