/*
 * Restores one stored copy of a name into restore/. extractFromVault wraps restoreCopy in a
 * CopyCommand, and runCopyCommand calls it for the chosen copy or copies; `restored` is written by
 * each call and read by the success message, which prints the path and byte count.
 */
#include "ops/vault_extract.hpp"

#include <optional>
#include <stdexcept>

#include "ops/copy_command.hpp"
#include "ops/entry_restore.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

CommandResult extractFromVault(const std::string& name, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases) {
  return extractFromVault(name, ImportChoice{}, console, passphrases);
}

namespace {

// One copy restored to restore/: nothing when it was, else why not.
std::optional<std::string> restoreCopy(OpenVault& vault, const StoredCopy& copy, const std::string& name,
                                       const std::string& outputName, RestoreOutcome& restored) {
  try {
    // An entry with no size text counts as size 0. Unparsable or out-of-range text throws, and the
    // catches below turn that into a reason, so one bad copy does not end the command.
    const std::uint64_t size = copy.entry->size_text ? parseSizeStrict(*copy.entry->size_text) : 0;
    restored = restoreEntry(vault.source(), *copy.entry, size,
                            RestoreRequest{std::string(vf::kRestoreDirName), false, outputName, NamingPolicy::Replace,
                                           vault.opening(copy.import)});
    if (restored.restored) return std::nullopt;
    // When the copy was not restored, its check result becomes the reason text, worded for the
    // command line.
    return verdictText(dataVerdict(*copy.entry, restored.check), *copy.entry, name, VerdictVoice::CommandLine);
  } catch (const std::invalid_argument& unreadable) {
    return unreadable.what();
  } catch (const std::out_of_range& unreadable) {
    return unreadable.what();
  }
}

}  // namespace

CommandResult extractFromVault(const std::string& name, const ImportChoice& choice, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases) {
  const std::string outputName = lastNameComponent(name);
  RestoreOutcome restored;
  const CopyCommand extract{"extract", "restaurado", [&](OpenVault& vault, const StoredCopy& copy) {
                              // Empty, "." and ".." do not name a file inside restore/, so they
                              // are refused before anything is written.
                              if (outputName.empty() || outputName == "." || outputName == "..")
                                throw std::runtime_error("Nome invalido para restaurar: " + name);
                              return restoreCopy(vault, copy, name, outputName, restored);
                            }};
  return runCopyCommand(name, choice, console, passphrases, extract, [&] {
    console.out << "[Keyhold] Extraido para " << console.forOut(restored.path) << " (" << restored.bytes
                << " bytes)\n";
  });
}

CommandResult extractFromVault(const std::string& name, std::ostream& out, std::ostream& err) {
  // No passphrase sources are passed.
  return extractFromVault(name, Console{out, err});
}
