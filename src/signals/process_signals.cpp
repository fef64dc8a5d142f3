#include "signals/process_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace process_signals {

const SignalSet kInterrupts{SIGINT, SIGTERM, SIGHUP};
const SignalSet kCommitSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const SignalSet kEndingSignals{SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                               SIGPROF,   SIGXCPU, SIGPIPE, SIGIO,   SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT};
const SignalSet kStopAndContinue{SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

namespace {

constexpr int kSignalLimit = 64;

// One open scope. The handler reads a slot only through its atomics: a slot
// is in use while `order` is not 0, and `order` is stored last (release).
struct Slot {
  std::atomic<std::uint64_t> order{0};  // when it was opened: the innermost has the largest
  std::atomic<std::uint64_t> signals{0};
  std::atomic<Cleanup> cleanup{nullptr};  // none: a noting scope
  std::atomic<void*> context{nullptr};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Cleanup>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[kMostScopes];
std::atomic<int> notedSignal{0};

// Opening and closing scopes (never the handler): under the mutex.
std::mutex tableMutex;
std::uint64_t lastOrder = 0;
int users[kSignalLimit] = {};
struct sigaction previous[kSignalLimit];

bool takes(const Slot& slot, int signalNumber) {
  return ((slot.signals.load(std::memory_order_relaxed) >> signalNumber) & 1U) != 0;
}

bool notingScopeTakes(int signalNumber) {
  for (const Slot& slot : slots)
    if (slot.order.load(std::memory_order_acquire) != 0 && takes(slot, signalNumber) &&
        slot.cleanup.load(std::memory_order_relaxed) == nullptr)
      return true;
  return false;
}

// The cleanups of every open scope that takes the signal, innermost first.
void runCleanups(int signalNumber) {
  std::uint64_t below = ~std::uint64_t{0};
  for (;;) {
    const Slot* next = nullptr;
    std::uint64_t nextOrder = 0;
    for (const Slot& slot : slots) {
      const std::uint64_t order = slot.order.load(std::memory_order_acquire);
      if (order != 0 && order < below && order > nextOrder && takes(slot, signalNumber) &&
          slot.cleanup.load(std::memory_order_relaxed) != nullptr) {
        next = &slot;
        nextOrder = order;
      }
    }
    if (next == nullptr) return;
    next->cleanup.load(std::memory_order_relaxed)(signalNumber, next->context.load(std::memory_order_relaxed));
    below = nextOrder;
  }
}

// The default action of the signal, here and now: the process ends, or
// stops and then returns from here once continued, with `restore` back.
void takeDefaultAction(int signalNumber, const struct sigaction* restore) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  ::raise(signalNumber);  // held back while the handler runs: delivered when unblocked
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  if (restore != nullptr) ::sigaction(signalNumber, restore, nullptr);
}

// Only async-signal-safe calls from here, and no lock.
void onSignal(int signalNumber) {
  const int savedErrno = errno;
  if (notingScopeTakes(signalNumber)) {
    note(signalNumber);
  } else {
    runCleanups(signalNumber);
    if (signalNumber != SIGCONT) {
      struct sigaction ours {};
      ::sigaction(signalNumber, nullptr, &ours);
      takeDefaultAction(signalNumber, &ours);  // returns only after a stop
    }
  }
  errno = savedErrno;
}

void takeSignal(int signalNumber) {
  ::sigaction(signalNumber, nullptr, &previous[signalNumber]);
  // A signal the caller ignores (nohup, a shell without job control) stays ignored.
  if (previous[signalNumber].sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One at a time: a second signal waits until the first one's handler is done.
  for (int other = 1; other < kSignalLimit; ++other)
    if ((kEndingSignals | kStopAndContinue).has(other)) sigaddset(&action.sa_mask, other);
  ::sigaction(signalNumber, &action, nullptr);
}

std::size_t openSlot(SignalSet signals, Cleanup cleanup, void* context) {
  const std::lock_guard<std::mutex> lock(tableMutex);
  std::size_t index = 0;
  while (index < kMostScopes && slots[index].order.load(std::memory_order_relaxed) != 0) ++index;
  if (index == kMostScopes) throw std::length_error("more signal scopes at once than the table holds");
  Slot& slot = slots[index];
  slot.signals.store(signals.bits(), std::memory_order_relaxed);
  slot.cleanup.store(cleanup, std::memory_order_relaxed);
  slot.context.store(context, std::memory_order_relaxed);
  slot.order.store(++lastOrder, std::memory_order_release);
  for (int signalNumber = 1; signalNumber < kSignalLimit; ++signalNumber)
    if (signals.has(signalNumber) && users[signalNumber]++ == 0) takeSignal(signalNumber);
  return index;
}

void closeSlot(std::size_t index) {
  const std::lock_guard<std::mutex> lock(tableMutex);
  Slot& slot = slots[index];
  for (int signalNumber = 1; signalNumber < kSignalLimit; ++signalNumber)
    if (takes(slot, signalNumber) && --users[signalNumber] == 0)
      ::sigaction(signalNumber, &previous[signalNumber], nullptr);
  slot.order.store(0, std::memory_order_release);
}

}  // namespace

Scope Scope::noting(SignalSet signals) { return Scope(openSlot(signals, nullptr, nullptr)); }

Scope Scope::cleanup(SignalSet signals, Cleanup cleanup, void* context) {
  if (cleanup == nullptr) throw std::invalid_argument("a cleanup scope needs a cleanup");
  return Scope(openSlot(signals, cleanup, context));
}

Scope::Scope(Scope&& other) noexcept : slot_(other.slot_) { other.slot_ = kNoSlot; }

Scope::~Scope() {
  if (slot_ != kNoSlot) closeSlot(slot_);
}

namespace {
std::unique_ptr<char[]> copyOf(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}
}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path)
    : path_(copyOf(path)), scope_(Scope::cleanup(kInterrupts, remove, path_.get())) {}

void RemovedOnSignal::remove(int, void* path) noexcept { ::unlink(static_cast<const char*>(path)); }

int noted() noexcept { return notedSignal.load(); }

void note(int signalNumber) noexcept {
  int none = 0;
  notedSignal.compare_exchange_strong(none, signalNumber);
}

void forget() noexcept { notedSignal.store(0); }

void endBySignal(int signalNumber) {
  runCleanups(signalNumber);
  takeDefaultAction(signalNumber, nullptr);
  std::_Exit(128 + signalNumber);  // a signal that did not end us (it cannot be, but never go on)
}

void endByNotedSignal(void (*beforeDying)()) {
  const int signalNumber = noted();
  if (signalNumber == 0) return;
  if (beforeDying != nullptr) beforeDying();
  endBySignal(signalNumber);
}

void ignoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace process_signals
