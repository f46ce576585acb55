/*
 * Tests how the router sends a call either to the command backend or to a plugin, checks plugin
 * calls against the permission grant, and delivers each answer through the main loop. The fixture
 * registers a "store" plugin that records the calling window and an "updater" plugin that always
 * fails. It hands the router a `post` function whose tasks wait in `queue` until `drain`. `call`
 * asserts that no answer arrives inside `handle` itself, then drains and returns what came.
 */
#include "shell/ipc_router.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

// Stands in for the command layer: "echo" answers at once, "slow" from a worker thread.
class FakeBackend : public CommandBackend {
 public:
  // "echo" answers at once with its arguments re-serialised, "slow" answers on a worker thread the
  // test must join, and any other name gets a not-found error.
  void invoke(std::string_view name, const nlohmann::json& args, ChannelResolver,
              Completion done) override {
    calls.emplace_back(name);
    if (name == "echo") return done(args.dump());
    if (name == "slow") {
      worker = std::thread([done] { done(std::string("\"late\"")); });
      return;
    }
    done(std::unexpected("Command " + std::string(name) + " not found"));
  }
  std::vector<std::string> calls;
  std::thread worker;
};

class RecordingPlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  bool has_command(std::string_view c) const override { return c == "get"; }
  void invoke(std::string_view c, const nlohmann::json&, const CallContext& call,
              Completion done) override {
    label = call.window_label;
    // The answer is the command name as a JSON string, so "get" becomes "\"get\"".
    done(std::string("\"") + std::string(c) + "\"");
  }
  std::string label;
};

// A plugin whose one command always fails.
class FailingPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  bool has_command(std::string_view c) const override { return c == "check"; }
  void invoke(std::string_view, const nlohmann::json&, const CallContext&,
              Completion done) override {
    done(std::unexpected("The updater is not available"));
  }
};

class IpcRouterTest : public ::testing::Test {
 protected:
  IpcRouterTest() {
    auto p = std::make_unique<RecordingPlugin>();
    plugin = p.get();
    plugins.add(std::move(p));
    plugins.add(std::make_unique<FailingPlugin>());
  }

  // The main thread's queue: answers are held here until drained.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
  }
  void drain() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(queue);
    }
    for (auto& t : tasks) t();
  }

  // One call, answered after draining the main-thread queue.
  Answer call(std::string_view name, const Caller& caller = {"main", true},
              nlohmann::json args = nlohmann::json::object()) {
    std::optional<Answer> answer;
    router.handle(name, args, caller, {}, [&](Answer a) { answer = std::move(a); });
    // Even a backend that answers synchronously must not reach the caller before the main loop
    // runs.
    EXPECT_FALSE(answer.has_value()) << "answered before reaching the main loop";
    drain();
    return answer.value_or(std::unexpected("no answer"));
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  PluginRegistry plugins;
  RecordingPlugin* plugin = nullptr;
  PermissionGrant grant = PermissionGrant::application();
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  IpcRouter router{backend, plugins, grant,
                   [this](std::function<void()> t) { post(std::move(t)); }};
};

TEST_F(IpcRouterTest, ApplicationCommandsGoToTheBackendWithoutTheGrant) {
  // Names without the plugin prefix reach the backend even when unknown, and the backend's
  // not-found error comes back unchanged.
  EXPECT_EQ(call("echo", {"main", true}, {{"maxDepth", 5}}), Answer(R"({"maxDepth":5})"));
  EXPECT_EQ(call("Scan"), Answer(std::unexpected("Command Scan not found")));
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"echo", "Scan"}));
}

TEST_F(IpcRouterTest, LongAnswerFromWorkerArrivesThroughMainLoop) {
  std::optional<Answer> answer;
  router.handle("slow", nlohmann::json::object(), {"main", true}, {},
                [&](Answer a) { answer = std::move(a); });
  // After the join the worker has called its completion, yet the answer is still absent: the
  // router posted it to the main queue instead of calling back on the worker.
  backend->worker.join();
  EXPECT_FALSE(answer.has_value());
  drain();
  EXPECT_EQ(answer, Answer("\"late\""));
}

TEST_F(IpcRouterTest, PluginCallsAreCheckedAgainstTheGrant) {
  struct Case {
    const char* name;
    Answer expected;
  };
  // There are three outcomes. A key outside the grant is refused with the ACL message. A granted
  // key that no registered plugin takes, such as fs|stat, is not found. A plugin's own error
  // passes through as it is.
  for (const Case& c : std::initializer_list<Case>{
           {"plugin:store|get", Answer("\"get\"")},
           {"plugin:process|exit",
            std::unexpected("Command plugin:process|exit not allowed by ACL")},
           {"plugin:fs|write_file",
            std::unexpected("Command plugin:fs|write_file not allowed by ACL")},
           {"plugin:nothing|here",
            std::unexpected("Command plugin:nothing|here not allowed by ACL")},
           // In the grant, but no plugin takes it.
           {"plugin:fs|stat", std::unexpected("Command plugin:fs|stat not found")},
           {"plugin:store|keys", std::unexpected("Command plugin:store|keys not found")},
           {"plugin:updater|check", std::unexpected("The updater is not available")},
       }) {
    EXPECT_EQ(call(c.name), c.expected) << c.name;
  }
  // The caller's window label reaches the plugin through its call context.
  EXPECT_EQ(plugin->label, "main");
  EXPECT_TRUE(backend->calls.empty());
}

TEST_F(IpcRouterTest, ForeignPageOrWindowIsRefused) {
  // A caller whose second field is false, or a window other than "main", is refused; the third
  // case shows this holds for backend commands as well.
  EXPECT_EQ(call("plugin:store|get", {"main", false}),
            Answer(std::unexpected("Command plugin:store|get not allowed by ACL")));
  EXPECT_EQ(call("plugin:store|get", {"other", true}),
            Answer(std::unexpected("Command plugin:store|get not allowed by ACL")));
  EXPECT_EQ(call("echo", {"main", false}),
            Answer(std::unexpected("Command echo not allowed by ACL")));
  EXPECT_TRUE(backend->calls.empty());
}

TEST_F(IpcRouterTest, SecondAnswerOfOneCallIsDropped) {
  class Twice : public RecordingPlugin {
    std::string_view name() const override { return "log"; }
    // Every command name is accepted, so "plugin:log|log" reaches this plugin.
    bool has_command(std::string_view) const override { return true; }
    void invoke(std::string_view, const nlohmann::json&, const CallContext&,
                Completion done) override {
      done(std::string("1"));
      done(std::string("2"));
    }
  };
  plugins.add(std::make_unique<Twice>());
  int answers = 0;
  router.handle("plugin:log|log", {}, {"main", true}, {}, [&](Answer a) {
    ++answers;
    EXPECT_EQ(a, Answer("1"));
  });
  drain();
  // The second completion of the same call is ignored, and only "1" reaches the caller.
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace kestrune::shell
