#include "crypto/passphrase_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "signals/process_signals.hpp"

namespace vault_crypto {
namespace {

std::string tooLongMessage() {
  return "a senha tem mais de " + std::to_string(kMaxPassphraseBytes) + " bytes";
}

// A line ends at a line feed; a carriage return before it belongs to the
// line's end too (a file written on Windows).
void dropCarriageReturn(SecureBuffer& line) {
  if (!line.empty() && line.data()[line.size() - 1] == '\r') line.resize(line.size() - 1);
}

// Set by the SIGCONT handler while echo is off: the process was stopped
// and continued, and the line must be asked for again.
volatile std::sig_atomic_t echoOffResumed = 0;

enum class LineRead { Line, EndOfInput, Resumed };

// Waits until `fd` can be read, or until the process was continued after a
// stop: SIGCONT is held back except while waiting, so one that came at any
// moment before is seen here, never lost in the gap before a blocking read.
// False when continued.
bool waitForInputUnlessResumed(int fd) {
  sigset_t continued, original;
  sigemptyset(&continued);
  sigaddset(&continued, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &continued, &original);
  sigset_t others = original;
  sigdelset(&others, SIGCONT);
  for (;;) {
    if (echoOffResumed != 0) break;
    pollfd input{fd, POLLIN, 0};
    if (::ppoll(&input, 1, nullptr, &others) >= 0 || errno != EINTR) break;  // a read error shows in the read
  }
  ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
  return echoOffResumed == 0;
}

// Reads one line byte by byte, so nothing after it is taken from the input.
// EndOfInput at end of input before any byte; Resumed (only when
// `restartable`) when the process was stopped and continued meanwhile.
LineRead readLine(int fd, SecureBuffer& line, PassphraseErrorKind readFailure, const std::string& what,
                  bool restartable = false) {
  line.resize(0);
  bool gotAny = false;
  for (;;) {
    if (restartable && !waitForInputUnlessResumed(fd)) return LineRead::Resumed;
    unsigned char byte = 0;
    const ssize_t count = ::read(fd, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      throw PassphraseError(readFailure,
                            "nao foi possivel ler " + what + ": " + std::generic_category().message(errno));
    if (count == 0) return gotAny ? LineRead::Line : LineRead::EndOfInput;
    gotAny = true;
    if (byte == '\n') return LineRead::Line;
    const bool added = line.push_back(byte);
    sodium_memzero(&byte, sizeof byte);
    if (!added) throw PassphraseError(PassphraseErrorKind::TooLong, tooLongMessage());
  }
}

SecureBuffer newLineBuffer() {
  SecureBuffer line(kMaxPassphraseBytes + 1);  // room for the carriage return
  line.resize(0);
  return line;
}

void finishLine(SecureBuffer& line) {
  dropCarriageReturn(line);
  if (line.size() > kMaxPassphraseBytes) throw PassphraseError(PassphraseErrorKind::TooLong, tooLongMessage());
}

// The terminal's modes while echo is off, for the prompt's signal scope.
// Signals that end the process get the terminal back as it was first; so do
// the ones that stop it (Ctrl-Z), and when it is continued echo goes off
// again (the shell will have put its own modes back) and the line is asked
// for anew: what was typed before the stop is discarded. Every signal whose
// default ends the process is taken (a kill of any kind must not leave echo
// off, nor the typed bytes for the shell to run).
struct EchoOffModes {
  int fd;
  termios saved;
  termios quiet;
};

// Async-signal-safe only: tcsetattr, tcflush.
void onPromptSignal(int signalNumber, void* context) noexcept {
  const auto& modes = *static_cast<const EchoOffModes*>(context);
  if (signalNumber == SIGCONT) {
    ::tcsetattr(modes.fd, TCSAFLUSH, &modes.quiet);
    echoOffResumed = 1;
    return;
  }
  ::tcsetattr(modes.fd, TCSANOW, &modes.saved);
  // What was typed of the passphrase must not reach the shell: a stop asks
  // anew anyway, and an end never reads it.
  ::tcflush(modes.fd, TCIFLUSH);
}

termios currentModes(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0)
    throw PassphraseError(PassphraseErrorKind::TerminalFailure,
                          "nao foi possivel ler a configuracao do terminal: " + std::generic_category().message(errno));
  return modes;
}

// Echo off for its lifetime; the Enter key still moves to the next line.
class EchoOff {
 public:
  explicit EchoOff(int fd) : modes_{fd, currentModes(fd), {}} {
    modes_.quiet = modes_.saved;
    modes_.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    modes_.quiet.c_lflag |= ECHONL | ICANON;
    echoOffResumed = 0;
    scope_.emplace(process_signals::Scope::cleanup(process_signals::kEndingSignals | process_signals::kStopAndContinue,
                                                   onPromptSignal, &modes_));
    if (::tcsetattr(fd, TCSANOW, &modes_.quiet) != 0) {
      const int error = errno;
      scope_.reset();
      throw PassphraseError(PassphraseErrorKind::TerminalFailure,
                            "nao foi possivel desligar o eco do terminal: " + std::generic_category().message(error));
    }
  }
  ~EchoOff() { ::tcsetattr(modes_.fd, TCSANOW, &modes_.saved); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  EchoOffModes modes_;
  std::optional<process_signals::Scope> scope_;  // closed after the modes are back
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      throw PassphraseError(PassphraseErrorKind::TerminalFailure,
                            "nao foi possivel escrever no terminal: " + std::generic_category().message(errno));
    text.remove_prefix(static_cast<std::size_t>(count));
  }
}

class ControllingTerminal : public PassphraseTerminal {
 public:
  explicit ControllingTerminal(int fd) : fd_(fd), terminal_(fd, fd) {}
  ~ControllingTerminal() override { ::close(fd_); }
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;
  SecureBuffer askHidden(std::string_view prompt) override { return terminal_.askHidden(prompt); }

