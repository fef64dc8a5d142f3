/*
 * Keeps, on this machine, a small per-vault record file named after the vault's encoded salt in a
 * state directory: how many authenticated imports were seen, the last chain link, a digest of the
 * vault's key lines, optionally the state before the last move, and marks of copies a rewrite
 * replaced. VaultWatch loads it once, lets callers compare a stored chain against it
 * (rollbackFound, checkKeyLines) and advances it after a commit with moveForward; followRewrite
 * rewrites it after a whole-vault rewrite. Every write goes through writeStateFile, which creates
 * a temporary file, syncs it, renames it into place and syncs the directory.
 */
#include "ops/vault_record.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "crypto/header_values.hpp"
#include "crypto/sodium_init.hpp"
#include "ops/encrypted_paths.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/timestamp.hpp"
#include "vault/file_system.hpp"

namespace vc = vault_crypto;

namespace {

// Each record line is one of these prefixes followed by its value and a newline; recordText writes
// them and readRecordLine reads them back.
constexpr std::string_view kImportsKey = "imports=";
constexpr std::string_view kLastKey = "last=";
constexpr std::string_view kKeyLinesKey = "key_lines=";
constexpr std::string_view kReplacedKey = "replaced=";
constexpr std::string_view kReplacedLinkKey = "replaced_link=";
// Enough for the links of many rewrites; the oldest go first beyond it.
constexpr std::size_t kMostReplacedLinks = 200;
// read() takes at most this many bytes of a record; a record cut inside a line then has no final
// newline and parses as damaged.
constexpr std::size_t kMaxRecordBytes = 32 * 1024;

}  // namespace

// XDG_STATE_HOME is used only when it is an absolute path: a value of "state" falls through to
// HOME/.local/state/keyhold. With neither set the result is empty, and an empty directory leaves
// every VaultRecordFile unplaced.
std::string keyholdStateDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return vault_fs::joinPath(state, "keyhold");
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return vault_fs::joinPath(home, ".local/state/keyhold");
  return {};
}

namespace {

[[noreturn]] void recordError(const std::string& path, const std::error_code& error) {
  throw std::runtime_error("Erro ao gravar o registro " + path + ": " + error.message());
}

}  // namespace

// The key lines are hashed in their given order as key, value and newline each, so reordering them
// changes the digest; the 32-byte generic hash is returned as 64 lowercase hex characters.
std::string keyLinesDigest(const std::vector<std::pair<std::string, std::string>>& vaultLines) {
  vc::ensureSodium();
  std::string text;
  for (const auto& [key, value] : vaultLines) text.append(key).append(value).push_back('\n');
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// path_ stays empty when there is no state directory; read() then reports Missing and write() does
// nothing.
VaultRecordFile::VaultRecordFile(const vc::Salt& salt) : directory_(keyholdStateDirectory()) {
  if (!directory_.empty()) path_ = vault_fs::joinPath(directory_, vc::encodeSalt(salt));
}

namespace {

constexpr std::string_view kPreviousImportsKey = "previous_imports=";
constexpr std::string_view kPreviousLastKey = "previous_last=";

// One "key=value" line of a record into `record`; false for a line no
// record holds.
bool readRecordLine(std::string_view line, VaultRecord& record, unsigned& seen) {
  const auto count = [&](std::string_view key, std::uint64_t& into) {
    const std::optional<std::uint64_t> value = vc::decodeDecimal(line.substr(key.size()));
    if (value) into = *value;
    return value.has_value();
  };
  const auto link = [&](std::string_view key, vc::ChainLink& into) {
    const std::optional<vc::ChainLink> value = vc::decodeLink(line.substr(key.size()));
    if (value) into = *value;
    return value.has_value();
  };
  // The comma operator marks the key as seen before its value is parsed, so a present key with a
  // bad value still returns false and makes the record damaged.
  if (line.starts_with(kImportsKey)) return (seen |= 1, count(kImportsKey, record.chain.imports));
  if (line.starts_with(kLastKey)) return (seen |= 2, link(kLastKey, record.chain.last));
  if (line.starts_with(kKeyLinesKey)) {
    record.keyLines = line.substr(kKeyLinesKey.size());
    seen |= 4;
    return true;
  }
  if (line.starts_with(kReplacedKey)) {
    record.replaced = std::string(line.substr(kReplacedKey.size()));
    return true;
  }
  // The link and the date are split at the first space; a line with no space or an undecodable
  // link is rejected.
  if (line.starts_with(kReplacedLinkKey)) {
    // "<64 hex digits> <date>"
    const std::string_view value = line.substr(kReplacedLinkKey.size());
    const std::size_t space = value.find(' ');
    const std::optional<vc::ChainLink> replaced = vc::decodeLink(value.substr(0, space));
    if (!replaced || space == std::string_view::npos) return false;
    record.replacedLinks.push_back({*replaced, std::string(value.substr(space + 1))});
    return true;
  }
  // Any line reaching this point creates `previous`, even one that turns out unknown; parseRecord
  // drops it again when neither previous key was seen.
  if (!record.previous) record.previous.emplace();
  if (line.starts_with(kPreviousImportsKey)) return (seen |= 8, count(kPreviousImportsKey, record.previous->imports));
  if (line.starts_with(kPreviousLastKey)) return (seen |= 16, link(kPreviousLastKey, record.previous->last));
  return false;
}

// Every line must end in a newline: trailing bytes without one, or any unknown line, make the
// whole record Damaged. An empty file has seen == 0 and is Damaged too.
VaultRecordFile::Read parseRecord(const std::string& text, VaultRecord& record) {
  unsigned seen = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return VaultRecordFile::Read::Damaged;
    if (!readRecordLine(std::string_view(text).substr(at, end - at), record, seen))
      return VaultRecordFile::Read::Damaged;
    at = end + 1;
  }
  // The state before the last move is optional (records of earlier versions), but whole.
  if ((seen & 7) != 7 || ((seen & 24) != 0 && (seen & 24) != 24)) return VaultRecordFile::Read::Damaged;
  if ((seen & 24) == 0) record.previous.reset();
  return VaultRecordFile::Read::Found;
}

}  // namespace

