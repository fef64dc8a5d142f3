/*
 * Forwards each call to process_signals; ImportInterrupted carries the noted signal's number out
 * of the failed commit so the caller can end by it.
 */
#include "vault/commit_signals.hpp"

#include <string>

namespace commit_signals {

ImportInterrupted::ImportInterrupted(int signalNumber)
    : std::runtime_error("importacao interrompida pelo sinal " + std::to_string(signalNumber)),
      signal_(signalNumber) {}

NotingSignals::NotingSignals() : scope_(process_signals::Scope::noting(process_signals::kCommitSignals)) {}

int noted() { return process_signals::noted(); }

void throwIfNoted() {
  // The note is not cleared here; it must survive until endByNotedSignal.
  if (const int signalNumber = noted()) throw ImportInterrupted(signalNumber);
}

void note(int signalNumber) noexcept { process_signals::note(signalNumber); }

void forget() noexcept { process_signals::forget(); }

void endByNotedSignal(void (*beforeDying)()) { process_signals::endByNotedSignal(beforeDying); }

}  // namespace commit_signals
