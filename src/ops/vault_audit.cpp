#include "ops/vault_audit.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ops/audit_findings.hpp"
#include "ops/json_text.hpp"
#include "ops/open_vault.hpp"
#include "ops/ordered_workers.hpp"
#include "ops/vault_warnings.hpp"
#include "smart/key_content.hpp"

namespace {

struct NewestCopy {
  int import = 0;
  const VaultEntry* entry = nullptr;
};

// The newest copy of each name, in the vault order of those copies.
std::vector<NewestCopy> newestCopies(const VaultFraming& framing) {
  std::map<std::string_view, std::size_t> at;
  std::vector<NewestCopy> copies;
  for (const VaultGroup& import : framing.imports)
    for (const VaultEntry& entry : import.entries) {
      const auto [found, added] = at.emplace(entry.file, copies.size());
      if (added)
        copies.push_back({import.number, &entry});
      else
        copies[found->second] = {import.number, &entry};
    }
  std::stable_sort(copies.begin(), copies.end(), [](const NewestCopy& a, const NewestCopy& b) {
    return a.import < b.import || (a.import == b.import && a.entry < b.entry);
  });
  return copies;
}

// Small entries stand side by side: one read takes in many of them.
constexpr std::size_t kWindowBytes = 1 << 20;

// Bytes of the vault read through a window that takes in, at once, as much
// of what is wanted next (up to `until`) as fits in kWindowBytes.
class ReadWindow {
 public:
  explicit ReadWindow(VaultSource& source) : source_(source) {}
  // Nothing when the bytes are not all there.
  std::optional<std::string_view> read(std::uint64_t offset, std::size_t size, std::uint64_t until) {
    if (offset < start_ || offset + size > start_ + bytes_.size()) {
      const std::uint64_t want = std::max<std::uint64_t>(size, std::min<std::uint64_t>(until - offset, kWindowBytes));
      const std::uint64_t left = source_.length() - std::min(offset, source_.length());
      start_ = offset;
      bytes_.resize(static_cast<std::size_t>(std::min(want, left)));
      bytes_.resize(source_.readAt(offset, bytes_.data(), bytes_.size()));
      if (size > bytes_.size()) return std::nullopt;
    }
    return std::string_view(bytes_).substr(static_cast<std::size_t>(offset - start_), size);
  }