// Missing when unplaced or the file does not exist; Damaged when the path names something other
// than a regular file (no error code); Unreadable with the system message in `why` otherwise.
VaultRecordFile::Read VaultRecordFile::read(VaultRecord& record, std::string* why) const {
  if (path_.empty()) return Read::Missing;
  struct stat info {};
  std::error_code error;
  std::optional<vault_fs::FileHandle> file = vault_fs::openRegularForReading(path_, info, error);
  if (!file) {
    // (A state path through a file is not a missing record: nothing could
    // ever be kept there, and the user is told.)
    if (error == std::errc::no_such_file_or_directory) return Read::Missing;
    // Something other than a file there is damage.
    if (!error) return Read::Damaged;
    if (why != nullptr) *why = error.message();
    return Read::Unreadable;
  }
  std::string text(kMaxRecordBytes, '\0');
  const std::optional<std::size_t> got = vault_fs::readSome(file->get(), text.data(), text.size(), error);
  if (!got) {
    if (why != nullptr) *why = error.message();
    return Read::Unreadable;
  }
  // The buffer was sized to the limit, so it is cut to the bytes actually read before parsing.
  text.resize(*got);
  return parseRecord(text, record);
}

namespace {

// Lines come out in a fixed order, with only the newest kMostReplacedLinks replaced links: with
// 250 links, skipped is 50 and indices 50 to 249 are written.
std::string recordText(const VaultRecord& record) {
  std::string text;
  text.append(kImportsKey).append(std::to_string(record.chain.imports)).push_back('\n');
  text.append(kLastKey).append(vc::encodeLink(record.chain.last)).push_back('\n');
  text.append(kKeyLinesKey).append(record.keyLines).push_back('\n');
  if (record.previous) {
    text.append(kPreviousImportsKey).append(std::to_string(record.previous->imports)).push_back('\n');
    text.append(kPreviousLastKey).append(vc::encodeLink(record.previous->last)).push_back('\n');
  }
  if (record.replaced) text.append(kReplacedKey).append(*record.replaced).push_back('\n');
  const std::size_t skipped =
      record.replacedLinks.size() > kMostReplacedLinks ? record.replacedLinks.size() - kMostReplacedLinks : 0;
  for (std::size_t i = skipped; i < record.replacedLinks.size(); ++i)
    text.append(kReplacedLinkKey)
        .append(vc::encodeLink(record.replacedLinks[i].link))
        .append(" ")
        .append(record.replacedLinks[i].date)
        .push_back('\n');
  return text;
}

// A name no other writer uses, so two commands never write through one temporary.
std::string uniqueTemporary(const std::string& path) {
  // Eight random bytes give sixteen hex digits, so the temporary is "<path>.new-<16 hex digits>".
  vc::ensureSodium();
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return path + ".new-" + hex;
}

}  // namespace

