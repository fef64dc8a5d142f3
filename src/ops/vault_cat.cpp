#include "ops/vault_cat.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>

#include "ops/copy_command.hpp"

CommandResult catStoredFile(const std::string& name, const ImportChoice& choice, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases) {
  const CopyCommand cat{"cat", "lido", [&](OpenVault& vault, const StoredCopy& copy) -> std::optional<std::string> {
                          // First pass: the whole copy checked (a sealed one authenticated
                          // in full); nothing is written for a damaged one.
                          const EntryVerdict verdict = vault.handBack(copy.import, *copy.entry, {});
                          if (!verdict.intact())
                            return verdictText(verdict, *copy.entry, name, VerdictVoice::CommandLine);
                          // Second pass: the same bytes out. The vault only grows, so they
                          // are the bytes just checked; if not, the error still says so.
                          const EntryVerdict again =
                              vault.handBack(copy.import, *copy.entry, [&](std::string_view chunk) {
                                console.out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                              });
                          if (!again.intact())
                            throw std::runtime_error(verdictText(again, *copy.entry, name, VerdictVoice::CommandLine) +
                                                     " (o vault mudou durante a leitura)");
                          return std::nullopt;
                        }};
  return runCopyCommand(name, choice, console, passphrases, cat);
}
