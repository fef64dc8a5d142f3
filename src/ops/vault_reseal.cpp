/*
 * Writes an encrypted vault anew under a fresh key: the new key lines first, then every import in
 * its old order. Each entry's contents are handed back by the open vault, sealed again and written
 * after a header whose CRC is patched in afterwards. Resealer threads one chain link through the
 * imports: the chain starts from a link over the new vault lines, and each import's authenticator
 * covers its resealed headers and stream headers and is chained from the one before. Values known
 * only after their bytes follow, the CRC and authenticator, are overwritten in place by offset, so
 * the output must support writeAt.
 */
#include "ops/vault_reseal.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/import_auth.hpp"
#include "ops/import_authentication.hpp"
#include "vault/crc32.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_writer.hpp"

namespace vc = vault_crypto;
namespace vf = vault_format;

namespace {

using VaultLines = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void refuseCopy(const VaultGroup& import, const VaultEntry& entry, const EntryVerdict& verdict) {
  throw std::runtime_error("importacao " + std::to_string(import.number) + ": " +
                           verdictText(verdict, entry, entry.file, VerdictVoice::Verify) + "; nada foi alterado");
}

// The plain size of a stored copy: a sealed one's follows from its sealed
// size (a size no plaintext seals to is refused as data cut short).
std::optional<std::uint64_t> plainSizeOf(const VaultEntry& entry) {
  // A plain entry has no cipher, so its stored size is already its plain size.
  if (entry.cipher.empty()) return entry.size;
  // Nothing is returned when no plaintext seals to this size; reseal refuses that as short data.
  return vc::plainSizeOf(entry.size);
}

// Both fields, with the header as finally written, CRC included, feed the import's authenticator.
struct ResealedEntry {
  std::string headerText;
  std::string streamHeader;
};

class Resealer {
 public:
  Resealer(OpenVault& vault, const vc::VaultKey& key, RewriteOutput& out,
           const std::function<void(std::uint64_t)>& progress)
      : vault_(vault), key_(key), chainKey_(key), out_(out), progress_(progress) {}

  vc::ChainLink start(const VaultLines& lines) { return vc::chainStart(chainKey_, lines); }

  // One import, chained from `link`; returns its authenticator.
  vc::ChainLink import(const VaultGroup& import, const vc::ChainLink& link) {
    std::size_t authAt = 0;
    const std::uint64_t headAt = out_.length();
    // The head leaves room of twice kLinkBytes at authAt, filled only after every entry is sealed,
    // since the authenticator covers them all.
    out_.append(composeAuthenticatedImportHead(import.datetime, import.origin, 2 * vc::kLinkBytes, &authAt));
    std::vector<ResealedEntry> entries;
    entries.reserve(import.entries.size());
    for (const VaultEntry& entry : import.entries) entries.push_back(reseal(import, entry, link));
    std::vector<AuthenticatedEntry> authenticated;
    authenticated.reserve(entries.size());
    for (const ResealedEntry& entry : entries) authenticated.push_back({entry.headerText, entry.streamHeader});
    // Chained from `link`, so resealing imports out of order would give a different chain.
    const vc::ChainLink auth = importAuthenticator(chainKey_, link, import.datetime, import.origin, authenticated);
    out_.writeAt(headAt + authAt, vc::encodeLink(auth));
    out_.append(vf::kImportTrailer);
    return auth;
  }

 private:
  ResealedEntry reseal(const VaultGroup& import, const VaultEntry& entry, const vc::ChainLink& link) {
    const std::optional<std::uint64_t> size = plainSizeOf(entry);
    if (!size) refuseCopy(import, entry, EntryVerdict{EntryVerdict::Kind::ShortData, {}, {}});
    const std::uint64_t plainSize = *size;
    std::size_t crcAt = 0;
    // The header's offset is kept so its CRC room can be overwritten once the sealed bytes are
    // known.
    const std::uint64_t headerAt = out_.length();
    std::string header = carryEntryHeader(
        entry.header_text, CarriedStorage{vc::sealedSize(plainSize), std::string(vc::kChainedCipherName), plainSize},
        &crcAt);
    out_.append(header);
    // Each sealed stream is bound to the entry's file and to the link its import is chained from.
    vc::Sealer sealer(key_, vc::chainedBinding(entry.file, link));
    std::vector<char> sealed;
    std::string streamHeader;
    std::uint32_t crc = 0;
    // Captures the stream header from the first sealed bytes only; the CRC runs over sealed bytes,
    // not plaintext.
    auto hand = [&] {
      if (streamHeader.empty()) streamHeader.assign(sealed.data(), vc::kStreamHeaderBytes);
      crc = updateCrc32(crc, sealed.data(), sealed.size());
      out_.append(std::string_view(sealed.data(), sealed.size()));
      sealed.clear();
    };
    const EntryVerdict verdict = vault_.handBack(import.number, entry, [&](std::string_view plain) {
      sealer.push(std::span<const char>(plain.data(), plain.size()), sealed);
      if (!sealed.empty()) hand();
      if (progress_) progress_(plain.size());
    });
    if (!verdict.intact()) refuseCopy(import, entry, verdict);
    // Contents that checked out but ran shorter or longer than the size the stored copy implies
    // are refused as short data.
    if (sealer.plainBytes() != plainSize) refuseCopy(import, entry, EntryVerdict{EntryVerdict::Kind::ShortData, {}, {}});
    sealer.finish(sealed);
    hand();
    out_.append(vf::kDataTrailer);
    const std::string room = crcRoomText(crc);
    out_.writeAt(headerAt + crcAt, room);
    // The CRC is patched both on disk and in the returned copy, so the authenticator sees the
    // header exactly as written.
    header.replace(crcAt, room.size(), room);
    return {std::move(header), std::move(streamHeader)};
  }

  OpenVault& vault_;
  const vc::VaultKey& key_;
  vc::ChainKey chainKey_;
  RewriteOutput& out_;
  const std::function<void(std::uint64_t)>& progress_;
};

}  // namespace

RewrittenVault resealVault(OpenVault& vault, const NewVaultKey& fresh, RewriteOutput& out, ResealCounts& counts,
                           const std::function<void(std::uint64_t)>& progress) {
  const VaultFraming& framing = vault.framing();
  // A vault with damaged stretches is refused before any byte is written.
  if (!framing.damage.empty())
    throw std::runtime_error(vault_path::vaultPath() +
                             " tem trechos danificados (keyhold verify os mostra); nada foi alterado");
  RewrittenVault rewritten;
  const auto lines = composeVaultKeyLines(fresh.lines);
  for (const auto& [key, value] : lines)
    rewritten.vaultLines.emplace_back(std::string(key), value);
  out.append(composeVaultLines(lines));
  Resealer resealer(vault, fresh.key, out, progress);
  vc::ChainLink link = resealer.start(rewritten.vaultLines);
  for (const VaultGroup& import : framing.imports) {
    link = resealer.import(import, link);
    // The chain collects each import's authenticator in order, the newest last.
    rewritten.chain.emplace_back(link);
    ++counts.imports;
    counts.files += import.entries.size();
  }
  return rewritten;
}
