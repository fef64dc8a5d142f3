/*
 * Reads a stored file's bytes out of the vault into a sink while checking them against the
 * recorded CRC-32. A sealed entry is also opened chunk by chunk with the vault's key, bound to the
 * file name alone, to nothing, or to the name plus the link its import chains from. The public
 * function then turns a result that checks but lacks the writer's exact framing into Unframed.
 * Callers must not commit anything until the result is Ok.
 */
#include "ops/file_bytes.hpp"

#include <sodium.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"

namespace vc = vault_crypto;

namespace {

EntryCheck streamCheckedBytes(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                              const EntryOpening& opening, const std::function<void(std::string_view)>& sink) {
  // No cipher means plaintext: the bytes go straight to the sink while their CRC-32 is checked.
  if (entry.cipher.empty()) return streamEntryData(vault, static_cast<std::uint64_t>(entry.data_offset), size,
                                                   entry.crc32, sink);
  // Stays empty for the unbound cipher; any cipher name other than the three known ones throws
  // before anything is read.
  std::string boundTo;
  if (entry.cipher == vc::kChainedCipherName) {
    if (opening.chainsFrom == nullptr)
      throw std::runtime_error("Erro ao ler " + entry.file + ": a importacao nao foi autenticada");
    boundTo = vc::chainedBinding(entry.file, *opening.chainsFrom);
  } else if (entry.cipher == vc::kCipherName) {
    boundTo = entry.file;
  } else if (entry.cipher != vc::kUnboundCipherName) {
    throw std::runtime_error("Erro ao ler " + entry.file + ": cifra desconhecida (" + entry.cipher + ")");
  }
  if (opening.key == nullptr)
    throw std::runtime_error("Erro ao ler " + entry.file + ": os dados estao cifrados e falta a chave");

  vc::Opener opener(*opening.key, size, boundTo);
  std::vector<char> plain;
  vc::OpenStatus status = vc::OpenStatus::Ok;
  // The CRC-32 is taken over the sealed bytes as read. Each chunk goes through the opener, and
  // only the plaintext it releases reaches the sink. After the first opening failure, later chunks
  // are skipped, but reading and the CRC check run to the end.
  EntryCheck check = streamEntryData(vault, static_cast<std::uint64_t>(entry.data_offset), size, entry.crc32,
                                     [&](std::string_view sealed) {
                                       if (status != vc::OpenStatus::Ok) return;
                                       plain.clear();
                                       status = opener.push(std::span<const char>(sealed.data(), sealed.size()), plain);
                                       if (sink && !plain.empty()) sink(std::string_view(plain.data(), plain.size()));
                                     });
  // finish runs only when both reading and opening succeeded, so a short or CRC-failing read keeps
  // its own status.
  if (status == vc::OpenStatus::Ok && check.status == EntryCheck::Status::Ok) status = opener.finish();
  // A key's plaintext must not linger in freed memory.
  sodium_memzero(plain.data(), plain.capacity());
  // A CRC or short-data failure outranks an opening failure. Only bytes that pass their CRC-32 but
  // do not open become Unauthentic, with the opener's own description.
  if (check.status == EntryCheck::Status::Ok && status != vc::OpenStatus::Ok) {
    check.status = EntryCheck::Status::Unauthentic;
    check.failure = vc::describe(status);
  }
  return check;
}

}  // namespace

EntryCheck streamFileBytes(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                           const EntryOpening& opening, const std::function<void(std::string_view)>& sink) {
  EntryCheck check = streamCheckedBytes(vault, entry, size, opening, sink);
  // A size one off can cover bytes whose CRC-32 was taken over just those
  // bytes; the writer's exact framing after them is what shows the size true.
  if (check.status == EntryCheck::Status::Ok && !entry.exactly_framed) check.status = EntryCheck::Status::Unframed;
  return check;
}
