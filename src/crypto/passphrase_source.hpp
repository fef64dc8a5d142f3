#pragma once
// Where a passphrase comes from: the first line of the file named by
// KEYHOLD_PASSPHRASE_FILE (for scripts), else the controlling terminal with
// echo off, else an immediate error: never a wait on some other input.
// The passphrase only ever lives in a SecureBuffer, and no message quotes it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr const char* kPassphraseFileVariable = "KEYHOLD_PASSPHRASE_FILE";
// The new passphrase, for scripts that change it.
inline constexpr const char* kNewPassphraseFileVariable = "KEYHOLD_NEW_PASSPHRASE_FILE";
inline constexpr std::size_t kMaxPassphraseBytes = 1024;

enum class PassphraseErrorKind {
  NoSource,         // neither the variable nor a terminal
  FileUnreadable,   // the named file cannot be opened or read
  Empty,            // an empty line
  TooLong,          // more than kMaxPassphraseBytes
  NotEntered,       // the terminal closed (end of input) before a line came
  Mismatch,         // the new passphrase and its repetition differ
  TerminalFailure,  // the terminal could not be read or set up
};

class PassphraseError : public std::runtime_error {
 public:
  PassphraseError(PassphraseErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  PassphraseErrorKind kind() const { return kind_; }

 private:
  PassphraseErrorKind kind_;
};

// Somewhere to ask: shows a prompt, reads one line without echoing it.
class PassphraseTerminal {
 public:
  virtual ~PassphraseTerminal() = default;
  // The line without its line feed (and without a carriage return before
  // it). Throws PassphraseError (NotEntered, TooLong, TerminalFailure).
  virtual SecureBuffer askHidden(std::string_view prompt) = 0;
};

// Asks on two descriptors it does not own. When `in` is a terminal, echo is
// off while the line is read, and the terminal's modes come back on every
// way out: return, exception, and SIGINT, SIGTERM, SIGHUP or SIGQUIT (which
// then end the process as they would have). A stop (Ctrl-Z) gives them back
// too; once continued, echo goes off again and the prompt is shown anew,
// what was typed before the stop discarded.
class DescriptorTerminal : public PassphraseTerminal {
 public:
  DescriptorTerminal(int in, int out) : in_(in), out_(out) {}
  SecureBuffer askHidden(std::string_view prompt) override;

 private:
  int in_;
  int out_;
};

// The process's controlling terminal (/dev/tty), or nothing when it has none.
std::unique_ptr<PassphraseTerminal> openControllingTerminal();

// The prompts, so the caller can give them in the user's language.
struct PassphrasePrompts {
  std::string_view passphrase = "Senha: ";
  std::string_view newPassphrase = "Nova senha: ";
  std::string_view repeatPassphrase = "Repita a nova senha: ";
};

struct PassphraseSources {
  std::optional<std::string> file;  // the path in KEYHOLD_PASSPHRASE_FILE
  // Opened only when there is no file; returns nothing when there is no terminal.
  std::function<std::unique_ptr<PassphraseTerminal>()> openTerminal;
  PassphrasePrompts prompts;

  // This process's: the variable (an empty value counts as unset) and /dev/tty.
  static PassphraseSources fromProcess();
  // The same with the file named by another variable.
  static PassphraseSources fromProcess(const char* variable);
};

// The passphrase of an existing vault.
SecureBuffer readPassphrase(const PassphraseSources& sources);
// A new vault's passphrase: from the file, or asked twice on the terminal
// and refused unless both agree. Empty is refused.
SecureBuffer readNewPassphrase(const PassphraseSources& sources);

// The first line of `path`, without its line feed and a carriage return
// before it; a file without a line feed is all one line.
SecureBuffer readPassphraseFile(const std::string& path);

}  // namespace vault_crypto