// The temporary is opened with O_EXCL and O_NOFOLLOW at mode 0600 and synced before the rename, so
// the record at `path` is always either the old or the complete new text. A failure before or at
// the rename unlinks the temporary; every failure is thrown as a runtime_error naming the path
// involved.
void writeStateFile(const std::string& directory, const std::string& path, const std::string& text) {
  std::vector<std::string> created;
  if (std::error_code error = vault_fs::makeDirectories(directory, &created)) recordError(directory, error);
  auto& fs = vault_fs::fileSystem();
  const std::string temporary = uniqueTemporary(path);
  const int fd = fs.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) recordError(temporary, vault_fs::lastError());
  vault_fs::FileHandle handle(fd);
  const auto failed = [&](const std::string& what, const std::error_code& error) {
    fs.unlink(temporary.c_str());
    recordError(what, error);
  };
  if (std::error_code error = vault_fs::writeAll(fd, {text})) failed(temporary, error);
  if (std::error_code error = vault_fs::syncFile(fd)) failed(temporary, error);
  if (std::error_code error = handle.close()) failed(temporary, error);
  if (fs.rename(temporary.c_str(), path.c_str()) != 0) failed(path, vault_fs::lastError());
  // Syncing the directory makes the rename itself persist.
  if (std::error_code error = vault_fs::syncDirectory(directory)) recordError(directory, error);
  // Directories made for it must stay too: their parents name them.
  for (const std::string& made : created)
    if (std::error_code error = vault_fs::syncDirectory(vault_fs::parentDirectory(made))) recordError(made, error);
}

void VaultRecordFile::write(const VaultRecord& record) const {
  if (!path_.empty()) writeStateFile(directory_, path_, recordText(record));
}

namespace {

// A record that has seen no imports proves nothing. Seen 3 with a chain of 2 reports a cut end;
// otherwise the link at position seen - 1 must equal the recorded one, and an entry there that is
// not an authenticator (null) is left to other checks.
std::optional<std::string> chainProblem(const RecordedChain& seen, const StoredChain& chain) {
  if (seen.imports == 0) return std::nullopt;
  if (chain.size() < seen.imports)
    return "o vault tem " + std::to_string(chain.size()) + " importacoes autenticadas, mas este computador ja viu " +
           std::to_string(seen.imports) + ": o fim do vault foi cortado ou trocado por uma copia antiga";
  // An import whose line is not an authenticator is reported as changed, not as a rollback.
  const std::optional<vc::ChainLink>& at = chain[seen.imports - 1];
  if (at && !vc::sameLink(*at, seen.last))
    return "a importacao " + std::to_string(seen.imports) +
           " que este computador viu por ultimo nao esta na cadeia do vault: o vault foi trocado";
  return std::nullopt;
}

}  // namespace

namespace {

std::string replacedText(const std::string& date) {
  return "este vault foi substituido em " + date + " por uma regravacao; esta e uma copia antiga";
}

// When the vault is a copy a rewrite replaced: what the record says of it.
std::optional<std::string> replacedProblem(const VaultRecord& record, const StoredChain& chain) {
  if (record.replaced) return replacedText(*record.replaced);
  for (const std::optional<vc::ChainLink>& held : chain) {
    if (!held) continue;
    for (const ReplacedLink& replaced : record.replacedLinks)
      if (vc::sameLink(*held, replaced.link)) return replacedText(replaced.date);
  }
  return std::nullopt;
}

}  // namespace

// A replaced mark wins over chain checks. A chain mismatch is excused only while a writer is busy
// and the vault ends exactly at the record's previous state, which fits a record moved ahead of a
// commit not yet on disk.
std::optional<std::string> rollbackProblem(const VaultRecord& record, const StoredChain& chain, bool writerBusy) {
  if (std::optional<std::string> replaced = replacedProblem(record, chain)) return replaced;
  std::optional<std::string> problem = chainProblem(record.chain, chain);
  if (problem && writerBusy && record.previous && !chainProblem(*record.previous, chain) &&
      chain.size() == record.previous->imports)
    return std::nullopt;
  return problem;
}

