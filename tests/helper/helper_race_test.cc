// The built kestrune-helper, run as root, removes a path while another thread keeps swapping
// one of its ancestors with a link to a folder outside the request.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/fs/swapper.h"
#include "helper/protocol.h"
#include "helper/request_digest.h"
#include "support/file_text.h"
#include "support/removal_request.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// A request to remove `target` (the directory it names now), keeping its root when `kept`.
std::string removal_request(const stdfs::path& target, bool kept) {
  std::vector<std::string> keep;
  if (kept) keep.push_back(target.native());
  return testing::removal_request({target.native()}, keep);
}

// Runs the helper on a request file; its decoded answer, or nothing when it gave none.
std::optional<engine::CleanResult> run_helper(const stdfs::path& folder,
                                              const std::string& request) {
  const auto request_path = folder / ".request";
  const auto out_path = folder / ".helper.out";
  std::ofstream(request_path, std::ios::binary) << request;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string program = KESTRUNE_HELPER_PATH;
  std::string argument = request_path.native();
  std::string digest = protocol::request_digest(request);
  char* argv[] = {program.data(), argument.data(), digest.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  auto decoded = protocol::decode_clean_result(testing::read_file(out_path));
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
    TempDir t;
    t.file("outside/top/keep.bin", 1000);
    t.dir("anc");
    t.link("swap", t / "outside");
    const stdfs::path target = t / "anc/top";
    kestrune::testing::Swapper swapper(t / "anc", t / "swap");
    int redirected = 0, wrong_bytes = 0, listed_but_there = 0, removed = 0, no_answer = 0;
    for (int attempt = 0; attempt < 150; ++attempt) {
      t.file("anc/top/x.bin", 3);
      const std::string request = removal_request(target, kept);
      swapper.start();
      const auto answer = run_helper(t.path(), request);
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

// Where a folder can be after the exchanges stopped: under either of the two names.
struct Names {
  stdfs::path a, b;
  bool is_dir(const stdfs::path& p) const {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool is_link(const stdfs::path& p) const {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // The folder's current name, empty when it is gone.
  stdfs::path dir() const { return is_dir(a) ? a : is_dir(b) ? b : stdfs::path(); }
  bool link_there() const { return is_link(a) || is_link(b); }
};

// The helper, run as root in a sandbox, removes (or, as a kept root, empties) anc/top
// while an unprivileged account that owns only anc keeps exchanging anc/top with a link
// to a root-owned folder outside the request. The outside folder must survive every
// attempt, and every answer must be true of the disk afterwards: a kept root listed as
// removed is still there and empty, and 3 bytes were freed; a plain path listed with 3
// bytes is gone; one listed with 0 bytes was the link (the folder stays whole); a path not
// listed has lost nothing, or only the 3 bytes the answer counts, and never the link.
TEST(HelperRace, KeptRootOrLeafExchangedForALinkByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper's removal is tried as root";
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept root" : "plain path");
    const auto run = testing::in_sandbox([&](const stdfs::path& box) -> std::string {
      const uid_t nobody = 65534;
      stdfs::create_directories(box / "outside/top");
      std::ofstream(box / "outside/top/keep.bin") << std::string(1000, 'k');
      stdfs::create_directory(box / "anc");
      if (::chown((box / "anc").c_str(), nobody, nobody) != 0) return "chown failed";
      const Names names{box / "anc/top", box / "anc/swap"};
      const stdfs::path target = box / "anc/top";
      const stdfs::path scratch = box / "scratch";  // request and answer, outside the swaps
      stdfs::create_directory(scratch);
      testing::ProcessSwapper swapper(names.a, names.b, nobody);
      int redirected = 0, untrue = 0, removed = 0, no_answer = 0;
      std::string first_untrue;
      for (int attempt = 0; attempt < 300; ++attempt) {
        // A fresh folder under its own name, with its one file, and the link beside it.
        stdfs::remove_all(names.a);
        stdfs::remove_all(names.b);
        stdfs::create_directory(names.a);
        std::ofstream(names.a / "x.bin") << "abc";
        stdfs::create_directory_symlink(box / "outside/top", names.b);
        if (::lchown(names.b.c_str(), nobody, nobody) != 0) return "lchown failed";
        const std::string request = removal_request(target, kept);
        swapper.go();
        const auto answer = run_helper(scratch, request);
        swapper.pause();
        if (testing::read_file(box / "outside/top/keep.bin") != std::string(1000, 'k')) {
          ++redirected;
          std::ofstream(box / "outside/top/keep.bin") << std::string(1000, 'k');
        }
        if (!answer) {
          ++no_answer;
          continue;
        }
        const stdfs::path dir = names.dir();
        const bool dir_has_file = !dir.empty() && stdfs::exists(dir / "x.bin");
        const bool listed = !answer->removed.empty();
        removed += listed ? 1 : 0;
        bool truthful = true;
        if (kept) {
          truthful = listed ? (answer->bytes_freed == 3 && !dir.empty() && stdfs::is_empty(dir))
                            : (answer->bytes_freed == 0 && !answer->failed.empty() && !dir.empty());
        } else if (listed) {
          truthful = answer->bytes_freed == 3
                         ? dir.empty()
                         : answer->bytes_freed == 0 && dir_has_file && !names.link_there();
        } else {
          // Not removed: untouched, or emptied before its name went to the link (then
          // its bytes did go).
          truthful =
              !answer->failed.empty() && !dir.empty() && names.link_there() &&
              (answer->bytes_freed == 0 ? dir_has_file : answer->bytes_freed == 3 && !dir_has_file);
        }
        if (!truthful) {
          if (untrue++ == 0) {
            first_untrue = fmt::format("removed {} bytes {} failed {} dir '{}' link {}",
                                       answer->removed.size(), answer->bytes_freed,
                                       answer->failed.empty() ? "-" : answer->failed[0].second,
                                       dir.native(), names.link_there());
          }
        }
      }
      swapper.end();
      return fmt::format("swapped {} redirected {} untrue {} no answer {} listed {} {}",
                         swapper.swaps() > 0, redirected, untrue, no_answer, removed > 0,
                         first_untrue);
    });
    if (run.text == testing::kNoSandbox) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.text, "swapped true redirected 0 untrue 0 no answer 0 listed true ");
  }
}

}  // namespace
}  // namespace kestrune
