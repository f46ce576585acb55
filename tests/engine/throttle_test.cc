#include "engine/throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand, and a sink that records what reaches it as text.
struct Harness {
  Clock::time_point now{};  // the epoch: creation minus the interval lies before it
  std::mutex mutex;
  std::vector<std::string> received;

  ScanThrottle make(Clock::duration interval = 50ms) {
    return ScanThrottle(
        interval,
        [this](ScanEvent event) {
          std::lock_guard lock(mutex);
          received.push_back(to_json_text(event).value_or("?"));
        },
        [this] { return now; });
  }
};

ScanEvent searching(int n) {
  return scan_event::Searching{"/p" + std::to_string(n), static_cast<std::uint64_t>(n)};
}
std::string searching_text(int n) { return *to_json_text(searching(n)); }
const std::string kCompleted = R"({"type":"completed"})";

TEST(EventThrottle, FirstSearchingPassesAndEqualIntervalCountsAsPassed) {
  Harness h;
  auto throttle = h.make();
  throttle.emit(searching(1));
  h.now += 50ms;
  throttle.emit(searching(2));
  h.now += 49ms;
  throttle.emit(searching(3));
  EXPECT_EQ(h.received, (std::vector{searching_text(1), searching_text(2)}));
  throttle.flush();
  EXPECT_EQ(h.received.back(), searching_text(3));
}

TEST(EventThrottle, EveryTenMillisecondsAgainstFifty) {
  Harness h;
  auto throttle = h.make();
  for (int i = 0; i <= 6; ++i) {  // at 0, 10, ..., 60 ms
    throttle.emit(searching(i));
    h.now += 10ms;
  }
  // 0 passes, 1-4 are held in turn, 5 (at 50 ms) passes and drops the held 4, 6 is held.
  EXPECT_EQ(h.received, (std::vector{searching_text(0), searching_text(5)}));
  throttle.flush();
  EXPECT_EQ(h.received, (std::vector{searching_text(0), searching_text(5), searching_text(6)}));
}

TEST(EventThrottle, OtherMessagesPassAtOnceAndLeaveTheHeldOne) {
  Harness h;
  auto throttle = h.make();
  throttle.emit(searching(1));
  h.now += 10ms;
  throttle.emit(searching(2));
  throttle.emit(scan_event::Found{});
  throttle.emit(scan_event::SizeCalculated{"/p", 3});
  throttle.emit(scan_event::Completed{});
  ASSERT_EQ(h.received.size(), 4u);
  EXPECT_EQ(h.received[0], searching_text(1));
  EXPECT_EQ(h.received[3], kCompleted);
  // The held message arrives after everything emitted meanwhile, once, and only by flush.
  h.now += 1s;
  throttle.flush();
  throttle.flush();
  EXPECT_EQ(h.received.size(), 5u);
  EXPECT_EQ(h.received[4], searching_text(2));
}

TEST(EventThrottle, FlushWithNothingHeldSendsNothing) {
  Harness h;
  auto throttle = h.make();
  throttle.flush();
  throttle.emit(searching(1));
  throttle.flush();
  EXPECT_EQ(h.received, std::vector{searching_text(1)});
}

TEST(EventThrottle, NonSearchingMessagesTakeNoLock) {
  // While the sink is busy with a "searching" message (the throttle holds its lock
  // around that call), a message from another thread must still get through.
  std::promise<void> searching_entered;
  auto entered = searching_entered.get_future();
  std::promise<void> other_arrived;
  auto arrived = other_arrived.get_future();
  std::atomic<bool> waited_ok{false};
  ScanThrottle throttle(50ms, [&](ScanEvent event) {
    if (is_searching(event)) {
      searching_entered.set_value();
      waited_ok = arrived.wait_for(10s) == std::future_status::ready;
    } else {
      other_arrived.set_value();
    }
  });
  std::thread scanner([&] { throttle.emit(searching(1)); });
  // The other message goes only once the scanner thread is inside the sink.
  const bool inside = entered.wait_for(10s) == std::future_status::ready;
  if (inside) throttle.emit(scan_event::SizeCalculated{"/p", 1});
  scanner.join();
  ASSERT_TRUE(inside) << "the searching message never reached the sink";
  EXPECT_TRUE(waited_ok);
}

}  // namespace
}  // namespace kestrune::engine
