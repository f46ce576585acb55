/*
 * Tests DockerStrategy against FakeDocker, whose scripts become the only programs on PATH and
 * answer each docker argument list from files the test writes. The fixture tests cover probing,
 * listing cleanup options, running prunes, the time and output limits on each run, and whether
 * processes a run started outlive it. The last two tests call the static parsing helpers and
 * get_strategy directly. Results are checked three ways: the return values, the calls log the fake
 * script appends to, and the log records the fixture's logger collects.
 */
#include "engine/strategies/docker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "engine/strategies/fake_docker.h"

namespace kestrune::engine::strategies {
namespace {

using kestrune::testing::FakeDocker;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These exact argument lists must be what the strategy runs: the fake answers only a list it has
// files for, and otherwise prints "unknown command" and exits 1.
const std::vector<std::string> kInfo = {"info", "--format", "{{json .}}"};
const std::vector<std::string> kDf = {"system", "df", "--format", "{{json .}}"};
const std::vector<std::string> kDangling = {"image",         "ls",       "-f",
                                            "dangling=true", "--format", "{{.Size}}"};

// Collects the log records for the duration of a test.
class DockerTest : public ::testing::Test {
 protected:
  // Every record must be at Info level with the docker target, so a record at another level or
  // target fails the test where it is logged.
  void SetUp() override {
    base::log::set_logger(
        [this](base::log::Level level, std::string_view target, std::string_view message) {
          // The lock keeps records_ consistent if the logger is called from more than one thread.
          std::lock_guard lock(mutex_);
          EXPECT_EQ(level, base::log::Level::Info);
          EXPECT_EQ(target, "kestrune::strategies::docker");
          records_.emplace_back(message);
        });
  }
  // Resets the logger so the lambda that captures this does not outlive the fixture.
  void TearDown() override { base::log::set_logger({}); }
  // Returns a copy taken under the lock, so a test can inspect it while logging may still go on.
  std::vector<std::string> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

