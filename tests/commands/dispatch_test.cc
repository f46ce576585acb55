// Matching a call to a command, reading its arguments, where it runs, and what a
// poisoned lock does to later calls.
#include <atomic>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "command_support.h"
#include "support/child_run.h"

namespace kestrune::commands {
namespace {

using nlohmann::json;
using testing::Harness;

// Names must match exactly: case differences and plugin-style names are not found, and an empty
// name leaves two spaces in the message. has_command follows the same rule.
TEST(DispatchTest, UnknownOrMiscasedNamesAreNotFound) {
  Harness h;
  EXPECT_EQ(h.err("Scan"), "Command Scan not found");
  EXPECT_EQ(h.err("plugin:log|log"), "Command plugin:log|log not found");
  EXPECT_EQ(h.err(""), "Command  not found");
  EXPECT_TRUE(h.dispatcher().has_command("clean_elevated"));
  EXPECT_FALSE(h.dispatcher().has_command("clean_Elevated"));
}

// An immediate command calls its callback before invoke returns, so a plain bool is enough here.
// The nullptr resolver is fine because this command takes no channel argument.
TEST(DispatchTest, ImmediateCommandsAnswerBeforeInvokeReturnsAndLongOnesOnAWorker) {
  Harness h;
  bool answered = false;
  h.dispatcher().invoke("reset_allowed_paths", json::object(), nullptr, [&](Answer a) {
    EXPECT_EQ(a.value(), "null");
    answered = true;
  });
  EXPECT_TRUE(answered);

  // Even with an empty path list, clean_elevated is answered on another thread.
  std::promise<std::thread::id> worker;
  h.dispatcher().invoke("clean_elevated", json{{"paths", json::array()}}, nullptr,
                        [&](Answer) { worker.set_value(std::this_thread::get_id()); });
  EXPECT_NE(worker.get_future().get(), std::this_thread::get_id());

  // The four long commands answer on a worker, the rest (an unknown name too) on the caller.
  const auto answering_thread = [&h](const char* name) {
    // Long commands given an empty object fail to read their arguments, yet that failure is still
    // answered on a worker. The unknown name "nope" is answered on the caller's thread.
    std::promise<std::thread::id> answered;
    auto thread = answered.get_future();
    h.dispatcher().invoke(name, json::object(), nullptr,
                          [&](Answer) { answered.set_value(std::this_thread::get_id()); });
    return thread.get();
  };
  for (const char* name : {"scan", "clean", "clean_elevated", "clean_managed"}) {
    EXPECT_NE(answering_thread(name), std::this_thread::get_id()) << name;
  }
  for (const char* name : {"init_rules", "get_category_metadata", "reset_allowed_paths",
                           "save_results", "load_results", "nope"}) {
    EXPECT_EQ(answering_thread(name), std::this_thread::get_id()) << name;
  }
}

// Every failure reads "invalid args `key` for command `name`: cause". With several keys missing,
// onEvent is reported first. An array argument behaves like an object with no keys. maxDepth must
// be an integer from 0 to 4294967295, and strings and floats are named by type. Channel 999 does
// not exist because this harness has made only channel 1. A binary payload has its own message.
TEST(DispatchTest, ArgumentFailuresNameKeyCommandAndCause) {
  Harness h;
  auto [channel, on_event] = h.channel();
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"scan",
       {{"onEvent", on_event}, {"excludePatterns", json::array()}},
       "invalid args `maxDepth` for command `scan`: command scan missing required key maxDepth"},
      {"scan", json::object(),
       "invalid args `onEvent` for command `scan`: command scan missing required key onEvent"},
      {"scan", json::array(),
       "invalid args `onEvent` for command `scan`: command scan missing required key onEvent"},
      {"scan",
       {{"onEvent", on_event}, {"maxDepth", -1}, {"excludePatterns", json::array()}},
       "invalid args `maxDepth` for command `scan`: invalid value: integer `-1`, expected u32"},
      {"scan",
       {{"onEvent", on_event}, {"maxDepth", 4294967296ULL}, {"excludePatterns", json::array()}},
       "invalid args `maxDepth` for command `scan`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"scan",
       {{"onEvent", on_event}, {"maxDepth", "5"}, {"excludePatterns", json::array()}},
       "invalid args `maxDepth` for command `scan`: invalid type: string \"5\", expected u32"},
      {"scan",
       {{"onEvent", on_event}, {"maxDepth", 1.5}, {"excludePatterns", json::array()}},
       "invalid args `maxDepth` for command `scan`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"scan",
       {{"onEvent", on_event}, {"projectPaths", {"/a", 7}}, {"maxDepth", 5}},
       "invalid args `projectPaths` for command `scan`: invalid type: integer `7`, expected a "
       "string"},
      {"scan",
       {{"onEvent", on_event}, {"maxDepth", 5}, {"excludePatterns", "*.o"}},
       "invalid args `excludePatterns` for command `scan`: invalid type: string \"*.o\", "
       "expected a sequence"},
      {"scan",
       {{"onEvent", "x"}},
       "invalid args `onEvent` for command `scan`: invalid type: string \"x\", expected a "
       "channel"},
      {"scan",
       {{"onEvent", {{"__channel__", 999}}}},
       "invalid args `onEvent` for command `scan`: channel 999 not found"},
      {"clean",
       {{"onEvent", on_event}, {"paths", json::array()}, {"dryRun", "false"}},
       "invalid args `dryRun` for command `clean`: invalid type: string \"false\", expected a "
       "boolean"},
      {"clean",
       {{"onEvent", on_event}, {"dryRun", false}},
       "invalid args `paths` for command `clean`: command clean missing required key paths"},
      {"clean_managed",
       {{"strategy", "docker"}},
       "invalid args `options` for command `clean_managed`: command clean_managed missing "
       "required key options"},
      {"clean_managed",
       {{"strategy", nullptr}, {"options", json::array()}},
       "invalid args `strategy` for command `clean_managed`: invalid type: null, expected a "
       "string"},
      {"clean_elevated",
       {{"paths", {{"a", 1}}}},
       "invalid args `paths` for command `clean_elevated`: invalid type: map, expected a "
       "sequence"},
      {"load_results",
       {{"path", 3}},
       "invalid args `path` for command `load_results`: invalid type: integer `3`, expected a "
       "string"},
      {"save_results",
       {{"locations", json::array()}},
       "invalid args `path` for command `save_results`: command save_results missing required "
       "key path"},
      {"scan", json::binary({1, 2, 3}),
       "invalid args `onEvent` for command `scan`: command scan expected a value for key "
       "onEvent but the IPC call used a bytes payload"},
  };
  // Each case must fail with exactly this text.
  for (const Case& c : cases) {
    EXPECT_EQ(h.err(c.command, c.args), c.expected) << c.args.dump();
  }
  // Argument failures never reach a body, so nothing is sent on the channel.
  EXPECT_TRUE(channel->messages().empty());
}