 private:
  VaultSource& source_;
  std::uint64_t start_ = 0;
  std::string bytes_;
};

// The first bytes a plaintext copy's key is recognised by: no CRC is
// needed to tell what a key is, and a large file is not read through.
std::uint64_t headEnd(const VaultEntry& entry) {
  return static_cast<std::uint64_t>(entry.data_offset) + std::min<std::uint64_t>(entry.size, kKeyContentBytes);
}

// False when its bytes are not all there.
bool readPlainFacts(ReadWindow& window, const VaultEntry& entry, std::uint64_t until, EntryFacts& facts) {
  if (entry.data_offset < 0) return false;
  const std::uint64_t offset = static_cast<std::uint64_t>(entry.data_offset);
  const std::optional<std::string_view> head =
      window.read(offset, static_cast<std::size_t>(headEnd(entry) - offset), std::max(until, headEnd(entry)));
  if (!head) return false;
  facts = readEntryFacts(*head, entry.size);
  return true;
}

// A sealed copy's, opened with the key (asked for once).
bool readSealedFacts(OpenVault& vault, const NewestCopy& copy, EntryFacts& facts) {
  std::string head;
  std::uint64_t size = 0;  // the file's own
  const EntryVerdict verdict = vault.handBack(copy.import, *copy.entry, [&](std::string_view bytes) {
    keepKeyContentHead(head, bytes);
    size += bytes.size();
  });
  if (!verdict.intact()) return false;
  facts = readEntryFacts(head, size);
  return true;
}

// Plaintext copies are read in batches of this many on worker threads:
// recognising a key costs more than reading its bytes, and a vault of many
// small files holds many to recognise.
constexpr std::size_t kBatch = 256;

// The facts of plaintext copies stored without them, read from their
// content; how many could not be read.
std::size_t readPlainCopies(VaultSource& source, const std::vector<NewestCopy>& copies,
                            const std::vector<std::size_t>& unread, std::vector<AuditedKey>& keys) {
  const std::size_t batches = (unread.size() + kBatch - 1) / kBatch;
  // Each batch writes only its own keys; the result is how many failed.
  OrderedWorkers<std::size_t> workers(batches, [&](std::size_t batch) {
    std::size_t failed = 0;
    ReadWindow window(source);
    const std::size_t end = std::min(unread.size(), (batch + 1) * kBatch);
    std::uint64_t until = 0;  // the batch's bytes end here, in vault order
    for (std::size_t i = batch * kBatch; i < end; ++i)
      if (copies[unread[i]].entry->data_offset >= 0) until = std::max(until, headEnd(*copies[unread[i]].entry));
    for (std::size_t i = batch * kBatch; i < end; ++i)
      if (!readPlainFacts(window, *copies[unread[i]].entry, until, keys[unread[i]].facts)) ++failed;
    return failed;
  });
  std::size_t failed = 0;
  for (std::size_t batch = 0; batch < batches; ++batch) failed += workers.result(batch);
  return failed;
}

// The same for sealed copies, opened one by one with the key (asked for once).
std::size_t readSealedCopies(OpenVault& vault, const std::vector<NewestCopy>& copies,
                             const std::vector<std::size_t>& unread, std::vector<AuditedKey>& keys) {
  std::vector<const VaultEntry*> entries;
  for (std::size_t index : unread) entries.push_back(copies[index].entry);
  vault.unlockFor(entries);
  std::size_t failed = 0;
  for (std::size_t index : unread)
    if (!readSealedFacts(vault, copies[index], keys[index].facts)) ++failed;
  return failed;
}

std::string detailText(const AuditFinding& finding, const Console& console) {
  switch (finding.kind) {
    case AuditFinding::Kind::Expired:
    case AuditFinding::Kind::Expiring:
      return finding.notAfter;
    case AuditFinding::Kind::Weak:
      return joinWeakReasons(finding.weak);
    case AuditFinding::Kind::Duplicate:
      break;
  }
  return "mesma chave que " + console.forOut(finding.sameName) + " (importacao " +
         std::to_string(finding.sameImport) + ")";
}

std::string findingJson(const AuditFinding& finding) {
  std::string json = "{\"import\":" + std::to_string(finding.import) + ",\"name\":" + jsonString(finding.name) +
                     ",\"kind\":\"" + std::string(findingKindWord(finding.kind)) + "\"";
  switch (finding.kind) {
    case AuditFinding::Kind::Expired:
    case AuditFinding::Kind::Expiring:
      return json + ",\"not_after\":" + jsonString(finding.notAfter) + "}";
    case AuditFinding::Kind::Weak:
      json += ",\"weak\":[";
      for (std::size_t i = 0; i < finding.weak.size(); ++i) json += (i == 0 ? "" : ",") + jsonString(finding.weak[i]);
      return json + "]}";
    case AuditFinding::Kind::Duplicate:
      break;
  }
  return json + ",\"same_as\":{\"import\":" + std::to_string(finding.sameImport) +
         ",\"name\":" + jsonString(finding.sameName) + "}}";
}

void writeFindings(const Console& console, const std::vector<AuditFinding>& findings, std::size_t notExamined,
                   bool json) {
  std::string text;
  if (json) {
    text = "{\"findings\":[";
    for (std::size_t i = 0; i < findings.size(); ++i) text += (i == 0 ? "\n" : ",\n") + findingJson(findings[i]);
    text += (findings.empty() ? "]" : "\n]") + std::string(",\"not_examined\":") + std::to_string(notExamined) +
            "}\n";
  } else {
    for (const AuditFinding& finding : findings)
      text += std::to_string(finding.import) + "  " + console.forOut(finding.name) + "  " +
              std::string(findingKindWord(finding.kind)) + "  " + detailText(finding, console) + "\n";
  }
  console.out << text;
}

}  // namespace

CommandResult auditVault(const Console& console, const AuditOptions& options) {
  std::optional<OpenVault> vault = openForCommand(console, "Vault vazio ou inexistente.", options.passphrases);
  if (!vault) return CommandResult::Refused;
  const VaultFraming& framing = vault->framing();
  WarningReporter damage(console);
  for (const VaultDamage& each : framing.damage) damage.damaged(each);
  const bool sealed = vault->encrypted();
  vault->watch();  // an encrypted vault cut back is said, as files says it
  const std::vector<NewestCopy> copies = newestCopies(framing);
  std::vector<AuditedKey> keys;
  std::vector<std::size_t> unread;
  keys.reserve(copies.size());
  for (const NewestCopy& copy : copies) {
    std::optional<EntryFacts> recorded = recordedEntryFacts(copy.entry->header_text);
    if (!recorded) unread.push_back(keys.size());
    keys.push_back({copy.import, copy.entry->file, recorded ? std::move(*recorded) : EntryFacts{}});
  }
  std::size_t notExamined = unread.size();
  if (!sealed)
    notExamined = readPlainCopies(vault->source(), copies, unread, keys);
  else if (options.open && !unread.empty())
    notExamined = readSealedCopies(*vault, copies, unread, keys);
  const std::int64_t now = options.now ? *options.now : static_cast<std::int64_t>(std::time(nullptr));
  const std::vector<AuditFinding> findings = auditFindings(keys, now, options.withinDays);
  writeFindings(console, findings, notExamined, options.json);
  if (notExamined > 0)
    console.err << "[Keyhold] " << notExamined << " arquivo(s) guardado(s) sem os fatos da chave nao examinado(s)"
                << (sealed && !options.open ? "; --open os abre com a senha" : "") << "\n";
  return findings.empty() ? CommandResult::Completed : CommandResult::Incomplete;
}
