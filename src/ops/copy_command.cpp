/*
 * Runs the flow shared by cat and extract: it opens the vault, picks candidate copies of the name,
 * tries them through command.attempt, and then reports. A missing name is refused on standard
 * error, and the lack of an intact copy is thrown. Warnings about refused newer copies, damaged
 * earlier copies and newer differing copies go to standard error before taken runs.
 */
#include "ops/copy_command.hpp"

#include <ostream>
#include <stdexcept>

CommandResult runCopyCommand(const std::string& name, const ImportChoice& choice, const Console& console,
                             const vault_crypto::PassphraseSources* passphrases, const CopyCommand& command,
                             const std::function<void()>& taken) {
  std::optional<OpenVault> vault = openForCommand(console, "Vault nao encontrado.", passphrases);
  if (!vault) return CommandResult::Refused;
  const CopyCandidates candidates = copyCandidates(*vault, name, choice);
  // NotInImport names the import number that was asked for; NotStored says the name is absent from
  // the vault.
  if (candidates.missing != CopyCandidates::Missing::None) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name)
                << (candidates.missing == CopyCandidates::Missing::NotInImport
                        ? " nao encontrado na importacao " + std::to_string(choice.number) + ".\n"
                        : std::string(" nao encontrado no vault.\n"));
    return CommandResult::Refused;
  }
  const ChosenCopy chosen = takeCopy(
      *vault, candidates, [&](const StoredCopy& copy) { return command.attempt(*vault, copy); },
      VerdictVoice::CommandLine);
  // A newer copy refused must not be passed over in silence, least of all
  // when nothing else could be handed back.
  for (const std::string& line : refusedNewerTexts(chosen, console.forErr(name)))
    console.err << "[Keyhold] Aviso: " << line << "\n";
  // The refused newer copies are reported before this throw, so they appear even when nothing was
  // handed back.
  if (!chosen.taken) throw std::runtime_error(noIntactCopyText(chosen));
  if (chosen.earlierDamaged)
    console.err << "[Keyhold] " << console.forErr(name) << " " << command.earlierVerb << " da importacao "
                << chosen.taken->import << " (" << console.forErr(chosen.taken->datetime)
                << "): as copias anteriores estao danificadas.\n";
  if (const std::string newer = newerCopiesText(chosen, console.forErr(name), std::string(command.command));
      !newer.empty())
    console.err << "[Keyhold] " << newer << "\n";
  // taken runs only after every message has been written.
  if (taken) taken();
  return CommandResult::Completed;
}
