#pragma once
// Work items done on worker threads, one per core, and their results taken
// in item order. Items are taken up in order too, so the results come about
// in the order they are wanted. Used where one core cannot keep up with the
// memory or the disk: checking entries, sealing files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

template <typename Result>
class OrderedWorkers {
 public:
  // `work(index)` does item `index`; it may throw. Stopping (a caller that
  // failed) lets the items under way finish and starts no other.
  OrderedWorkers(std::size_t count, std::function<Result(std::size_t)> work)
      : work_(std::move(work)), items_(count) {
    const unsigned cores = std::max(1U, std::min(4U, std::thread::hardware_concurrency()));
    const std::size_t threads = std::min<std::size_t>(cores, count);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~OrderedWorkers() {
    next_ = items_.size();
    for (std::thread& thread : threads_) thread.join();
  }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  // Item `index`'s result once it is done (its failure is thrown here);
  // meanwhile `waiting` is called now and then, and once at the end.
  Result result(std::size_t index, const std::function<void()>& waiting = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!items_[index].done) {
      finished_.wait_for(lock, std::chrono::milliseconds(100));
      if (waiting) waiting();
    }
    if (waiting) waiting();
    if (items_[index].failure) std::rethrow_exception(items_[index].failure);
    return items_[index].result;
  }

 private:
  struct Item {
    Result result{};
    std::exception_ptr failure;
    bool done = false;
  };
  void run() {
    for (std::size_t index; (index = next_++) < items_.size();) {
      Item item;
      try {
        item.result = work_(index);
      } catch (...) {
        item.failure = std::current_exception();
      }
      item.done = true;
      std::lock_guard<std::mutex> lock(mutex_);
      items_[index] = std::move(item);
      finished_.notify_all();
    }
  }

  std::function<Result(std::size_t)> work_;
  std::vector<Item> items_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread> threads_;
};
