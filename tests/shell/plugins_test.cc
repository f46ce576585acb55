/*
 * Tests the file-system, dialog-answer, opener, log and process plugins against a `FakeHost`,
 * through `testing::call` or `invoke`. The host's file-system scope starts empty and grows only
 * when `picked_answer` is given picked folders together with that scope. `stat` is then allowed
 * only for real paths inside those folders. The opener talks to a `SystemOpener`, here a fake that
 * records requests and may lack a file manager. The restart test forks so the child can be
 * replaced.
 */
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "fake_host.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/log_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/picked_paths.h"
#include "shell/plugins/process_plugin.h"
#include "support/temp_dir.h"

namespace kestrune::shell {
namespace {

using nlohmann::json;

// A temporary folder holding the folders picked/inner and other.
struct Folders : kestrune::testing::TempDir {
  // "picked" and "other" are siblings, so a path from one to the other through ".." must be
  // refused.
  Folders() {
    dir("picked/inner");
    dir("other");
  }
};

TEST(FsPlugin, StatOnlyInsidePickedFolders) {
  Folders dir;
  testing::FakeHost host;
  FsPlugin fs;
  ASSERT_TRUE(fs.setup(host));
  const std::string picked = (dir.path() / "picked").string();
  // Before any folder is picked the scope is empty, so even an existing folder is forbidden.
  EXPECT_EQ(testing::call(fs, "stat", {{"path", picked}}),
            Answer(std::unexpected("forbidden path: " + picked)));

  // The folder picker's answer puts the folder into the scope.
  EXPECT_EQ(picked_answer({picked}, true, host.fs_scope()), json::array({picked}));
  auto info = testing::call(fs, "stat", {{"path", picked}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(json::parse(*info)["isDirectory"], true);
  EXPECT_EQ(json::parse(*info)["isFile"], false);
  EXPECT_TRUE(testing::call(fs, "stat", {{"path", picked + "/inner"}}));

  const std::string other = (dir.path() / "other").string();
  EXPECT_EQ(testing::call(fs, "stat", {{"path", other}}),
            Answer(std::unexpected("forbidden path: " + other)));
  // The ".." path is refused, and the message shows the text as given rather than its resolved
  // form.
  EXPECT_EQ(testing::call(fs, "stat", {{"path", picked + "/../other"}}),
            Answer(std::unexpected("forbidden path: " + picked + "/../other")));
  // A missing file inside the scope passes the check and fails at the stat itself, with the OS
  // error text.
  auto missing = testing::call(fs, "stat", {{"path", picked + "/gone"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos);
}

// The scope is decided on real paths: a link inside a picked folder does not carry a
// request outside it, a picked folder reached through a link still counts, and a text
// with a NUL never becomes a path.
TEST(FsPlugin, ScopeComparesRealPathsAndRefusesNul) {
  Folders dir;
  testing::FakeHost host;
  FsPlugin fs;
  ASSERT_TRUE(fs.setup(host));
  const auto picked = dir.path() / "picked";
  // The links to /etc and to the sibling lead out of the scope, "to-inner" is a relative link that
  // stays inside, and "alias" is picked while its target "elsewhere" is never named.
  std::filesystem::create_symlink("/etc", picked / "to-etc");
  std::filesystem::create_symlink(dir.path() / "other", picked / "to-other");
  std::filesystem::create_symlink("inner", picked / "to-inner");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "alias");
  picked_answer({picked.string(), (dir.path() / "alias").string()}, true, host.fs_scope());

  for (const auto& refused : {picked / "to-etc/passwd", picked / "to-etc", picked / "to-other",
                              picked / "to-other/../picked/../other"}) {
    EXPECT_EQ(testing::call(fs, "stat", {{"path", refused.string()}}),
              Answer(std::unexpected("forbidden path: " + refused.string())));
  }
  // The folder picked through a link is the folder it leads to.
  auto real_of_alias = testing::call(fs, "stat", {{"path", (dir.path() / "elsewhere").string()}});
  ASSERT_TRUE(real_of_alias) << real_of_alias.error();
  auto inner_link = testing::call(fs, "stat", {{"path", (picked / "to-inner").string()}});
  ASSERT_TRUE(inner_link) << inner_link.error();
  EXPECT_EQ(json::parse(*inner_link)["isDirectory"], true);
  // The link is followed to get the type, yet it is still reported as a link.
  EXPECT_EQ(json::parse(*inner_link)["isSymlink"], true);

  // The explicit length of 11 keeps the NUL and the bytes after it; built from a C string, the
  // text would stop at the NUL.
  const std::string with_nul = picked.string() + std::string("\0/../../etc", 11);
  auto nul = testing::call(fs, "stat", {{"path", with_nul}});
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().find("the path contains a NUL character"), std::string::npos);
  // The scope refuses the text as well, not only the plugin.
  EXPECT_FALSE(host.fs_scope().allows(with_nul));
}

TEST(DialogPlugin, AnswerFormForPickedPaths) {
  FsScope scope;
  // When nothing is picked the answer is null; with multiple set to false a single path comes back
  // as a plain string. Both forms still admit the paths.
  EXPECT_EQ(picked_answer({}, true, scope), json(nullptr));
  EXPECT_EQ(picked_answer({"/a", "/b"}, true, scope), json::array({"/a", "/b"}));
  EXPECT_EQ(picked_answer({"/c"}, false, scope), json("/c"));
  EXPECT_TRUE(scope.allows("/b/x"));
  EXPECT_TRUE(scope.allows("/c"));

  // A folder whose name is not UTF-8 is refused rather than answered as another path.
  FsScope untouched;
  // The byte 0xE9 on its own is not valid UTF-8. The whole answer is refused and nothing enters
  // the scope, not even "/d", which came first.
  auto refused = picked_answer({"/d", "/home/u/caf\xe9"}, true, untouched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the folder /home/u/caf\uFFFD cannot be used: path contains invalid UTF-8 characters");
  EXPECT_FALSE(untouched.allows("/d"));
}

// Records what the opener asked of the desktop; the file manager may be absent.
class FakeOpener : public SystemOpener {
 public:
  explicit FakeOpener(bool file_manager) : file_manager_(file_manager) {}
  // Both methods lock because reveal can run on a worker thread while the test reads the lists.
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    return {};
  }
  std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override {
    std::lock_guard lock(mutex);
    shown = uris;
    if (!file_manager_)
      return std::unexpected("The name org.freedesktop.FileManager1 was not provided");
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened, shown;

 private:
  bool file_manager_;
};

TEST(OpenerPlugin, RevealUsesFileManagerElseOpensTheFolder) {
  Folders dir;
  const std::string item = (dir.path() / "picked" / "inner").string();
  const std::string folder_uri = "file://" + (dir.path() / "picked").string();

  FakeOpener with_manager(true);
  ASSERT_TRUE(reveal_items(with_manager, {item}));
  // With a file manager the item itself is shown as a file URI and nothing is opened.
  EXPECT_EQ(with_manager.shown, std::vector<std::string>{"file://" + item});
  EXPECT_TRUE(with_manager.opened.empty());

  FakeOpener without_manager(false);
  ASSERT_TRUE(reveal_items(without_manager, {item}));
  // Without one, the item's parent folder is opened instead; "picked" is the parent of
  // "picked/inner".
  EXPECT_EQ(without_manager.opened, std::vector<std::string>{folder_uri});

  // A missing item fails with the OS error instead of being shown.
  auto missing = reveal_items(with_manager, {item + "/gone"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST(OpenerPlugin, OpenUrlOnlyWithinTheScope) {
  testing::FakeHost host;
  auto desktop = std::make_shared<FakeOpener>(true);
  OpenerPlugin opener(desktop);
  ASSERT_TRUE(opener.setup(host));
  EXPECT_EQ(testing::call(opener, "open_url", {{"url", "https://kestrune.app/help"}}),
            Answer("null"));
  EXPECT_EQ(testing::call(opener, "open_url", {{"url", "file:///etc/passwd"}}),
            Answer(std::unexpected("Not allowed to open url file:///etc/passwd")));
  // The refused URL never reached the desktop.
  EXPECT_EQ(desktop->opened, std::vector<std::string>{"https://kestrune.app/help"});
}

TEST(OpenerPlugin, RevealAnswersFromAWorker) {
  Folders dir;
  testing::FakeHost host;
  auto desktop = std::make_shared<FakeOpener>(false);
  OpenerPlugin opener(desktop);
  ASSERT_TRUE(opener.setup(host));
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> answer;
  // The answer arrives on another thread, so the test waits on a condition variable for up to ten
  // seconds. With no file manager the parent of "other", the temporary folder, is opened.
  opener.invoke("reveal_item_in_dir", {{"paths", {(dir.path() / "other").string()}}}, {},
                [&](Answer a) {
                  std::lock_guard lock(m);
                  answer = std::move(a);
                  cv.notify_all();
                });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, Answer("null"));
  EXPECT_EQ(desktop->opened, std::vector<std::string>{"file://" + dir.path().string()});
}

TEST(LogPlugin, SetupInstallsTheLoggerAndPageRecordsGoThroughIt) {
  std::vector<std::tuple<base::log::Level, std::string, std::string>> records;
  // The constructor's function is what setup runs; here it installs a logger that appends each
  // record to the local vector.
  LogPlugin plugin([&]() -> std::expected<void, std::string> {
    base::log::set_logger([&](base::log::Level l, std::string_view t, std::string_view m) {
      records.emplace_back(l, std::string(t), std::string(m));
    });
    return {};
  });
  testing::FakeHost host;
  ASSERT_TRUE(plugin.setup(host));
  EXPECT_EQ(testing::call(plugin, "log", {{"level", 4}, {"message", "careful"}}), Answer("null"));
  // Level 4 becomes Warn and 5 becomes Error. Without "location" the target is "webview"; with it,
  // the location is the target.
  EXPECT_EQ(testing::call(plugin, "log", {{"level", 5}, {"message", "bad"}, {"location", "page"}}),
            Answer("null"));
  // An out-of-range or non-numeric level fails and logs nothing, which leaves exactly two records.
  EXPECT_FALSE(testing::call(plugin, "log", {{"level", 9}, {"message", "x"}}));
  EXPECT_FALSE(testing::call(plugin, "log", {{"level", "info"}, {"message", "x"}}));
  // The logger holds `records` by reference, so it is removed before the checks and before the
  // vector goes away.
  base::log::set_logger({});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], std::make_tuple(base::log::Level::Warn, std::string("webview"),
                                        std::string("careful")));
  EXPECT_EQ(records[1],
            std::make_tuple(base::log::Level::Error, std::string("page"), std::string("bad")));

  LogPlugin failing([]() -> std::expected<void, std::string> {
    return std::unexpected("Not a directory (os error 20)");
  });
  // setup returns the installer's error unchanged.
  EXPECT_EQ(failing.setup(host),
            (std::expected<void, std::string>(std::unexpected("Not a directory (os error 20)"))));
}

}  // namespace
}  // namespace kestrune::shell

namespace kestrune::shell {
namespace {

TEST(ProcessPlugin, RestartRunsExitHooksThenStartsTheProgramAgain) {
  Folders dir;
  const auto marker = dir.path() / "restarted";
  // The child calls restart, and reaching `_exit(3)` means the call returned. Exit status 0
  // together with the marker file shows that the restart went ahead and sh ran.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::FakeHost host;
    ProcessPlugin plugin("/bin/sh", {"sh", "-c", "echo again > '" + marker.string() + "'"});
    (void)plugin.setup(host);
    testing::call(plugin, "restart", json::object());
    ::_exit(3);  // only reached when the program did not start again
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));

  testing::FakeHost host;
  // For a program that does not exist, restart returns the error, yet the exit hooks have already
  // run once, so they run before the start is tried.
  ProcessPlugin missing(dir.path() / "gone", {"gone"});
  ASSERT_TRUE(missing.setup(host));
  EXPECT_EQ(testing::call(missing, "restart", json::object()),
            Answer(std::unexpected("Failed to restart: No such file or directory (os error 2)")));
  EXPECT_EQ(host.exit_hook_runs, 1);
}

}  // namespace
}  // namespace kestrune::shell
