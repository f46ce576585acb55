/*
 * Checks that marking a thread as background raises only that thread's nice value, by a fixed step
 * capped at 19, that repeating the call changes nothing, and that threads it starts inherit the
 * value.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

int nice_of(pid_t thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

TEST(ThreadPriority, MarksOnlyTheCallingThreadAndWhatItStarts) {
  const int before = nice_of(::gettid());
  // Nice values cannot exceed 19, so the expected value stops there instead of at before plus the
  // step.
  const int expected = std::min(before + kBackgroundNiceStep, 19);
  // -100 lies outside the nice range, so a value that was never written fails the checks.
  int marked = -100, again = -100, started = -100;
  std::thread worker([&] {
    ASSERT_TRUE(mark_thread_as_background());
    marked = nice_of(::gettid());
    ASSERT_TRUE(mark_thread_as_background());
    again = nice_of(::gettid());
    std::thread([&] { started = nice_of(::gettid()); }).join();
  });
  worker.join();
  EXPECT_EQ(marked, expected);
  EXPECT_EQ(again, expected) << "a second call lowers the thread no further";
  EXPECT_EQ(started, expected) << "threads started by a background thread are background too";
  EXPECT_EQ(nice_of(::gettid()), before) << "the calling thread's siblings keep their priority";
}

}  // namespace
}  // namespace kestrune::platform