VaultWatch::VaultWatch(const vc::Salt& salt, const std::vector<std::pair<std::string, std::string>>& vaultLines,
                       std::string vaultPath)
    : file_(salt), salt_(salt), vaultPath_(std::move(vaultPath)), keyLines_(keyLinesDigest(vaultLines)) {}

// Reads at most once per watch; only a Found record is kept, so after Damaged or Unreadable the
// later checks find no record and only a warning is left.
void VaultWatch::load() {
  if (read_) return;
  read_ = true;
  if (!file_.placed()) {
    warnings_.push_back("sem diretorio de estado (XDG_STATE_HOME e HOME nao definidos): este computador nao guarda "
                        "registro do vault, e um corte no fim do vault nao seria notado");
    return;
  }
  VaultRecord record;
  std::string why;
  switch (file_.read(record, &why)) {
    case VaultRecordFile::Read::Found:
      record_ = record;
      break;
    case VaultRecordFile::Read::Damaged:
      warnings_.push_back("o registro deste vault em " + file_.path() + " esta danificado e sera refeito");
      break;
    case VaultRecordFile::Read::Unreadable:
      warnings_.push_back("o registro deste vault em " + file_.path() + " nao pode ser lido (" + why +
                          "); um corte no fim do vault nao seria notado");
      break;
    case VaultRecordFile::Read::Missing:
      break;
  }
}

// False when there is no record to compare with.
bool VaultWatch::keyLinesChanged() {
  load();
  return record_ && record_->keyLines != keyLines_;
}

void VaultWatch::checkKeyLines() {
  if (keyLinesChanged())
    throw std::runtime_error("as linhas de chave do vault mudaram (sal ou custos) desde que este computador o abriu; "
                             "nenhuma chave foi derivada: confira o vault com a senha (keyhold verify --authenticate)");
}

std::optional<std::string> VaultWatch::rollbackFound(const StoredChain& chain, bool writerBusy) {
  load();
  if (!record_) return std::nullopt;
  return rollbackProblem(*record_, chain, writerBusy);
}

// The disk is read again here, and an Unreadable record throws into the catch below, so the
// command reports a warning and false instead of overwriting a record it could not see.
bool VaultWatch::moveForward(std::uint64_t imports, const vc::ChainLink& link) {
  try {
    // What is on disk now, not what this command read at its start: another
    // command may have moved it since.
    VaultRecord onDisk;
    std::string why;
    const VaultRecordFile::Read read = file_.placed() ? file_.read(onDisk, &why) : VaultRecordFile::Read::Missing;
    // Unread, the record might be ahead of this command's view: left alone.
    if (read == VaultRecordFile::Read::Unreadable)
      throw std::runtime_error("o registro deste vault em " + file_.path() + " nao pode ser lido (" + why + ")");
    const bool found = read == VaultRecordFile::Read::Found;
    if (!vaultPath_.empty()) rememberEncryptedPath(vaultPath_, salt_);
    // The record never moves backward: if the disk already says 5 imports under the same key
    // lines, a move to 4 writes nothing and still succeeds.
    if (found && onDisk.keyLines == keyLines_ && onDisk.chain.imports >= imports) return true;
    VaultRecord record{{imports, link}, keyLines_, std::nullopt, std::nullopt, {}};
    // Only a record for the same key lines passes on its chain as `previous` and its replaced
    // marks; under other key lines the new record starts without them.
    if (found && onDisk.keyLines == keyLines_) {
      record.previous = onDisk.chain;
      // What rewrites replaced stays replaced.
      record.replaced = onDisk.replaced;
      record.replacedLinks = onDisk.replacedLinks;
    }
    file_.write(record);
    record_ = record;
    read_ = true;
    return true;
  } catch (const std::exception& failure) {
    warnings_.push_back(std::string(failure.what()) + "; o registro deste computador nao avancou");
    return false;
  }
}

