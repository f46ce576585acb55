// Rate-limits the "searching" messages of a scan; every other message passes at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/events.h"

namespace kestrune::engine {

template <class Sink>
class EventThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  EventThrottle(Clock::duration interval, Sink sink, Now now = &Clock::now)
      : now_(std::move(now)),
        last_emit_(now_() - interval),
        interval_(interval),
        callback_(std::move(sink)) {}

  EventThrottle(const EventThrottle&) = delete;
  EventThrottle& operator=(const EventThrottle&) = delete;

  // Passes a message to the sink now, or holds a "searching" message back until the
  // interval has passed; the newest held message replaces an older one.
  void emit(ScanEvent event) {
    if (!is_searching(event)) {
      callback_(std::move(event));
      return;
    }
    std::lock_guard last_lock(last_mutex_);
    const auto now = now_();
    if (now - last_emit_ >= interval_) {
      last_emit_ = now;
      {
        std::lock_guard pending_lock(pending_mutex_);
        pending_.reset();
      }
      callback_(std::move(event));
    } else {
      std::lock_guard pending_lock(pending_mutex_);
      pending_ = std::move(event);
    }
  }

  // Sends the held "searching" message, if any.
  void flush() {
    std::optional<ScanEvent> held;
    {
      std::lock_guard pending_lock(pending_mutex_);
      held.swap(pending_);
    }
    if (held) callback_(std::move(*held));
  }

 private:
  Now now_;
  std::mutex last_mutex_;
  Clock::time_point last_emit_;
  std::mutex pending_mutex_;
  std::optional<ScanEvent> pending_;
  Clock::duration interval_;
  Sink callback_;
};

// The throttle the scanner is given: a sink that takes one message by value.
using ScanSink = std::function<void(ScanEvent)>;
using ScanThrottle = EventThrottle<ScanSink>;

}  // namespace kestrune::engine
