// clean and clean_managed, and the check that keeps every removal inside what a scan
// registered.
#include <sys/resource.h>
#include <sys/wait.h>

#include <climits>
#include <fstream>

#include <fmt/format.h>

#include "command_support.h"
#include "commands/commands.h"
#include "support/child_run.h"

namespace kestrune::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::kEmptyResult;
using testing::TempDir;
using testing::write_file;
using testing::write_rules;

class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest() : disk_(fsys::canonical(disk_dir_.path())) {}
  // Registers `paths` as a scan would.
  void registered(std::initializer_list<fsys::path> paths, bool preserve = false) {
    for (const auto& path : paths) {
      h_.state().allowed_paths.write()->insert(fsys::canonical(path));
      if (preserve) h_.state().preserve_root_paths.write()->insert(fsys::canonical(path));
    }
  }
  json clean(const std::vector<std::string>& paths, bool dry_run = false) {
    auto [channel, on_event] = h_.channel();
    channel_ = channel;
    return h_.ok("clean", {{"onEvent", on_event}, {"paths", paths}, {"dryRun", dry_run}});
  }

  TempDir disk_dir_;
  fsys::path disk_;
  Harness h_;
  std::shared_ptr<testing::RecordingChannel> channel_;
};

TEST_F(RemovalTest, EmptyOrFullyDroppedRequestsStillRunTheCleaner) {
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{},
        std::vector<std::string>{"/nonexistent/x", "managed://docker/build_cache"}}) {
    EXPECT_EQ(clean(paths), kEmptyResult);
    EXPECT_EQ(channel_->types(), (std::vector<std::string>{"started", "completed"}));
  }
}

TEST_F(RemovalTest, RegisteredLocationsAreRemovedUnderTheirCanonicalName) {
  write_file(disk_ / "cache" / "f", std::string(100, 'x'));
  write_file(disk_ / "kept" / "inner" / "g", std::string(50, 'x'));
  fsys::create_directory_symlink(disk_ / "cache", disk_ / "alias");
  registered({disk_ / "cache"});
  registered({disk_ / "kept"}, /*preserve=*/true);

  const json result = clean({(disk_ / "alias").string() + "/", (disk_ / "." / "kept").string(),
                             (disk_ / "never-registered").string()});
  EXPECT_EQ(result["removed"], json({(disk_ / "cache").string(), (disk_ / "kept").string()}))
      << result.dump();
  EXPECT_EQ(result["failed"], json::array());
  EXPECT_FALSE(fsys::exists(disk_ / "cache"));
  EXPECT_TRUE(fsys::is_directory(disk_ / "kept"));  // its root stays
  EXPECT_TRUE(fsys::is_empty(disk_ / "kept"));
}

TEST_F(RemovalTest, DryRunRemovesNothing) {
  write_file(disk_ / "cache" / "f", "x");
  registered({disk_ / "cache"});
  clean({(disk_ / "cache").string()}, /*dry_run=*/true);
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
}

// Whatever spelling a crafted request uses, a folder that no scan registered stays.
TEST_F(RemovalTest, CraftedRequestsCannotRemoveAnUnregisteredFolder) {
  write_file(disk_ / "cache" / "f", "x");
  write_file(disk_ / "victim" / "precious", "data");
  write_file(disk_ / "cache-sibling" / "precious", "data");
  fsys::create_directory_symlink(disk_ / "victim", disk_ / "cache" / "escape");
  fsys::create_directory_symlink(disk_ / "victim", disk_ / "victim-link");
  registered({disk_ / "cache"});
  const fsys::path cwd = fsys::current_path();
  fsys::current_path(disk_ / "cache");
  const std::vector<std::string> crafted = {
      (disk_ / "victim").string(),
      (disk_ / "victim").string() + "/",
      (disk_ / "victim").string() + "//.",
      (disk_ / "cache" / ".." / "victim").string(),
      (disk_ / "cache" / "escape").string(),
      (disk_ / "cache" / "escape").string() + "/",
      (disk_ / "victim-link").string(),
      (disk_ / "cache-sibling").string(),
      (disk_ / "cache").string() + "-sibling",
      "../victim",
      "escape",
      (disk_ / "victim" / "precious").string(),
      disk_.string(),
      disk_.parent_path().string(),
      "/",
      "",
      "managed://docker/../../victim",
      std::string("/\xff/victim"),
  };
  const json result = clean(crafted);
  fsys::current_path(cwd);
  EXPECT_EQ(result, kEmptyResult);
  EXPECT_EQ(testing::read_file(disk_ / "victim" / "precious"), "data");
  EXPECT_EQ(testing::read_file(disk_ / "cache-sibling" / "precious"), "data");
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));

  // Removing the registered folder takes the link inside it, not what it points to.
  EXPECT_EQ(clean({(disk_ / "cache").string()})["removed"], json({(disk_ / "cache").string()}));
  EXPECT_FALSE(fsys::exists(disk_ / "cache"));
  EXPECT_EQ(testing::read_file(disk_ / "victim" / "precious"), "data");
}