namespace {

// The newest link a chain as stored holds, and how many imports it counts.
RecordedChain chainEnd(const StoredChain& chain) {
  // Scans backward for the last authenticated entry: a chain of link, link, null gives two imports
  // ending at the second link; an empty or all-null chain gives the default.
  for (std::size_t i = chain.size(); i-- > 0;)
    if (chain[i]) return {i + 1, *chain[i]};
  return {};
}

// Key lines that fail to parse or throw yield no salt, so no record is looked up or written for
// them.
std::optional<vc::Salt> saltOf(const std::vector<std::pair<std::string, std::string>>& vaultLines) {
  try {
    if (std::optional<VaultKeyLines> lines = parseVaultKeyLines(vaultLines)) return lines->params.salt;
  } catch (const std::exception&) {
    // Damaged key lines: no record is found by them either.
  }
  return std::nullopt;
}

bool chainHolds(const StoredChain& chain, const vc::ChainLink& link) {
  return std::any_of(chain.begin(), chain.end(),
                     [&](const std::optional<vc::ChainLink>& held) { return held && vc::sameLink(*held, link); });
}

// The record of a vault read as it is on disk; nothing when there is none
// or it is damaged (it is then written anew). One that cannot be read is thrown.
std::optional<VaultRecord> recordOnDisk(const VaultRecordFile& file) {
  // Missing and Damaged both give nothing, so the caller builds a fresh record; only Unreadable is
  // thrown.
  VaultRecord record;
  std::string why;
  switch (file.read(record, &why)) {
    case VaultRecordFile::Read::Found:
      return record;
    case VaultRecordFile::Read::Unreadable:
      throw std::runtime_error("o registro deste vault em " + file.path() + " nao pode ser lido (" + why + ")");
    default:
      return std::nullopt;
  }
}

}  // namespace

// Writes the record for the new salt from the new chain's end and key-line digest. When the salt
// is unchanged, the earlier replaced links are kept and every old link the new chain lacks is
// added with today's date, so an old copy, whose links still verify under the same key, is
// reported as replaced. When the salt changed, the old salt's record gets a replaced date instead.
// The two steps fail separately, each as a returned warning.
std::vector<std::string> followRewrite(const std::string& vaultPath,
                                       const std::vector<std::pair<std::string, std::string>>& oldLines,
                                       const StoredChain& oldChain,
                                       const std::vector<std::pair<std::string, std::string>>& newLines,
                                       const StoredChain& newChain) {
  std::vector<std::string> warnings;
  const std::optional<vc::Salt> oldSalt = saltOf(oldLines);
  const std::optional<vc::Salt> newSalt = saltOf(newLines);
  const bool sameSalt = oldSalt && newSalt && *oldSalt == *newSalt;
  const std::string date = currentTimestamp();
  if (newSalt && !VaultRecordFile(*newSalt).placed())
    warnings.push_back("sem diretorio de estado (XDG_STATE_HOME e HOME nao definidos): este computador nao guarda "
                       "registro do vault, e uma copia antiga posta no lugar nao seria notada");
  try {
    if (newSalt) {
      const VaultRecordFile file(*newSalt);
      VaultRecord record{chainEnd(newChain), keyLinesDigest(newLines), std::nullopt, std::nullopt, {}};
      if (sameSalt) {
        if (std::optional<VaultRecord> onDisk = recordOnDisk(file)) record.replacedLinks = onDisk->replacedLinks;
        for (const std::optional<vc::ChainLink>& held : oldChain)
          if (held && !chainHolds(newChain, *held)) record.replacedLinks.push_back({*held, date});
      }
      file.write(record);
      rememberEncryptedPath(vaultPath, *newSalt);
    }
  } catch (const std::exception& failure) {
    warnings.push_back(std::string(failure.what()) + "; o registro deste computador nao acompanhou a regravacao");
  }
  try {
    if (oldSalt && !sameSalt) {
      const VaultRecordFile file(*oldSalt);
      // The old record is kept when readable, so its chain position survives; otherwise one is
      // built from the old chain before it is marked replaced.
      VaultRecord record = recordOnDisk(file).value_or(
          VaultRecord{chainEnd(oldChain), keyLinesDigest(oldLines), std::nullopt, std::nullopt, {}});
      record.replaced = date;
      file.write(record);
    }
  } catch (const std::exception& failure) {
    warnings.push_back(std::string(failure.what()) + "; uma copia antiga do vault nao seria notada");
  }
  return warnings;
}
