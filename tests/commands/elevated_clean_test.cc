// clean_elevated: the road app -> request file -> kestrune-helper -> decoded answer,
// run for real with a facility that starts the helper as the current user.
#include <stdlib.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <climits>
#include <functional>

#include <fmt/format.h>

#include "command_support.h"
#include "helper/protocol.h"
#include "platform/elevation.h"
#include "support/removal_request.h"
#include "support/sandbox.h"

namespace kestrune::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::kEmptyResult;
using testing::TempDir;
using testing::write_file;

// Runs the program directly, or refuses like a cancelled prompt; remembers each request.
// `meanwhile`, when set, runs on the request file while the prompt would be up.
class RecordingElevation : public platform::Elevation {
 public:
  std::expected<platform::ElevatedRun, std::string> run(const fsys::path& program,
                                                        const std::string& argument) override {
    return run_with_arguments(program, {argument});
  }
  std::expected<platform::ElevatedRun, std::string> run_with_arguments(
      const fsys::path& program, const std::vector<std::string>& arguments) override {
    ++calls;
    last_program = program;
    last_arguments = arguments;
    const std::string& file = arguments.at(0);
    request = testing::read_file(file);
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) request_mode = info.st_mode & 0777;
    if (refuse) return std::unexpected(std::string("Request dismissed"));
    if (meanwhile) meanwhile(file);
    return platform::make_direct_elevation()->run_with_arguments(program, arguments);
  }
  std::atomic<int> calls = 0;
  bool refuse = false;
  std::function<void(const fsys::path&)> meanwhile;
  fsys::path last_program;
  std::vector<std::string> last_arguments;
  std::string request;
  unsigned request_mode = 0;
};

// Registers `path` as a scan does: allowed, with the directory it names now.
void register_scanned(AppState& state, const fsys::path& path) {
  state.allowed_paths.write()->insert(path);
  if (fsys::exists(path)) {
    state.scanned_identities.write()->insert_or_assign(path, kestrune::testing::identity_of(path));
  }
}

void write_script(const fsys::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fsys::permissions(path, fsys::perms::owner_all);
}

class ElevatedCleanTest : public ::testing::Test {
 protected:
  ElevatedCleanTest() : disk_(fsys::canonical(disk_dir_.path())) {
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    // The helper beside an executable installed under a folder with blanks and shell
    // characters in its name.
    bin_ = install_dir_ / "My Apps $(touch pwned); 'q'" / "bin";
    fsys::create_directories(bin_);
    fsys::create_symlink(fsys::path(KESTRUNE_BINARY_DIR) / "bin" / "kestrune-helper",
                         bin_ / "kestrune-helper");
    Environment env;
    env.executable_dir = bin_;
    env.elevation = elevation_;
    h_ = std::make_unique<Harness>(std::move(env));
  }
  ~ElevatedCleanTest() override { ::unsetenv("TMPDIR"); }

  void registered(const fsys::path& path, bool preserve = false) {
    register_scanned(h_->state(), path);
    if (preserve) h_->state().preserve_root_paths.write()->insert(path);
  }
  Answer call(const std::vector<std::string>& paths) {
    return h_->call("clean_elevated", {{"paths", paths}});
  }
  // A stand-in helper in place of the real one.
  void fake_helper(const std::string& body) {
    fsys::remove(bin_ / "kestrune-helper");
    write_script(bin_ / "kestrune-helper", body);
  }

  TempDir disk_dir_, tmp_, install_dir_;
  fsys::path disk_, bin_;
  std::shared_ptr<RecordingElevation> elevation_ = std::make_shared<RecordingElevation>();
  std::unique_ptr<Harness> h_;
};

TEST_F(ElevatedCleanTest, NothingAcceptedAnswersEmptyWithoutPromptOrFile) {
  fsys::create_directories(disk_ / "unregistered");
  auto answer = call({(disk_ / "unregistered").string(), "managed://docker/build_cache",
                      (disk_ / "vanished").string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), kEmptyResult);
  EXPECT_EQ(elevation_->calls, 0);
  EXPECT_TRUE(fsys::is_empty(tmp_.path()));
}

