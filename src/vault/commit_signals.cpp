#include "vault/commit_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <string>

namespace commit_signals {

namespace {

constexpr int kNoted[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kNotedCount = sizeof kNoted / sizeof kNoted[0];

std::atomic<int> notedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signalNumber) {
  int none = 0;
  notedSignal.compare_exchange_strong(none, signalNumber);
}

}  // namespace

ImportInterrupted::ImportInterrupted(int signalNumber)
    : std::runtime_error("importacao interrompida pelo sinal " + std::to_string(signalNumber)),
      signal_(signalNumber) {}

// Writers may overlap (tests run several in one process): the first to
// start noting saves the dispositions, the last to stop puts them back.
namespace {
std::mutex notingMutex;
int notingDepth = 0;
struct sigaction savedActions[kNotedCount];
}  // namespace

NotingSignals::NotingSignals() {
  std::lock_guard<std::mutex> lock(notingMutex);
  if (notingDepth++ > 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kNotedCount; ++i) {
    ::sigaction(kNoted[i], nullptr, &savedActions[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (savedActions[i].sa_handler != SIG_IGN) ::sigaction(kNoted[i], &action, nullptr);
  }
}

NotingSignals::~NotingSignals() {
  std::lock_guard<std::mutex> lock(notingMutex);
  if (--notingDepth > 0) return;
  for (int i = 0; i < kNotedCount; ++i) ::sigaction(kNoted[i], &savedActions[i], nullptr);
}

int noted() { return notedSignal.load(); }

void throwIfNoted() {
  if (const int signalNumber = noted()) throw ImportInterrupted(signalNumber);
}

void note(int signalNumber) noexcept { onSignal(signalNumber); }

void forget() noexcept { notedSignal.store(0); }

void endByNotedSignal(void (*beforeDying)()) {
  const int signalNumber = noted();
  if (signalNumber == 0) return;
  if (beforeDying != nullptr) beforeDying();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signalNumber, &action, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signalNumber);
  std::_Exit(128 + signalNumber);  // a signal that did not end us (it cannot be, but never go on)
}

}  // namespace commit_signals