  FakeDocker fake_;
  DockerStrategy docker_;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// Without install() the PATH folder holds no docker script, so the program cannot be found.
TEST_F(DockerTest, ProbeWithoutTheProgram) {
  EXPECT_EQ(docker_.probe(), ProbeResult::Unavailable);
  EXPECT_THAT(records(), ElementsAre("Docker probe: CLI not available"));
}

// A probe runs --version and then the info query; the calls log records them without the "docker"
// word.
TEST_F(DockerTest, ProbeReadsTheDaemonState) {
  fake_.install();
  fake_.daemon_up();
  EXPECT_EQ(docker_.probe(), ProbeResult::Available);
  EXPECT_THAT(fake_.calls(), ElementsAre("--version", "info --format {{json .}}"));

  // Output with a ServerErrors key and empty output both count as a daemon that is not running.
  fake_.answer(kInfo, R"({"ServerErrors":["Cannot connect to the Docker daemon"]})"
                      "\n");
  EXPECT_EQ(docker_.probe(), ProbeResult::Unavailable);
  fake_.answer(kInfo, "");
  EXPECT_EQ(docker_.probe(), ProbeResult::Unavailable);
  EXPECT_THAT(records(), ElementsAre("Docker probe: Available", "Docker probe: Unavailable",
                                     "Docker probe: Unavailable"));
}

// The direct query fails with permission denied, but the same query through sudo answers, so the
// probe reports NeedsElevation; the sudo script marks the run, and the fake logs it with a "sudo "
// prefix.
TEST_F(DockerTest, ProbeThroughSudoNeedsElevation) {
  fake_.install();
  fake_.fail(kInfo, "permission denied while trying to connect\n");
  fake_.answer(kInfo, R"({"ServerVersion":"27.0.0"})", 0, "", /*sudo=*/true);
  EXPECT_EQ(docker_.probe(), ProbeResult::NeedsElevation);
  EXPECT_THAT(fake_.calls(), ElementsAre("--version", "info --format {{json .}}",
                                         "sudo info --format {{json .}}"));

  // With sudo.denied present the sudo script exits 1, so no route reaches the daemon.
  fake_.deny_sudo();  // sudo never prompts: it fails, and so does the query
  EXPECT_EQ(docker_.probe(), ProbeResult::Unavailable);
  EXPECT_EQ(records().back(), "Docker probe: Unavailable");
}

// The df lines exercise the reader: a CRLF ending, a type with no Reclaimable field (size 0), a
// blank line, a repeated type where the last line wins (2.5GB), and an unlisted type that is
// ignored. Dangling sizes are summed: 10MB + 5.5MB = 15,500,000, while the blank line and
// "not-a-size" add nothing. Options come back in a fixed order, not in df's order.
TEST_F(DockerTest, CleanupOptionsInTableOrderWithSizes) {
  fake_.install();
  fake_.answer(kDf,
               "{\"Type\":\"Images\",\"Reclaimable\":\"1.2GB (45%)\"}\r\n"
               "{\"Type\":\"Containers\",\"TotalCount\":\"3\"}\n"  // no Reclaimable: 0
               "\n"
               "{\"Type\":\"Build Cache\",\"Reclaimable\":\"12.3kB\"}\n"
               "{\"Type\":\"Local Volumes\",\"Reclaimable\":\"1GB\"}\n"
               "{\"Type\":\"Local Volumes\",\"Reclaimable\":\"2.5GB (40%)\"}\n"  // last counts
               "{\"Type\":\"Other\",\"Reclaimable\":\"9GB\"}\n");
  fake_.answer(kDangling, "10MB\n  5.5MB \n\nnot-a-size\n");
  const auto options = docker_.get_cleanup_options();
  ASSERT_TRUE(options.has_value()) << options.error().message();
  const std::vector<CleanupOption> expected = {
      {"dangling_images", "Dangling images",
       "Remove untagged images not referenced by any container", 15'500'000, RiskLevel::LOW},
      {"build_cache", "Build cache", "Remove BuildKit layer cache", 12'300, RiskLevel::LOW},
      {"stopped_containers", "Stopped containers", "Remove exited containers and their logs", 0,
       RiskLevel::MEDIUM},
      {"all_unused_images", "All unused images",
       "Remove all images not used by a running container", 1'200'000'000, RiskLevel::MEDIUM},
      {"unused_volumes", "Unused volumes",
       "Remove volumes not attached to any container (may contain data)", 2'500'000'000,
       RiskLevel::HIGH},
  };
  EXPECT_EQ(*options, expected);
  // Exactly one record, holding the summed dangling size and the raw df output quoted with its
  // escapes, so the \r\n appears as text.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_THAT(records()[0], HasSubstr("Docker get_cleanup_options: dangling_size=15500000, "
                                      "df_stdout=\"{\\\"Type\\\":\\\"Images\\\",\\\"Reclaimable"
                                      "\\\":\\\"1.2GB (45%)\\\"}\\r\\n{"));
}

// Denying sudo makes the sudo retry of df fail too, so the whole call fails.
TEST_F(DockerTest, CleanupOptionFailures) {
  fake_.install();
  fake_.deny_sudo();
  // Disk usage fails directly and through sudo.
  fake_.fail(kDf);
  auto failed = docker_.get_cleanup_options();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Command failed: docker system df failed");

  // A failed dangling-image query only leaves that size at 0.
  fake_.answer(kDf, R"({"Type":"Images","Reclaimable":"1kB"})");
  fake_.fail(kDangling);
  auto partial = docker_.get_cleanup_options();
  ASSERT_TRUE(partial.has_value());
  // Index 0 is dangling images, which falls back to 0; index 3 is all unused images, where 1kB =
  // 1000 bytes.
  EXPECT_EQ((*partial)[0].size, 0u);
  EXPECT_EQ((*partial)[3].size, 1000u);

  // One line that the JSON reader refuses, for whatever reason, fails the whole call.
  struct Case {
    std::string line, description;
  } cases[] = {
      {"not json",
       "syntax error while parsing value - invalid literal; last read: 'no' at line 1 column 2"},
      {R"({"Type":"Images","Reclaimable":"1B","Size":1e400})",
       "number overflow parsing '1e400' at line 1 column 48"},
      {std::string(R"({"Type":"Images"})") + '\0' + "{{{",
       "unexpected NUL byte; expected end of input at line 1 column 18"},
      {R"({"Type":")" + std::string(30'000, 'a'), "missing closing quote"},
  };
  for (const auto& c : cases) {
    fake_.answer(kDf, "{\"Type\":\"Images\",\"Reclaimable\":\"1kB\"}\n" + c.line + "\n");
    auto bad = docker_.get_cleanup_options();
    // Only the first 60 characters are shown, since one case is 30,000 characters long.
    ASSERT_FALSE(bad.has_value()) << c.line.substr(0, 60);
    EXPECT_EQ(bad.error().kind, StrategyError::Kind::ParseError);
    EXPECT_THAT(bad.error().message(), ::testing::StartsWith("Parse error: Invalid JSON line: "));
    EXPECT_THAT(bad.error().message(), HasSubstr(c.description));
  }
}

// Each id's prune runs once per mention and never through sudo, so the sudo answer for the volume
// prune goes unused. bytes_freed = 1.5GB twice for the repeated dangling_images + 0 for the
// builder prune, which has no total line = 3,000,000,000.
TEST_F(DockerTest, ExecuteRunsEachPruneDirectly) {
  fake_.install();
  fake_.answer({"image", "prune", "-f"},
               "Deleted Images:\ndeleted: sha256:abc\n\nTotal reclaimed space: 1.5GB\n");
  fake_.answer({"builder", "prune", "-f"}, "nothing to report\n");  // no total line: 0 bytes
  fake_.answer({"volume", "prune", "-f"}, "", 1, "Error response from daemon: busy\n");
  // Through sudo the volume prune would succeed, but prunes never use sudo.
  fake_.answer({"volume", "prune", "-f"}, "Total reclaimed space: 9GB\n", 0, "", true);

  const auto r =
      docker_.execute({"dangling_images", "build_cache", "unused_volumes", "dangling_images"});
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(r->removed,
              ElementsAre("managed://docker/dangling_images", "managed://docker/build_cache",
                          "managed://docker/dangling_images"));
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].first, "managed://docker/unused_volumes");
  EXPECT_EQ(r->failed[0].second, "Error response from daemon: busy\n");
  EXPECT_EQ(r->bytes_freed, 3'000'000'000u);
  EXPECT_THAT(fake_.calls(), ElementsAre("image prune -f", "builder prune -f", "volume prune -f",
                                         "image prune -f"));

  const auto logs = records();
  // Ten records: one for the options, a "running" record and a result record for each of the four
  // prunes, and one completion record. The third prune's result therefore sits at index 6.
  ASSERT_EQ(logs.size(), 10u);
  EXPECT_EQ(logs[0],
            "Docker execute: options=[\"dangling_images\", \"build_cache\", \"unused_volumes\", "
            "\"dangling_images\"]");
  EXPECT_EQ(logs[1], "Docker prune: running [\"docker\", \"image\", \"prune\", \"-f\"]");
  EXPECT_EQ(logs[6],
            "Docker prune [unused_volumes]: exit=1, stdout=\"\", "
            "stderr=\"Error response from daemon: busy\\n\"");
  EXPECT_EQ(logs[9], "Docker execute complete: removed=3, failed=1, bytes_freed=3000000000");
}

TEST_F(DockerTest, ExecuteFailsWholeOnUnknownIdOrProgramMissing) {
  // An empty id list gives an empty result without starting the program.
  EXPECT_EQ(docker_.execute({}), CleanResult{});

  // The program cannot be started.
  auto missing = docker_.execute({"build_cache"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Command failed: No such file or directory (os error 2)");

  fake_.install();
  fake_.answer({"builder", "prune", "-f"}, "Total reclaimed space: 1kB\n");
  auto unknown = docker_.execute({"build_cache", "bogus"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Command failed: Unknown cleanup option: bogus");
  // Ids are not checked up front: the build_cache prune has already run when "bogus" fails the
  // call.
  EXPECT_THAT(fake_.calls(), ElementsAre("builder prune -f"));  // the earlier prune ran
}

// A tool that hangs, or leaves a child holding its output open, or prints without end, is
// ended at the limit and answers as a failed tool, with a text that says why; nothing is
// retried through sudo after that.
TEST_F(DockerTest, RunsAreEndedAtTheirLimits) {
  using namespace std::chrono_literals;
  fake_.install();
  // Two 500 ms limits and an output cap of 1 << 20 = 1,048,576 bytes; the flood case's message
  // shows this number.
  DockerStrategy quick(DockerStrategy::Limits{500ms, 500ms, 1 << 20});
  fake_.behave(kInfo, "exec /bin/sleep 600\n");  // never answers
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.probe(), ProbeResult::Unavailable);
  EXPECT_THAT(records(),
              ElementsAre("Docker query ended: docker info --format {{json .}} did not answer "
                          "within 500 ms",
                          "Docker probe: Unavailable"));
  // After the timeout no sudo retry of the info query is made.
  EXPECT_THAT(fake_.calls(), ElementsAre("--version", "info --format {{json .}}"));

  // The tool exits while its child keeps the output open: the child ends with the tool,
  // and the tool's answer counts.
  fake_.behave(kDf, "/bin/sleep 600 &\n");
  fake_.answer(kDf, R"({"Type":"Images","Reclaimable":"1kB"})");
  fake_.answer(kDangling, "");
  auto held = quick.get_cleanup_options();
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ((*held)[3].size, 1000u);

  // Endless output hits the byte cap, and df fails the whole listing.
  fake_.behave(kDf, "exec /bin/cat /dev/zero\n");
  auto flood = quick.get_cleanup_options();
  ASSERT_FALSE(flood.has_value());
  EXPECT_EQ(flood.error().message(),
            "Command failed: docker system df failed: docker system df --format {{json .}} "
            "printed more than 1048576 bytes");

  fake_.behave({"builder", "prune", "-f"}, "exec /bin/sleep 600\n");
  fake_.answer({"image", "prune", "-f"}, "Total reclaimed space: 1kB\n");
  const auto pruned = quick.execute({"build_cache", "dangling_images"});
  ASSERT_TRUE(pruned.has_value());
  EXPECT_THAT(pruned->removed, ElementsAre("managed://docker/dangling_images"));
  ASSERT_EQ(pruned->failed.size(), 1u);
  EXPECT_EQ(pruned->failed[0].second, "docker builder prune -f did not answer within 500 ms");
  // Finishing well under 20 s shows that none of the 600 s sleeps was waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  for (const std::string& call : fake_.calls()) EXPECT_FALSE(call.starts_with("sudo")) << call;
}

// The process ids a tool script wrote to "pids" in its folder.
std::vector<pid_t> written_pids(const FakeDocker& fake) {
  std::ifstream in(fake.dir() / "pids");
  std::vector<pid_t> pids;
  // Reads whitespace-separated ids until the end of the file or the first thing that is not a
  // number.
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// True when the process is gone, or dead and only waiting to be collected.
bool gone(pid_t pid) {
  // An unreadable stat file means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state letter follows the last ')' and a space, because the command name may itself contain
  // ')'. For example, in "123 (sleep) S", ')' is at 10 and 'S' at 12; Z and X mark a dead process.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Waits a little for every process to be gone; answers those still there.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
  using namespace std::chrono_literals;
  // Polls every 20 ms for up to 5 s.
  const auto until = std::chrono::steady_clock::now() + 5s;
  std::vector<pid_t> left = pids;
  while (true) {
    std::erase_if(left, gone);
    if (left.empty() || std::chrono::steady_clock::now() > until) return left;
    std::this_thread::sleep_for(20ms);
  }
}

// Whatever a query starts ends with it: a child that left the tool's session and group,
// whether the tool answers, hangs, or leaves the child holding its output.
TEST_F(DockerTest, QueriesLeaveNoProcessBehind) {
  using namespace std::chrono_literals;
  fake_.install();
  fake_.daemon_up();
  // setsid puts the sleep in its own session with its output closed, and $! records its pid in the
  // tool's folder.
  const std::string detach =
      "/usr/bin/setsid /bin/sleep 600 </dev/null >/dev/null 2>&1 &\necho $! >> \"$d/pids\"\n";
  // "hangs" also records the tool's own pid ($$) and then replaces the tool with a sleep. The
  // third case detaches without redirecting, so the child keeps the tool's output open.
  const std::vector<std::pair<const char*, std::string>> behaviours = {
      {"answers", detach},
      {"hangs", detach + "echo $$ >> \"$d/pids\"\nexec /bin/sleep 600\n"},
      {"child holds the output", "/usr/bin/setsid /bin/sleep 600 &\necho $! >> \"$d/pids\"\n"},
  };
  DockerStrategy quick(DockerStrategy::Limits{1s, 1s, 1 << 20});
  for (const auto& [label, commands] : behaviours) {
    // Removing the file first means only this behaviour's pids are read.
    std::filesystem::remove(fake_.dir() / "pids");
    fake_.behave(kInfo, commands);
    (void)quick.probe();
    const auto pids = written_pids(fake_);
    ASSERT_FALSE(pids.empty()) << label;
    EXPECT_THAT(still_running(pids), ::testing::IsEmpty()) << label;
    // Kills any survivor so a failure here does not leak processes into later tests.
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);  // nothing left for later tests
  }
}

// The application ended during a hung query (here a child process running the query,
// killed): the tool and what it detached end with it.
TEST_F(DockerTest, EndingTheApplicationEndsAHungQuery) {
  using namespace std::chrono_literals;
  fake_.install();
  fake_.behave(kInfo,
               "/usr/bin/setsid /bin/sleep 600 </dev/null >/dev/null 2>&1 &\n"
               "echo $! >> \"$d/pids\"\necho $$ >> \"$d/pids\"\nexec /bin/sleep 600\n");
  // The forked child plays the application and hangs on a probe with 60 s limits; _exit skips the
  // exit handlers of the copied test process.
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    DockerStrategy patient(DockerStrategy::Limits{60s, 60s, 1 << 20});
    (void)patient.probe();
    ::_exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits up to 10 s for both pids, the detached sleep and the tool, to be written.
  while (written_pids(fake_).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  const auto pids = written_pids(fake_);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // Checked only after the app is killed and reaped, so a failed assertion leaves no app running.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_THAT(still_running(pids), ::testing::IsEmpty());
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);  // nothing left for later tests
}

// Only the leading size counts and a "(…%)" suffix is ignored; empty text, a bare percentage or
// junk gives 0. Units ending in B are decimal, and GiB is binary: 1.5 × 2^30 = 1,610,612,736.
TEST(DockerParsing, ReclaimablePruneOutputAndDaemonText) {
  struct Reclaim {
    const char* text;
    std::uint64_t bytes;
  } reclaim[] = {{"2.5GB (40%)", 2'500'000'000},
                 {"0B", 0},
                 {"", 0},
                 {" (100%)", 0},
                 {"12.3kB", 12'300},
                 {"junk (5%)", 0},
                 {"1.5GiB", 1'610'612'736}};
  for (const auto& c : reclaim) {
    EXPECT_EQ(DockerStrategy::parse_reclaimable(c.text), c.bytes) << c.text;
  }

  // The first line that begins with "Total reclaimed space:" decides, so 5GB is ignored; CRLF
  // endings are accepted, and a missing or unreadable value gives 0.
  struct Prune {
    const char* text;
    std::uint64_t bytes;
  } prune[] = {{"Total reclaimed space: 12.3kB\n", 12'300},
               {"x\r\nTotal reclaimed space: 2GB\r\nTotal reclaimed space: 5GB\n", 2'000'000'000},
               {"Total reclaimed space:\n", 0},
               {"Total reclaimed space: lots\n", 0},
               {"  Total reclaimed space: 1GB\n", 0},  // must begin the line
               {"", 0}};
  for (const auto& c : prune) {
    EXPECT_EQ(DockerStrategy::parse_prune_output(c.text), c.bytes) << c.text;
  }

  // Output counts as a running daemon only when it is non-empty, has no ServerErrors key (even an
  // empty list), and lacks "Cannot connect" in exactly that case.
  EXPECT_TRUE(DockerStrategy::is_daemon_running_from_output("{\"ID\":\"x\"}"));
  EXPECT_FALSE(DockerStrategy::is_daemon_running_from_output(""));
  EXPECT_FALSE(DockerStrategy::is_daemon_running_from_output("{\"ServerErrors\":[]}"));
  EXPECT_FALSE(DockerStrategy::is_daemon_running_from_output("Cannot connect to the daemon"));
  EXPECT_TRUE(DockerStrategy::is_daemon_running_from_output("cannot connect"));  // exact case

  EXPECT_EQ(log_quoted("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u{1}\"");
  EXPECT_EQ(DockerStrategy::get_prune_command("all_unused_images"),
            (std::vector<std::string>{"docker", "image", "prune", "-a", "-f"}));
  // Option ids are matched case-sensitively.
  EXPECT_EQ(DockerStrategy::get_prune_command("Build_cache"), std::nullopt);
}

// The strategy name is matched exactly: a different case or an empty name gives null.
TEST(GetStrategy, OnlyDockerExactly) {
  EXPECT_NE(get_strategy("docker"), nullptr);
  EXPECT_EQ(get_strategy("Docker"), nullptr);
  EXPECT_EQ(get_strategy("podman"), nullptr);
  EXPECT_EQ(get_strategy(""), nullptr);
}

}  // namespace
}  // namespace kestrune::engine::strategies