TEST_F(ElevatedCleanTest, TextsHoldingANulAreDroppedBeforeAnyPrompt) {
  write_file(disk_ / "cache" / "f", "x");
  registered(disk_ / "cache");
  using namespace std::string_literals;
  const std::string cache = (disk_ / "cache").string();
  auto answer = call({cache + "\0"s, cache + "\0/etc"s, cache + "/\0"s});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), kEmptyResult);
  EXPECT_EQ(elevation_->calls, 0);
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
}

// A path text of PATH_MAX bytes or more is dropped before it is resolved, like a path that
// no scan registered: no prompt, no request file.
TEST_F(ElevatedCleanTest, PathTextsTooLongForThePlatformAreDroppedBeforeAnyPrompt) {
  write_file(disk_ / "cache" / "f", "x");
  registered(disk_ / "cache");
  std::string huge;
  huge.reserve(100u << 20);
  while (huge.size() < (100u << 20)) huge += "/.";
  auto answer = call({huge, (disk_ / "cache").string() + std::string(PATH_MAX, '/')});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), kEmptyResult);
  EXPECT_EQ(elevation_->calls, 0);
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
}

TEST_F(ElevatedCleanTest, TheRealHelperRemovesTheAcceptedPaths) {
  write_file(disk_ / "cache" / "f", std::string(64, 'x'));
  write_file(disk_ / "kept" / "g", std::string(32, 'x'));
  registered(disk_ / "cache");
  registered(disk_ / "kept", /*preserve=*/true);
  registered(disk_ / "unrelated", /*preserve=*/true);  // every member is sent
  auto answer = call({(disk_ / "cache").string() + "/", (disk_ / "kept").string(), "/etc"});
  ASSERT_TRUE(answer) << answer.error();
  const json result = json::parse(*answer);
  EXPECT_EQ(result["removed"], json({(disk_ / "cache").string(), (disk_ / "kept").string()}))
      << *answer;
  EXPECT_EQ(result["failed"], json::array());
  EXPECT_FALSE(fsys::exists(disk_ / "cache"));
  EXPECT_TRUE(fsys::is_directory(disk_ / "kept"));
  EXPECT_TRUE(fsys::is_empty(disk_ / "kept"));

  EXPECT_EQ(elevation_->calls, 1);
  EXPECT_EQ(elevation_->last_program, bin_ / "kestrune-helper");
  EXPECT_EQ(elevation_->request_mode, 0600u);
  auto request = protocol::decode_elevated_clean_request(elevation_->request);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->paths, (std::vector<std::string>{disk_ / "cache", disk_ / "kept"}));
  EXPECT_EQ(std::set<std::string>(request->preserve_root_paths.begin(),
                                  request->preserve_root_paths.end()),
            (std::set<std::string>{disk_ / "kept", disk_ / "unrelated"}));
  EXPECT_TRUE(fsys::is_empty(tmp_.path()));
  EXPECT_FALSE(fsys::exists(fsys::current_path() / "pwned"));
}

// While the prompt is up another process of the user rewrites the request file to name
// another folder too: the helper obeys only the bytes the application wrote, so nothing
// at all is removed.
TEST_F(ElevatedCleanTest, RequestRewrittenDuringThePromptIsNotObeyed) {
  write_file(disk_ / "cache" / "f", "abc");
  write_file(disk_ / "other" / "sentinel", std::string(100, 's'));
  registered(disk_ / "cache");
  elevation_->meanwhile = [&](const fsys::path& file) {
    const std::string forged =
        protocol::encode(protocol::ElevatedCleanRequest{{disk_ / "cache", disk_ / "other"}, {}})
            .value();
    write_file(file, forged);
    fsys::permissions(file, fsys::perms::owner_read | fsys::perms::owner_write);
  };
  auto answer = call({(disk_ / "cache").string()});
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(),
            "Helper exited with error: Failed to read request file: not the request the "
            "application wrote (its digest differs)");
  EXPECT_TRUE(fsys::exists(disk_ / "other" / "sentinel"));
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
  EXPECT_TRUE(fsys::is_empty(tmp_.path()));
}

