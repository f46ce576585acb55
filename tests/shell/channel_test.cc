/*
 * Tests the outbox that gathers messages from several channels and hands them to the page in
 * batches. The fixture plays both sides. Its scheduler lambda queues flush tasks that run only
 * when `turn` is called. Its evaluator lambda records each script and either reports it done at
 * once or, while `page_busy`, holds the completion until `finish`. Each script carries one JSON
 * array of [channel id, message] pairs, which `batches` reads back for comparison.
 */
#include "shell/channel.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::shell {
namespace {

// A main loop under the test's control: scheduled flushes wait until `turn`.
class OutboxTest : public ::testing::Test {
 protected:
  void turn() {
    // Tasks are swapped out under the lock and run after it is released, so a task that schedules
    // another flush cannot deadlock and waits for the next `turn`.
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(scheduled);
    }
    for (auto& t : tasks) t();
  }
  std::size_t armed() {
    std::lock_guard lock(mutex);
    return scheduled.size();
  }
  // The batches the page received, each read back as the array the page gets.
  std::vector<nlohmann::json> batches() const {
    std::vector<nlohmann::json> out;
    // Each script must be `F && F(<literal>);` with F the channel function; the argument is the
    // text between this prefix and the final two characters ");".
    const std::string prefix = std::string(kChannelFunction) + " && " + kChannelFunction + "(";
    for (const auto& script : scripts) {
      EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(");")) << script;
      // The argument is a string literal holding the batch's JSON text.
      auto literal =
          nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      EXPECT_TRUE(literal.is_string()) << script;
      // Parsing happens twice, first the string literal and then the JSON array it holds, so
      // quotes escaped inside a message (as in the first test's path) are checked end to end.
      out.push_back(nlohmann::json::parse(literal.get<std::string>()));
    }
    return out;
  }

  std::mutex mutex;
  std::deque<std::function<void()>> scheduled;
  std::vector<std::string> scripts;
  bool page_alive = true;
  bool page_busy = false;  // batches stay running until `finish`
  std::vector<std::function<void()>> running;
  void finish() {
    // The held completions are moved out first because running one may arm and evaluate a new
    // batch, which would push onto `running` while it is being walked.
    auto done = std::move(running);
    running.clear();
    for (auto& d : done) d();
  }
  std::shared_ptr<ChannelOutbox> outbox = std::make_shared<ChannelOutbox>(
      [this](std::function<void()> task) {
        std::lock_guard lock(mutex);
        scheduled.push_back(std::move(task));
      },
      [this](const std::string& script, std::function<void()> done) {
        if (!page_alive) return false;
        scripts.push_back(script);
        if (page_busy) {
          running.push_back(std::move(done));
        } else {
          done();
        }
        return true;
      });
};

TEST_F(OutboxTest, OneEvaluationPerTurnHoldsEveryChannelsMessagesInOrder) {
  OutboxChannel scan(outbox, 3), clean(outbox, 7);
  EXPECT_TRUE(scan.send(R"({"type":"started","totalPaths":2})"));
  EXPECT_TRUE(clean.send(R"({"type":"started","totalItems":0})"));
  EXPECT_TRUE(scan.send(R"({"type":"searching","path":"/a \"q\"","pathsScanned":1})"));
  EXPECT_TRUE(scan.send(R"({"type":"completed"})"));
  // Four sends from channels 3 and 7 arm a single flush, and nothing is evaluated before the turn
  // runs.
  EXPECT_EQ(armed(), 1u) << "only the first message of a turn arms a flush";
  EXPECT_TRUE(scripts.empty());
  turn();
  ASSERT_EQ(batches(), (std::vector<nlohmann::json>{nlohmann::json::parse(R"([
      [3, {"type":"started","totalPaths":2}],
      [7, {"type":"started","totalItems":0}],
      [3, {"type":"searching","path":"/a \"q\"","pathsScanned":1}],
      [3, {"type":"completed"}]])")}));

  // The next turn's messages make a batch of their own; a turn with none evaluates nothing.
  turn();
  EXPECT_TRUE(clean.send(R"({"type":"completed","totalFreed":0})"));
  EXPECT_EQ(armed(), 1u);
  turn();
  EXPECT_EQ(scripts.size(), 2u);
  EXPECT_EQ(batches()[1], nlohmann::json::parse(R"([[7,{"type":"completed","totalFreed":0}]])"));
}

TEST_F(OutboxTest, NextBatchWaitsUntilThePageHasRunTheLastOne) {
  page_busy = true;
  OutboxChannel channel(outbox, 1);
  channel.send("1");
  turn();
  channel.send("2");
  channel.send("3");
  // While the page still holds the first batch, sends 2 and 3 only queue, and no flush is armed
  // until its completion runs.
  EXPECT_EQ(armed(), 0u) << "no flush while the page runs a batch";
  turn();
  EXPECT_EQ(scripts.size(), 1u);
  finish();
  // Running the held completion is what arms the flush for the queued messages.
  EXPECT_EQ(armed(), 1u);
  turn();
  ASSERT_EQ(scripts.size(), 2u);
  // The messages "2" and "3" are JSON texts, so they come back as numbers in one batch of two
  // entries.
  EXPECT_EQ(batches()[1], nlohmann::json::parse("[[1,2],[1,3]]"));
  finish();
  EXPECT_EQ(armed(), 0u) << "nothing pending: nothing armed";
  channel.send("4");
  EXPECT_EQ(armed(), 1u);
}

TEST_F(OutboxTest, GonePageOrClosedOutboxDropsMessages) {
  OutboxChannel channel(outbox, 1);
  page_alive = false;
  // This send only queues; the evaluation that returns false in the next turn is what makes later
  // sends fail.
  EXPECT_TRUE(channel.send("1"));
  turn();
  EXPECT_FALSE(channel.send("2")) << "the page went away: later sends fail";
  EXPECT_EQ(armed(), 0u);

  auto other =
      std::make_shared<ChannelOutbox>([this](std::function<void()> t) { scheduled.push_back(t); },
                                      [this](const std::string& s, std::function<void()> done) {
                                        scripts.push_back(s);
                                        done();
                                        return true;
                                      });
  OutboxChannel late(other, 2);
  EXPECT_TRUE(late.send("1"));
  // Closing after a send but before the turn leaves the armed flush with nothing to evaluate.
  other->close();
  turn();
  EXPECT_FALSE(late.send("2"));
  EXPECT_TRUE(scripts.empty());
}

TEST_F(OutboxTest, SendsFromManyThreadsArriveOnceEachInEachThreadsOrder) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::jthread> senders;
  std::atomic<bool> done{false};
  // The loop turns until the senders are finished, then once more so messages queued after its
  // last check are still flushed.
  std::jthread loop([&] {
    while (!done) turn();
    turn();
  });
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      OutboxChannel channel(outbox, static_cast<std::uint64_t>(t));
      for (int i = 0; i < kEach; ++i) channel.send(std::to_string(i));
    });
  }
  // Destroying the jthreads joins them, so every send has returned before `done` is set.
  senders.clear();
  done = true;
  loop.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& batch : batches()) {
    EXPECT_FALSE(batch.empty());
    for (const auto& entry : batch) {
      int t = entry[0].get<int>();
      // Entries are [thread id, counter], and each thread's counters must rise by one from zero,
      // so nothing is lost, doubled or reordered within a channel.
      EXPECT_EQ(entry[1].get<int>(), next[t]++);
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  // Fewer scripts than messages shows that concurrent sends were batched.
  EXPECT_LT(scripts.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kestrune::shell
