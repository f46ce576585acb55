// Locks that remember a holder failed inside them. C++ mutexes do not poison
// themselves: a guard that is destroyed while an exception unwinds marks its lock, and
// every later taker learns it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kestrune::commands {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// Thrown when a command takes a poisoned lock; the dispatcher answers its text.
struct PoisonedLockError : std::runtime_error {
  PoisonedLockError() : std::runtime_error(std::string(kPoisonedLock)) {}
};

namespace detail {
// Marks `flag` when the scope ends by an exception that began inside it.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& flag)
      : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

// A value under a mutual-exclusion lock.
template <class T>
class Mutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // True when an earlier holder failed inside the lock.
    bool poisoned() const { return poisoned_; }

   private:
    friend class Mutex;
    Guard(Mutex& owner)
        : lock_(owner.mutex_),
          poison_(owner.poisoned_),
          value_(&owner.value_),
          poisoned_(owner.poisoned_.load()) {}
    std::unique_lock<std::mutex> lock_;
    detail::PoisonOnUnwind poison_;
    T* value_;
    bool poisoned_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  // Always takes the lock; the guard says whether it is poisoned.
  Guard lock() { return Guard(*this); }
  // Takes the lock, throwing PoisonedLockError (lock released) when it is poisoned.
  Guard lock_checked() {
    Guard guard(*this);
    if (guard.poisoned()) throw PoisonedLockError();
    return guard;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A value under a reader-writer lock. Only a writer that fails inside poisons it.
template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    explicit ReadGuard(RwLock& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock& owner)
        : lock_(owner.mutex_), poison_(owner.poisoned_), value_(&owner.value_) {}
    std::unique_lock<std::shared_mutex> lock_;
    detail::PoisonOnUnwind poison_;
    T* value_;
  };

  // Both throw PoisonedLockError (lock released) when the lock is poisoned.
  ReadGuard read() {
    ReadGuard guard(*this);
    if (poisoned_.load()) throw PoisonedLockError();
    return guard;
  }
  WriteGuard write() {
    WriteGuard guard(*this);
    if (poisoned_.load()) throw PoisonedLockError();
    return guard;
  }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kestrune::commands