// Reaching the body is shown by "Rules not initialized". The case accepts 4294967295 (the u32
// maximum), projectPaths as null, an empty list or a path, and an unknown extra key.
TEST(DispatchTest, ReadableArgumentsReachTheBody) {
  Harness h;  // no catalogue: a body that runs answers "Rules not initialized"
  auto [channel, on_event] = h.channel();
  for (const json& project_paths : {json(nullptr), json::array(), json{"/nowhere"}}) {
    json args{{"onEvent", on_event},
              {"maxDepth", 4294967295ULL},
              {"excludePatterns", json::array()},
              {"unknownKey", {1, 2}}};
    args["projectPaths"] = project_paths;
    EXPECT_EQ(h.err("scan", args), "Rules not initialized") << project_paths.dump();
  }
  // Immediate commands without arguments ignore whatever they are given.
  EXPECT_EQ(h.ok("reset_allowed_paths", json::array({1})), nullptr);
  // The string argument is ignored, and the call reaches the body.
  EXPECT_EQ(h.err("get_category_metadata", "text"), "Rules not initialized");
  EXPECT_TRUE(channel->messages().empty());
}

// The guard is destroyed while the exception unwinds, and that marks the catalogue lock poisoned.
// Afterwards every command that needs the catalogue fails with one fixed text, long commands such
// as scan and clean_managed included.
TEST(DispatchTest, PoisonedLocksFailLaterCommandsWithoutStoppingTheProgram) {
  Harness h;
  EXPECT_THROW(
      {
        auto rules = h.state().rules.lock();
        throw std::runtime_error("failed while holding the catalogue");
      },
      std::runtime_error);
  // A poisoned lock can still be taken; the guard only reports the state.
  ASSERT_TRUE(h.state().rules.lock().poisoned());
  EXPECT_EQ(h.err("get_category_metadata"), "poisoned lock: another task failed inside");
  auto [channel, on_event] = h.channel();
  EXPECT_EQ(
      h.err("scan", {{"onEvent", on_event}, {"maxDepth", 5}, {"excludePatterns", json::array()}}),
      "poisoned lock: another task failed inside");
  EXPECT_EQ(h.err("clean_managed", {{"strategy", "docker"}, {"options", json::array()}}),
            "poisoned lock: another task failed inside");

  // A reader that fails does not poison a set; a writer does.
  EXPECT_THROW(
      {
        auto allowed = h.state().allowed_paths.read();
        throw std::runtime_error("reader");
      },
      std::runtime_error);
  // A reader that throws leaves allowed_paths usable, and a writer that throws poisons it. From
  // then on reset_allowed_paths, clean and clean_elevated, which all touch that set, fail with the
  // poisoned-lock text.
  EXPECT_EQ(h.ok("reset_allowed_paths"), nullptr);
  EXPECT_THROW(
      {
        auto allowed = h.state().allowed_paths.write();
        throw std::runtime_error("writer");
      },
      std::runtime_error);
  EXPECT_EQ(h.err("reset_allowed_paths"), "poisoned lock: another task failed inside");
  EXPECT_EQ(h.err("clean", {{"onEvent", on_event}, {"paths", {"/tmp"}}, {"dryRun", true}}),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(h.err("clean_elevated", {{"paths", {"/tmp"}}}),
            "poisoned lock: another task failed inside");
}

// Memory running out while an answer is handed on, on the main thread or on a worker:
// the call is answered with a short text, and the program goes on (run in a child, which
// would end with an abort otherwise).
TEST(DispatchTest, AnAnswerThatCannotBeHandedOnIsAnsweredShort) {
  // The callback throws bad_alloc on its first call; the dispatcher must then call it a second
  // time with the error "out of memory". The test covers an immediate command and a worker
  // command; scan's empty arguments give an argument error on the worker. The child's clean exit
  // shows that nothing aborted.
  for (const char* name : {"reset_allowed_paths", "scan"}) {
    const auto run = kestrune::testing::run_in_child([&] {
      Harness h;
      std::promise<std::string> second;
      auto future = second.get_future();
      int calls = 0;
      h.dispatcher().invoke(name, json::object(), nullptr, [&](Answer a) {
        if (++calls == 1) throw std::bad_alloc();
        second.set_value(a ? *a : a.error());
      });
      if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return std::string("no answer");
      }
      return future.get();
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << name << ": status " << run.status;
    EXPECT_EQ(run.text, "out of memory") << name;
  }
}

// Each scan blocks on the held catalogue lock inside its body. None may answer while the lock is
// held, and all six must answer once it is released.
TEST(DispatchTest, LongCommandsRunAtTheSameTime) {
  Harness h;
  // Hold the catalogue lock so every scan blocks in its body; all must have started.
  std::atomic<int> answered = 0;
  constexpr int kCalls = 6;
  {
    // The lock is released at the end of this block, which lets the blocked scans continue.
    auto rules = h.state().rules.lock();
    auto [channel, on_event] = h.channel();
    for (int i = 0; i < kCalls; ++i) {
      // The resolver ignores the id and returns the same channel for every scan.
      h.dispatcher().invoke(
          "scan", {{"onEvent", on_event}, {"maxDepth", 1}, {"excludePatterns", json::array()}},
          [channel](std::uint64_t) { return channel; }, [&](Answer) { ++answered; });
    }
    EXPECT_EQ(answered.load(), 0);
  }
  // Polls every 10 ms, for at most 10 seconds in all, until all six have answered.
  for (int i = 0; i < 1000 && answered.load() < kCalls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered.load(), kCalls);
}

}  // namespace
}  // namespace kestrune::commands
