/*
 * Turns the check of an entry's stored data into a verdict and phrases that verdict for each place
 * it is shown. dataVerdict maps the check's status to a verdict kind and keeps the check for its
 * numbers. verdictText chooses among three wordings: Portuguese for the command line and for
 * verify, English for the wizard. verdictKind gives a short fixed token for each kind. Kinds that
 * no case handles fall back to the verdict's own reason text in every wording.
 */
#include "ops/entry_verdict.hpp"

// Unframed arises in two ways: the check reports it, or the check passed but the entry lacks the
// writer's exact framing.
EntryVerdict dataVerdict(const VaultEntry& entry, const EntryCheck& check) {
  // An Ok check with exact framing assigns no kind, so the verdict keeps the kind it was
  // constructed with.
  EntryVerdict verdict;
  verdict.check = check;
  switch (check.status) {
    case EntryCheck::Status::Ok:
      // Only the writer's exact framing shows the recorded size true.
      if (!entry.exactly_framed) verdict.kind = EntryVerdict::Kind::Unframed;
      break;
    case EntryCheck::Status::Short:
      verdict.kind = EntryVerdict::Kind::ShortData;
      break;
    case EntryCheck::Status::CrcMismatch:
      verdict.kind = EntryVerdict::Kind::CrcMismatch;
      break;
    case EntryCheck::Status::Unauthentic:
      verdict.kind = EntryVerdict::Kind::SealedBroken;
      break;
    case EntryCheck::Status::Unframed:
      verdict.kind = EntryVerdict::Kind::Unframed;
      break;
  }
  return verdict;
}

namespace {

using Kind = EntryVerdict::Kind;

// The command-line wording names the file and the numbers behind the fault.
std::string commandLineText(const EntryVerdict& verdict, const VaultEntry& entry, std::string_view name) {
  const std::string shown(name);
  switch (verdict.kind) {
    case Kind::ShortData:
      // For example, 4096 bytes declared with 1000 available gives "4096 bytes declarados, 1000
      // presentes".
      return "Dados incompletos no vault para " + shown + ": " + std::to_string(entry.size) + " bytes declarados, " +
             std::to_string(verdict.check.available) + " presentes";
    case Kind::Unframed:
      return "Dados corrompidos no vault para " + shown + ": os dados nao terminam no tamanho declarado";
    case Kind::SealedBroken:
      return "Dados corrompidos no vault para " + shown + ": os dados cifrados nao se abrem (" +
             verdict.check.failure + ")";
    case Kind::CrcMismatch:
      // Both checksums are formatted by crcHex, so the recorded and computed values read side by
      // side.
      return "Dados corrompidos no vault para " + shown + ": crc32 gravado " + crcHex(entry.crc32) + ", calculado " +
             crcHex(verdict.check.computedCrc);
    default:
      // Kinds not listed here, the ones not derived from a data check, return the reason stored in
      // the verdict unchanged.
      return verdict.reason;
  }
}

// The wizard wording takes no name, since the wizard shows the file elsewhere; it is short English
// sentences.
std::string wizardText(const EntryVerdict& verdict, const VaultEntry& entry) {
  switch (verdict.kind) {
    case Kind::ShortData:
      return "Read mismatch.";
    case Kind::Unframed:
      return "Data does not end at its recorded size.";
    case Kind::SealedBroken:
      return "Sealed data does not open: " + verdict.check.failure + ".";
    case Kind::CrcMismatch:
      return "CRC mismatch: recorded " + crcHex(entry.crc32) + ", data has " + crcHex(verdict.check.computedCrc) + ".";
    default:
      return verdict.reason;
  }
}

// The verify wording starts each line with the shown name and puts the details in parentheses.
std::string verifyText(const EntryVerdict& verdict, const VaultEntry& entry, std::string_view name) {
  const std::string shown(name);
  switch (verdict.kind) {
    case Kind::ShortData:
      return shown + ": dados mais curtos que o declarado (" + std::to_string(entry.size) + " bytes declarados, " +
             std::to_string(verdict.check.available) + " presentes)";
    case Kind::Unframed:
      // This case names the "#DATA_END" marker that should sit right after the declared size.
      return shown + ": dados sem o \"#DATA_END\" exato no tamanho declarado (" + std::to_string(entry.size) +
             " bytes declarados)";
    case Kind::SealedBroken:
      return shown + ": os dados cifrados nao se abrem (" + verdict.check.failure + ")";
    case Kind::CrcMismatch:
      return shown + ": checksum nao confere (crc32 gravado " + crcHex(entry.crc32) + ", calculado " +
             crcHex(verdict.check.computedCrc) + ")";
    default:
      return verdict.reason;
  }
}

}  // namespace

std::string verdictText(const EntryVerdict& verdict, const VaultEntry& entry, std::string_view shownName,
                        VerdictVoice voice) {
  // An intact verdict gives empty text in every voice, before any wording is chosen.
  if (verdict.intact()) return {};
  switch (voice) {
    case VerdictVoice::CommandLine:
      return commandLineText(verdict, entry, shownName);
    case VerdictVoice::Wizard:
      return wizardText(verdict, entry);
    case VerdictVoice::Verify:
      // Verify leaves the switch and is worded after it, which also covers any voice value outside
      // the three listed.
      break;
  }
  return verifyText(verdict, entry, shownName);
}

// These tokens are fixed strings, apart from the Portuguese and English wordings above.
std::string_view verdictKind(const EntryVerdict& verdict) {
  switch (verdict.kind) {
    case Kind::ShortData:
      return "short_data";
    case Kind::SealedBroken:
      return "sealed_data";
    case Kind::Unframed:
      return "unframed";
    case Kind::Foreign:
      return "foreign_entry";
    case Kind::ForgedImport:
      return "forged_import";
    case Kind::TornImport:
      return "torn_import";
    case Kind::CrcMismatch:
    // CrcMismatch and Intact both fall through to the shared "checksum" token after the switch, as
    // would any kind not listed.
    case Kind::Intact:
      break;
  }
  return "checksum";
}