// The system calls stop at a NUL byte, so such a text would name the registered folder
// in front of it; it is dropped like any other path that no scan registered.
TEST_F(RemovalTest, TextsHoldingANulAreDroppedLikeUnregisteredPaths) {
  write_file(disk_ / "cache" / "f", "x");
  registered({disk_ / "cache"});
  using namespace std::string_literals;
  const std::string cache = (disk_ / "cache").string();
  const std::vector<std::string> texts = {cache + "\0"s, cache + "\0/etc"s, cache + "/\0"s,
                                          cache + "/.\0x"s};
  EXPECT_TRUE(filter_allowed_paths(texts, *h_.state().allowed_paths.read()).empty());
  EXPECT_EQ(clean(texts), kEmptyResult);
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
}

// The process's address space now, in bytes.
std::size_t address_space() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A path text of PATH_MAX bytes or more names nothing: it is dropped before it is split or
// resolved, so a 100 MB text costs no more than the text itself. The filter runs in a child
// whose address space may grow by 512 MiB at most.
TEST_F(RemovalTest, PathTextsTooLongForThePlatformAreDroppedUnresolved) {
  write_file(disk_ / "cache" / "f", "x");
  registered({disk_ / "cache"});
  std::string huge;
  huge.reserve(100u << 20);
  while (huge.size() < (100u << 20)) huge += "/.";
  const std::string at_limit = (disk_ / "cache").string() + std::string(PATH_MAX, '/');
  const auto run = kestrune::testing::run_in_child([&] {
    const rlim_t cap = address_space() + (std::size_t{512} << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    const auto accepted = filter_allowed_paths({huge, at_limit}, *h_.state().allowed_paths.read());
    return fmt::format("{}", accepted.size());
  });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_EQ(run.text, "0");
  EXPECT_EQ(clean({huge, at_limit}), kEmptyResult);
  EXPECT_TRUE(fsys::exists(disk_ / "cache" / "f"));
}

TEST_F(RemovalTest, FilterKeepsRequestOrderAndDuplicates) {
  fsys::create_directories(disk_ / "a");
  fsys::create_directories(disk_ / "b");
  const PathSet allowed{disk_ / "a", disk_ / "b"};
  const auto accepted = filter_allowed_paths({(disk_ / "b").string(), (disk_ / "a").string(),
                                              (disk_ / "b/").string(), (disk_ / "gone").string()},
                                             allowed);
  EXPECT_EQ(accepted, (std::vector<fsys::path>{disk_ / "b", disk_ / "a", disk_ / "b"}));
}

TEST(CleanManagedTest, StrategyLookupFailures) {
  TempDir dir;
  Harness h(testing::with_resources(dir.path()));
  const json docker_empty{{"strategy", "docker"}, {"options", json::array()}};
  EXPECT_EQ(h.err("clean_managed", docker_empty), "Rules not initialized");

  write_rules(
      dir.path(),
      "version: 2\nmanaged_caches:\n  rules:\n"
      "    - {name: Docker, strategy: docker, risk: low, description: d, platforms: [none]}\n"
      "    - {name: Odd, strategy: Podman, risk: low, description: d}\n");
  ASSERT_EQ(h.ok("init_rules"), nullptr);
  EXPECT_EQ(h.err("clean_managed", {{"strategy", "Docker"}, {"options", json::array()}}),
            "Unknown managed strategy: Docker");
  EXPECT_EQ(h.err("clean_managed", {{"strategy", "Podman"}, {"options", json::array()}}),
            "No implementation for strategy: Podman");
  // The rule counts whatever its platforms; no option ids: nothing runs.
  EXPECT_EQ(h.ok("clean_managed", docker_empty), kEmptyResult);
  EXPECT_EQ(h.err("clean_managed", {{"strategy", "docker"}, {"options", {"bogus"}}}),
            "Command failed: Unknown cleanup option: bogus");
}

}  // namespace
}  // namespace kestrune::commands
