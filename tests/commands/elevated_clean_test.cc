// clean_elevated: the road app -> request file -> kestrune-helper -> decoded answer,
// run for real with a facility that starts the helper as the current user.
#include <stdlib.h>

#include <atomic>
#include <climits>

#include "command_support.h"
#include "helper/protocol.h"
#include "platform/elevation.h"

namespace kestrune::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::kEmptyResult;
using testing::TempDir;
using testing::write_file;

// Runs the program directly, or refuses like a cancelled prompt; remembers each request.
class RecordingElevation : public platform::Elevation {
 public:
  std::expected<platform::ElevatedRun, std::string> run(const fsys::path& program,
                                                        const std::string& argument) override {
    ++calls;
    last_program = program;
    request = testing::read_file(argument);
    struct stat info {};
    if (::stat(argument.c_str(), &info) == 0) request_mode = info.st_mode & 0777;
    if (refuse) return std::unexpected(std::string("Request dismissed"));
    return platform::make_direct_elevation()->run(program, argument);
  }
  std::atomic<int> calls = 0;
  bool refuse = false;
  fsys::path last_program;
  std::string request;
  unsigned request_mode = 0;
};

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
    h_->state().allowed_paths.write()->insert(path);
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
  without.state().allowed_paths.write()->insert(disk_ / "cache");
  EXPECT_EQ(without.err("clean_elevated", {{"paths", {(disk_ / "cache").string()}}}),
            "Could not determine binary directory");

  Environment no_executable;
  no_executable.executable_error = "No such file or directory (os error 2)";
  no_executable.elevation = elevation_;
  Harness unknown(std::move(no_executable));
  unknown.state().allowed_paths.write()->insert(disk_ / "cache");
  EXPECT_EQ(unknown.err("clean_elevated", {{"paths", {(disk_ / "cache").string()}}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(elevation_->calls, 0);
  EXPECT_TRUE(fsys::is_empty(tmp_.path()));
}

}  // namespace
}  // namespace kestrune::commands