 private:
  int fd_;
  DescriptorTerminal terminal_;
};

void refuseEmpty(const SecureBuffer& passphrase) {
  if (passphrase.empty()) throw PassphraseError(PassphraseErrorKind::Empty, "a senha esta vazia");
}

std::unique_ptr<PassphraseTerminal> requireTerminal(const PassphraseSources& sources) {
  std::unique_ptr<PassphraseTerminal> terminal = sources.openTerminal ? sources.openTerminal() : nullptr;
  if (!terminal)
    throw PassphraseError(PassphraseErrorKind::NoSource,
                          std::string("sem senha: nao ha terminal onde pedi-la, e ") + kPassphraseFileVariable +
                              " nao esta definida");
  return terminal;
}

}  // namespace

SecureBuffer DescriptorTerminal::askHidden(std::string_view prompt) {
  SecureBuffer line = newLineBuffer();
  bool gotLine = false;
  if (::isatty(in_) != 0) {
    const EchoOff echoOff(in_);
    LineRead read = LineRead::Resumed;
    while (read == LineRead::Resumed) {
      echoOffResumed = 0;
      writeAll(out_, prompt);
      read = readLine(in_, line, PassphraseErrorKind::TerminalFailure, "o terminal", true);
    }
    gotLine = read == LineRead::Line;
  } else {
    writeAll(out_, prompt);
    gotLine = readLine(in_, line, PassphraseErrorKind::TerminalFailure, "a entrada da senha") == LineRead::Line;
  }
  if (!gotLine) throw PassphraseError(PassphraseErrorKind::NotEntered, "nenhuma senha foi digitada");
  finishLine(line);
  return line;
}

std::unique_ptr<PassphraseTerminal> openControllingTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<ControllingTerminal>(fd);
}

PassphraseSources PassphraseSources::fromProcess() { return fromProcess(kPassphraseFileVariable); }

PassphraseSources PassphraseSources::fromProcess(const char* variable) {
  PassphraseSources sources;
  const char* file = std::getenv(variable);
  if (file != nullptr && *file != '\0') sources.file = file;
  sources.openTerminal = openControllingTerminal;
  return sources;
}

SecureBuffer readPassphraseFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw PassphraseError(PassphraseErrorKind::FileUnreadable,
                          "nao foi possivel abrir o arquivo de senha " + path + ": " +
                              std::generic_category().message(errno));
  SecureBuffer line = newLineBuffer();
  try {
    readLine(fd, line, PassphraseErrorKind::FileUnreadable, "o arquivo de senha " + path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  finishLine(line);
  refuseEmpty(line);
  return line;
}

SecureBuffer readPassphrase(const PassphraseSources& sources) {
  if (sources.file) return readPassphraseFile(*sources.file);
  SecureBuffer passphrase = requireTerminal(sources)->askHidden(sources.prompts.passphrase);
  refuseEmpty(passphrase);
  return passphrase;
}

SecureBuffer readNewPassphrase(const PassphraseSources& sources) {
  if (sources.file) return readPassphraseFile(*sources.file);
  const std::unique_ptr<PassphraseTerminal> terminal = requireTerminal(sources);
  SecureBuffer passphrase = terminal->askHidden(sources.prompts.newPassphrase);
  refuseEmpty(passphrase);
  const SecureBuffer repeated = terminal->askHidden(sources.prompts.repeatPassphrase);
  if (!passphrase.sameContents(repeated))
    throw PassphraseError(PassphraseErrorKind::Mismatch, "as duas senhas diferem");
  return passphrase;
}

}  // namespace vault_crypto
