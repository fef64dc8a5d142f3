#pragma once
// Signals that arrive while an import is being committed. Killing the
// process there would leave a torn import behind, so for that time the
// signals that end a process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) are only
// noted; the writer sees the note at its next write or sync and throws
// ImportInterrupted, the import rolls back, and the command line then ends
// the process by that same signal, as it would have ended without us.
// The noting itself is the process's one signal handler's
// (signals/process_signals.hpp): a noting scope there.

#include <stdexcept>

#include "signals/process_signals.hpp"

namespace commit_signals {

// Thrown by the writer once a signal was noted during the commit.
class ImportInterrupted : public std::runtime_error {
 public:
  explicit ImportInterrupted(int signalNumber);
  int signalNumber() const { return signal_; }

 private:
  int signal_;
};

// Notes the signals while it lives; the previous dispositions come back
// when the last scope that takes them ends. A signal noted stays noted
// after that.
class NotingSignals {
 public:
  NotingSignals();

 private:
  process_signals::Scope scope_;
};

// The signal noted, 0 when none was.
int noted();
// Throws ImportInterrupted when a signal was noted.
void throwIfNoted();
// Notes `signalNumber` as if it had arrived (also what the handler does).
void note(int signalNumber) noexcept;
// Forgets the note (tests; a process ends on it otherwise).
void forget() noexcept;

// When a signal was noted: ends the process by it, with its default
// disposition, after `beforeDying` (the output flushed). Returns otherwise.
void endByNotedSignal(void (*beforeDying)() = nullptr);

}  // namespace commit_signals