// A path where the scan found nothing has no directory the helper may remove: it fails
// as replaced, without a prompt when it is alone, beside the others' answer otherwise.
TEST_F(ElevatedCleanTest, APathTheScanFoundNothingAtFailsAsReplaced) {
  const std::string replaced =
      "Not removed: the path was replaced by something else during the removal";
  write_file(disk_ / "cache" / "f", "abc");
  h_->state().allowed_paths.write()->insert(disk_ / "later");
  fsys::create_directories(disk_ / "later");
  auto alone = call({(disk_ / "later").string()});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(json::parse(*alone)["failed"],
            json::array({json::array({(disk_ / "later").string(), replaced})}));
  EXPECT_EQ(elevation_->calls, 0);
  registered(disk_ / "cache");
  auto both = call({(disk_ / "cache").string(), (disk_ / "later").string()});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(json::parse(*both)["removed"], json::array({(disk_ / "cache").string()}));
  EXPECT_EQ(json::parse(*both)["failed"],
            json::array({json::array({(disk_ / "later").string(), replaced})}));
  EXPECT_TRUE(fsys::exists(disk_ / "later"));
}

// The application's own clean_elevated, run as root through the direct facility in a
// sandbox, while another user keeps exchanging the folder anc that holds the path with
// a root-owned folder "other" beside it (the user owns their parent, so the exchange needs
// no rights on either). The root-owned folder's sentinel must survive every attempt; the
// scan is redone whenever anc's top was removed, as the page does before a new removal.
TEST_F(ElevatedCleanTest, AncestorExchangedWithARootOwnedFolderNeverRedirectsTheRemoval) {
  if (::geteuid() != 0) GTEST_SKIP() << "the removal is tried as root";
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept root" : "plain path");
    const auto run = kestrune::testing::in_sandbox([&](const fsys::path& box) -> std::string {
      const uid_t nobody = 65534;
      const fsys::path parent = box / "home", anc = parent / "anc", other = parent / "other";
      fsys::create_directories(anc);
      fsys::create_directories(other / "top");
      write_file(other / "top" / "sentinel", std::string(1000, 's'));
      if (::chown(parent.c_str(), nobody, nobody) != 0 || ::chown(anc.c_str(), nobody, nobody))
        return "chown failed";
      fsys::create_directories(box / "tmp");
      ::setenv("TMPDIR", (box / "tmp").c_str(), 1);
      const fsys::path target = anc / "top";
      Environment env;
      env.executable_dir = bin_;
      env.elevation = elevation_;
      Harness h(std::move(env));
      kestrune::testing::ProcessSwapper swapper(anc, other, nobody);
      int lost = 0, removed = 0, attempts_with_swaps = 0;
      for (int attempt = 0; attempt < 150; ++attempt) {
        // Both folders back under their own names (root owns "other"), the sentinel in
        // place, anc's top filled again and scanned.
        struct stat st {};
        if (::lstat(anc.c_str(), &st) != 0) return "anc is gone";
        if (st.st_uid == 0 &&
            ::renameat2(AT_FDCWD, anc.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
          return "cannot exchange back";
        if (!fsys::exists(other / "top" / "sentinel")) {
          ++lost;
          fsys::create_directories(other / "top");
          write_file(other / "top" / "sentinel", std::string(1000, 's'));
        }
        write_file(target / "x.bin", "abc");
        register_scanned(h.state(), target);
        if (kept) h.state().preserve_root_paths.write()->insert(target);
        const long before = swapper.swaps();
        swapper.go();
        const auto answer = h.call("clean_elevated", {{"paths", {target.string()}}});
        swapper.pause();
        attempts_with_swaps += swapper.swaps() > before ? 1 : 0;
        if (answer && !nlohmann::json::parse(*answer)["removed"].empty()) ++removed;
      }
      swapper.end();
      if (!fsys::exists(other / "top" / "sentinel") && !fsys::exists(anc / "top" / "sentinel"))
        ++lost;
      return fmt::format("lost {} removed some {} swapped {}", lost, removed > 0,
                         attempts_with_swaps > 0);
    });
    if (run.text == kestrune::testing::kNoSandbox)
      GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.text, "lost 0 removed some true swapped true");
  }
}

