// The built kestrune-helper, run as root, removes a path while another thread keeps swapping
// one of its ancestors with a link to a folder outside the request.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fs/swapper.h"
#include "helper/protocol.h"
#include "helper/temp_tree.h"

extern char** environ;

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempTree;

// Runs the helper on a request file; its decoded answer, or nothing when it gave none.
std::optional<CleanResult> run_helper(const TempTree& t, const std::string& request) {
  const auto request_path = t / ".request";
  const auto out_path = t / ".helper.out";
  std::ofstream(request_path, std::ios::binary) << request;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string program = KESTRUNE_HELPER_PATH;
  std::string argument = request_path.native();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out_path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto decoded = protocol::decode_clean_result(bytes.str());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The outside folder's top must survive every attempt, for a plain path and for a kept
// root alike; an answer that lists anc/top as removed counts anc's bytes and anc's own top
// is really gone (or emptied).
TEST(HelperRace, AncestorSwappedForALinkNeverRedirectsTheRemoval) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper's removal is tried as root";
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept root" : "plain path");
    TempTree t;
    t.file("outside/top/keep.bin", 1000);
    t.dir("anc");
    t.link("swap", t / "outside");
    const stdfs::path target = t / "anc/top";
    const std::string request =
        protocol::encode(
            protocol::ElevatedCleanRequest{
                {target.native()},
                kept ? std::vector<std::string>{target.native()} : std::vector<std::string>{}})
            .value();
    kestrune::testing::Swapper swapper(t / "anc", t / "swap");
    int redirected = 0, wrong_bytes = 0, listed_but_there = 0, removed = 0, no_answer = 0;
    for (int attempt = 0; attempt < 150; ++attempt) {
      t.file("anc/top/x.bin", 3);
      swapper.start();
      const auto answer = run_helper(t, request);
      swapper.stop();
      if (!stdfs::exists(t / "outside/top/keep.bin")) {
        ++redirected;
        t.file("outside/top/keep.bin", 1000);
      }
      if (!answer) {
        ++no_answer;
        continue;
      }
      if (answer->bytes_freed != 0 && answer->bytes_freed != 3) ++wrong_bytes;
      if (!answer->removed.empty()) {
        ++removed;
        if (stdfs::exists(t / "anc/top/x.bin")) ++listed_but_there;
      }
    }
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(no_answer, 0);
    EXPECT_EQ(redirected, 0);
    EXPECT_EQ(wrong_bytes, 0);
    EXPECT_EQ(listed_but_there, 0);
  }
}

}  // namespace
}  // namespace kestrune
