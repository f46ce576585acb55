// A thread that keeps swapping two directory entries (a folder and a link, say) with
// renameat2(RENAME_EXCHANGE) until it is stopped, for tests of code that must not be
// redirected by a path component changing under it.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace kestrune::testing {

class Swapper {
 public:
  Swapper(std::filesystem::path a, std::filesystem::path b) : a_(std::move(a)), b_(std::move(b)) {}
  ~Swapper() { stop(); }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  // Starts the loop and, unless told otherwise, returns once it has swapped twice, so
  // that the code under test really runs while the entries change.
  void start(bool wait_running = true) {
    stop_ = false;
    const long before = swaps_.load();
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
    if (!wait_running) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (swaps_.load() < before + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

  // Stops the loop and puts the folder back under the name `a` (when `a` is the one that
  // was a directory at the start).
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    struct stat st {};
    if (::lstat(a_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
  }

  long swaps() const { return swaps_; }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace kestrune::testing