TEST_F(ElevatedCleanTest, EmptyPreserveSetSendsAnEmptyList) {
  fake_helper("exit 1\n");
  fsys::create_directories(disk_ / "cache");
  registered(disk_ / "cache");
  EXPECT_FALSE(call({(disk_ / "cache").string()}));
  auto request = protocol::decode_elevated_clean_request(elevation_->request);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->preserve_root_paths.empty());
}

TEST_F(ElevatedCleanTest, EachFailureOfTheRoadHasItsTextAndLeavesNoFile) {
  fsys::create_directories(disk_ / "cache");
  registered(disk_ / "cache");
  const std::vector<std::string> request{(disk_ / "cache").string()};
  struct Case {
    std::string helper;  // empty: the real helper, refused prompt
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "Elevation failed: Request dismissed"},
      {"echo 'written but unread'\nexit 1\n", "Helper exited with error: "},
      {"printf 'bad \\377 request\\n' >&2\nexit 2\n",
       "Helper exited with error: bad \xEF\xBF\xBD request\n"},
      {"exit 0\n", "Failed to parse helper response: io error: unexpected end of file"},
      // One removed path whose length says 5 but only two bytes follow.
      {"printf "
       "'\\001\\000\\000\\000\\000\\000\\000\\000\\005\\000\\000\\000\\000\\000\\000\\000ab'\n",
       "Failed to parse helper response: io error: "},
  };
  for (const Case& c : cases) {
    elevation_->refuse = c.helper.empty();
    if (!c.helper.empty()) fake_helper(c.helper);
    const int calls_before = elevation_->calls;
    auto answer = call(request);
    ASSERT_FALSE(answer) << c.helper;
    EXPECT_EQ(answer.error(), c.expected);
    EXPECT_EQ(elevation_->calls, calls_before + 1);
    EXPECT_TRUE(fsys::is_empty(tmp_.path())) << c.helper;
  }
  EXPECT_TRUE(fsys::exists(disk_ / "cache"));
}

TEST_F(ElevatedCleanTest, FailuresBeforeTheHelperRuns) {
  fsys::create_directories(disk_ / "cache");
  const fsys::path odd = disk_ / "caf\xe9";
  fsys::create_directories(odd);
  registered(disk_ / "cache");
  registered(odd);
  EXPECT_EQ(call({odd.string()}).error(),
            "Failed to serialize request: path contains invalid UTF-8 characters");
  h_->state().preserve_root_paths.write()->insert(odd);
  EXPECT_EQ(call({(disk_ / "cache").string()}).error(),
            "Failed to serialize request: path contains invalid UTF-8 characters");
  h_->state().preserve_root_paths.write()->clear();
  EXPECT_EQ(elevation_->calls, 0);

  ::setenv("TMPDIR", (tmp_.path() / "absent").c_str(), 1);
  const std::string no_temp = call({(disk_ / "cache").string()}).error();
  EXPECT_TRUE(
      no_temp.starts_with("Failed to create temp file: No such file or directory (os "
                          "error 2) at path \"" +
                          (tmp_.path() / "absent" / ".tmp").string()))
      << no_temp;
  ::setenv("TMPDIR", tmp_.path().c_str(), 1);

  Environment no_binary_dir;
  no_binary_dir.elevation = elevation_;
  Harness without(std::move(no_binary_dir));
  register_scanned(without.state(), disk_ / "cache");
  EXPECT_EQ(without.err("clean_elevated", {{"paths", {(disk_ / "cache").string()}}}),
            "Could not determine binary directory");

  Environment no_executable;
  no_executable.executable_error = "No such file or directory (os error 2)";
  no_executable.elevation = elevation_;
  Harness unknown(std::move(no_executable));
  register_scanned(unknown.state(), disk_ / "cache");
  EXPECT_EQ(unknown.err("clean_elevated", {{"paths", {(disk_ / "cache").string()}}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(elevation_->calls, 0);
  EXPECT_TRUE(fsys::is_empty(tmp_.path()));
}

}  // namespace
}  // namespace kestrune::commands
