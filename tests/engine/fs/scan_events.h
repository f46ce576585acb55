// Collects the messages of one scan for the scanner and sizing tests.
#pragma once

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine/throttle.h"

namespace kestrune::testing {

// A one-line description of a message: "started 3", "searching /p 1", "found /p", ...
inline std::string describe(const engine::ScanEvent& event) {
  // Dispatches on the alternative the variant holds. The final else covers every alternative not
  // named above, so each such alternative must have path and message members.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, engine::scan_event::Started>) {
          return fmt::format("started {}", e.total_paths);
        } else if constexpr (std::is_same_v<T, engine::scan_event::Searching>) {
          return fmt::format("searching {} {}", e.path, e.paths_scanned);
        } else if constexpr (std::is_same_v<T, engine::scan_event::Found>) {
          return fmt::format("found {}", e.location.path.native());
        } else if constexpr (std::is_same_v<T, engine::scan_event::SizeCalculated>) {
          return fmt::format("size {} {}", e.path, e.size);
        } else if constexpr (std::is_same_v<T, engine::scan_event::Completed>) {
          return "completed";
        } else {
          // A missing path prints as "(null)", which keeps errors with and without a path
          // distinguishable in the lines.
          return fmt::format("error {} | {}", e.path.value_or("(null)"), e.message);
        }
      },
      event);
}

// Records everything the throttle passes on. Its callback may run on scan threads, so appends and
// reads share one mutex, and events() hands back a copy taken under it.
class EventLog {
 public:
  // No interval: every "searching" message passes.
  EventLog()
      : throttle_(std::chrono::nanoseconds(0), [this](engine::ScanEvent e) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::move(e));
        }) {}

  engine::ScanThrottle& throttle() { return throttle_; }
  std::vector<engine::ScanEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Formats a snapshot, so describe runs outside the lock.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(describe(e));
    return out;
  }

 private:
  // Declared before throttle_, so the mutex and vector are built before the throttle whose
  // callback uses them, and are destroyed after it.
  std::mutex mutex_;
  std::vector<engine::ScanEvent> events_;
  engine::ScanThrottle throttle_;
};

}  // namespace kestrune::testing
