#pragma once
// The process's one handler for the signals that end or stop it. Code that
// must not be cut off by a signal opens a scope for the signals it cares
// about; while any scope takes a signal, this module's handler owns it (a
// signal the process ignores, as under nohup, stays ignored), and when the
// last such scope ends the signal's previous disposition comes back.
//
// When a signal arrives, the handler looks at the scopes that take it:
// - if a noting scope is among them, the signal is only noted: the process
//   goes on, the noting code sees the note, unwinds (every other scope ends
//   on its way out as usual) and the command line ends the process by the
//   noted signal (endByNotedSignal);
// - otherwise every scope's cleanup runs, innermost first, and the process
//   ends by the signal with its default action (status 128 + n). A stop
//   signal stops it instead, and the handler returns once it is continued;
//   SIGCONT runs the cleanups and nothing more.
//
// How a signal ends each phase:
// - planning an import: no scope; the process ends at once, nothing written;
// - committing an import (a noting scope for SIGINT, SIGTERM, SIGHUP,
//   SIGPIPE): noted; the writer sees it at its next write or sync, the
//   import is cut back, then the process ends by the signal;
// - a restore batch: each named temporary is a scope that removes it, so
//   all are removed, then the process ends;
// - a passphrase prompt: its scope gives the terminal its echo back and
//   discards what was typed, then the process ends (or stops, and on
//   SIGCONT echo goes off again and the prompt asks anew);
// - the wizard: its scope leaves curses' screen and gives the terminal its
//   modes back, then the process ends.
// Nested: a commit inside the wizard notes the signal, rolls back, leaves
// the wizard (giving the terminal back on the way), then ends by it; a
// restore inside the wizard removes its temporaries, then gives the
// terminal back, then ends.
//
// Everything the handler touches is lock-free atomics in fixed-size tables:
// it never allocates nor locks.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace process_signals {

// A set of signal numbers (all below 64).
class SignalSet {
 public:
  constexpr SignalSet(std::initializer_list<int> signals) {
    for (const int signalNumber : signals) bits_ |= std::uint64_t{1} << signalNumber;
  }
  constexpr bool has(int signalNumber) const {
    return signalNumber > 0 && signalNumber < 64 && ((bits_ >> signalNumber) & 1U) != 0;
  }
  constexpr SignalSet operator|(SignalSet other) const { return SignalSet(bits_ | other.bits_); }
  constexpr std::uint64_t bits() const { return bits_; }

 private:
  constexpr explicit SignalSet(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_ = 0;
};

// The signals that end a process that did not ask for them: Ctrl-C, kill,
// a closed terminal.
extern const SignalSet kInterrupts;
// Those, and a closed output pipe: what a commit defers.
extern const SignalSet kCommitSignals;
// Every signal whose default action ends the process (a kill of any kind).
extern const SignalSet kEndingSignals;
// Those that stop it from the terminal (Ctrl-Z, background I/O), and SIGCONT.
extern const SignalSet kStopAndContinue;

// At most this many scopes at once (a restore batch stages up to 512
// named temporaries, each its own scope).
inline constexpr std::size_t kMostScopes = 1024;

// What a cleanup scope does in the handler: async-signal-safe calls only.
// `signalNumber` tells an ending signal, a stop and SIGCONT apart.
using Cleanup = void (*)(int signalNumber, void* context) noexcept;

// A scope of the process's signal handling; it takes its signals while it
// lives. Throws std::length_error when kMostScopes are open already.
class Scope {
 public:
  // Defers `signals`: they are noted, and the process goes on.
  static Scope noting(SignalSet signals);
  // Runs `cleanup(signalNumber, context)` before any of `signals` ends or
  // stops the process. `context` must outlive the scope.
  static Scope cleanup(SignalSet signals, Cleanup cleanup, void* context);

  Scope(Scope&& other) noexcept;
  Scope& operator=(Scope&&) = delete;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 private:
  explicit Scope(std::size_t slot) : slot_(slot) {}
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  std::size_t slot_;
};

// A file that SIGINT, SIGTERM and SIGHUP must not leave behind while this
// lives: they remove it before the process ends.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  static void remove(int signalNumber, void* path) noexcept;
  std::unique_ptr<char[]> path_;  // declared first: the scope reads it
  Scope scope_;
};

// The first signal noted, 0 when none was.
int noted() noexcept;
// Notes `signalNumber` as if it had arrived during a noting scope (the
// first one noted is kept).
void note(int signalNumber) noexcept;
// Forgets the note (tests; a process ends on it otherwise).
void forget() noexcept;

// Ends the process by `signalNumber` as if it had arrived now outside any
// noting scope: the cleanups of the open scopes run, then its default
// action. Never returns.
[[noreturn]] void endBySignal(int signalNumber);
// When a signal was noted: `beforeDying` (the output flushed), then
// endBySignal. Returns when none was.
void endByNotedSignal(void (*beforeDying)() = nullptr);

// A write past the file-size limit must fail as a write (EFBIG), so that the
// import is rolled back, rather than kill the process with the vault torn.
void ignoreFileSizeSignal();

}  // namespace process_signals
