#include "ops/vault_record.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "crypto/header_values.hpp"
#include "crypto/sodium_init.hpp"
#include "vault/file_system.hpp"

namespace vc = vault_crypto;

namespace {

constexpr std::string_view kImportsKey = "imports=";
constexpr std::string_view kLastKey = "last=";
constexpr std::string_view kKeyLinesKey = "key_lines=";
constexpr std::size_t kMaxRecordBytes = 4096;

std::string stateDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return vault_fs::joinPath(state, "keyhold");
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return vault_fs::joinPath(home, ".local/state/keyhold");
  return {};
}

[[noreturn]] void recordError(const std::string& path, const std::error_code& error) {
  throw std::runtime_error("Erro ao gravar o registro " + path + ": " + error.message());
}

}  // namespace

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

VaultRecordFile::VaultRecordFile(const vc::Salt& salt) : directory_(stateDirectory()) {
  if (!directory_.empty()) path_ = vault_fs::joinPath(directory_, vc::encodeSalt(salt));
}

VaultRecordFile::Read VaultRecordFile::read(VaultRecord& record) const {
  if (path_.empty()) return Read::Missing;
  struct stat info {};
  std::error_code error;
  std::optional<vault_fs::FileHandle> file = vault_fs::openRegularForReading(path_, info, error);
  if (!file) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return Read::Missing;
    // Something other than a file there is damage; a failing disk is an error.
    if (!error) return Read::Damaged;
    throw std::runtime_error("Erro ao ler o registro " + path_ + ": " + error.message());
  }
  std::string text(kMaxRecordBytes, '\0');
  const std::optional<std::size_t> got = vault_fs::readSome(file->get(), text.data(), text.size(), error);
  if (!got) throw std::runtime_error("Erro ao ler o registro " + path_ + ": " + error.message());
  text.resize(*got);
  bool imports = false, last = false, keyLines = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return Read::Damaged;
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.starts_with(kImportsKey)) {
      const std::optional<std::uint64_t> count = vc::decodeDecimal(line.substr(kImportsKey.size()));
      if (!count) return Read::Damaged;
      record.imports = *count;
      imports = true;
    } else if (line.starts_with(kLastKey)) {
      const std::optional<vc::ChainLink> link = vc::decodeLink(line.substr(kLastKey.size()));
      if (!link) return Read::Damaged;
      record.last = *link;
      last = true;
    } else if (line.starts_with(kKeyLinesKey)) {
      record.keyLines = line.substr(kKeyLinesKey.size());
      keyLines = true;
    } else {
      return Read::Damaged;
    }
  }
  return imports && last && keyLines ? Read::Found : Read::Damaged;
}

namespace {

std::string recordText(const VaultRecord& record) {
  std::string text;
  text.append(kImportsKey).append(std::to_string(record.imports)).push_back('\n');
  text.append(kLastKey).append(vc::encodeLink(record.last)).push_back('\n');
  text.append(kKeyLinesKey).append(record.keyLines).push_back('\n');
  return text;
}

}  // namespace

void VaultRecordFile::replace(const std::string& text, bool& renamed) const {
  std::vector<std::string> created;
  if (std::error_code error = vault_fs::makeDirectories(directory_, &created)) recordError(directory_, error);
  auto& fs = vault_fs::fileSystem();
  const std::string temporary = path_ + ".new";
  // A copy left by a write that was cut short is replaced.
  if (fs.unlink(temporary.c_str()) != 0 && errno != ENOENT) recordError(temporary, vault_fs::lastError());
  const int fd = fs.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) recordError(temporary, vault_fs::lastError());
  vault_fs::FileHandle handle(fd);
  if (std::error_code error = vault_fs::writeAll(fd, {text})) recordError(temporary, error);
  if (std::error_code error = vault_fs::syncFile(fd)) recordError(temporary, error);
  if (std::error_code error = handle.close()) recordError(temporary, error);
  if (fs.rename(temporary.c_str(), path_.c_str()) != 0) recordError(path_, vault_fs::lastError());
  renamed = true;
  if (std::error_code error = vault_fs::syncDirectory(directory_)) recordError(directory_, error);
  // Directories made for it must stay too: their parents name them.
  for (const std::string& made : created)
    if (std::error_code error = vault_fs::syncDirectory(vault_fs::parentDirectory(made))) recordError(made, error);
}

void VaultRecordFile::write(const VaultRecord& record, const std::optional<VaultRecord>& previous) const {
  if (path_.empty()) return;
  bool renamed = false;
  try {
    replace(recordText(record), renamed);
  } catch (...) {
    // The caller undoes the import this record was to follow: a new record
    // left in place would be ahead of the vault, and every later command
    // would take the vault for one cut back. What was there goes back.
    if (renamed) {
      try {
        bool again = false;
        if (previous) replace(recordText(*previous), again);
        else vault_fs::fileSystem().unlink(path_.c_str());
      } catch (const std::exception&) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

std::optional<std::string> rollbackProblem(const VaultRecord& record, const std::vector<vc::ChainLink>& chain) {
  if (record.imports == 0) return std::nullopt;
  if (chain.size() < record.imports)
    return "o vault tem " + std::to_string(chain.size()) + " importacoes autenticadas, mas este computador ja viu " +
           std::to_string(record.imports) + ": o fim do vault foi cortado ou trocado por uma copia antiga";
  if (!vc::sameLink(chain[record.imports - 1], record.last))
    return "a importacao " + std::to_string(record.imports) +
           " que este computador viu por ultimo nao esta na cadeia do vault: o vault foi trocado";
  return std::nullopt;
}

VaultWatch::VaultWatch(const vc::Salt& salt, const std::vector<std::pair<std::string, std::string>>& vaultLines)
    : file_(salt), keyLines_(keyLinesDigest(vaultLines)) {}

void VaultWatch::load() {
  if (read_) return;
  read_ = true;
  VaultRecord record;
  switch (file_.read(record)) {
    case VaultRecordFile::Read::Found:
      record_ = record;
      break;
    case VaultRecordFile::Read::Damaged:
      warnings_.push_back("o registro deste vault em " + file_.path() + " esta danificado e sera refeito");
      break;
    case VaultRecordFile::Read::Missing:
      break;
  }
}

void VaultWatch::checkKeyLines() {
  load();
  if (record_ && record_->keyLines != keyLines_)
    throw std::runtime_error("as linhas de chave do vault mudaram (sal ou custos) desde que este computador o abriu; "
                             "nenhuma chave foi derivada (se a mudanca foi sua, apague " + file_.path() + ")");
}

std::optional<std::string> VaultWatch::rollback(const std::vector<vc::ChainLink>& chain) {
  load();
  if (!record_) return std::nullopt;
  return rollbackProblem(*record_, chain);
}

void VaultWatch::update(const std::vector<vc::ChainLink>& chain) {
  VaultRecord record;
  record.imports = chain.size();
  if (!chain.empty()) record.last = chain.back();
  record.keyLines = keyLines_;
  file_.write(record, record_);
  record_ = record;
  read_ = true;
}
