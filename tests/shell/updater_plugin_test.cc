// The plugin's command surface: set-up, arguments, answers from its worker threads and the
// channel it resolves.
#include "shell/plugins/updater_plugin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/recording_channel.h"
#include "updater/fixtures.h"
#include "updater/installer.h"

namespace kestrune::shell {
namespace {

using nlohmann::json;

// Runs one command and blocks until its answer arrives; the plugin may answer from a worker
// thread, so the promise carries the answer back and the future waits for it. Capturing `answer`
// by reference works only because get() waits for the callback. Without a resolver the call has no
// channels to offer.
call::Answer call(Plugin& plugin, std::string_view command, const json& args,
                  shell::ChannelResolver channels = {}) {
  std::promise<call::Answer> answer;
  plugin.invoke(command, args, CallContext{std::move(channels), "main"},
                [&](call::Answer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

// Minimal settings for a single endpoint at version 0.1.0; the feed in the install test keys its
// download as "linux-x86_64" to match these os and arch values.
updater::UpdaterSettings settings_for(std::string endpoint) {
  updater::UpdaterSettings settings;
  settings.endpoints = {std::move(endpoint)};
  settings.current_version = "0.1.0";
  settings.os = "linux";
  settings.arch = "x86_64";
  return settings;
}

// start() rejects a plain http endpoint with a text and accepts https. Only check and
// download_and_install are commands; there is no separate download.
TEST(UpdaterPlugin, SetUpRefusesPlainEndpoints) {
  UpdaterPlugin plain(settings_for("http://example.org/latest/update.json"));
  EXPECT_EQ(plain.start().error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  UpdaterPlugin plugin(settings_for("https://example.org/latest/update.json"));
  EXPECT_TRUE(plugin.start().has_value());
  EXPECT_TRUE(plugin.has_command("check"));
  EXPECT_TRUE(plugin.has_command("download_and_install"));
  EXPECT_FALSE(plugin.has_command("download"));
}

// End to end against a local HTTPS server: an installed bundle at 0.1.0, and a signed archive of
// 0.2.0 that the feed offers.
TEST(UpdaterPlugin, AnswersChecksAndInstallsThroughItsCommands) {
  updater::testing::HttpsServer server;
  kestrune::testing::TempDir dir;
  updater::testing::MinisignKeys keys(dir / "keys");
  updater::testing::make_bundle(dir / "prefix", "0.1.0");
  updater::testing::make_tar(server.root() / "u.tar.gz",
                             updater::testing::release_entries("0.2.0"));
  std::string signature = keys.sign(server.root() / "u.tar.gz");

  updater::UpdaterSettings settings = settings_for(server.url("/latest/update.json"));
  settings.pubkey = keys.pubkey_base64();
  settings.ca_file = server.ca_file();
  settings.bundle = dir / "prefix";
  UpdaterPlugin plugin(settings);
  ASSERT_TRUE(plugin.start().has_value());

  // A 204 from the feed means no update, so check answers "null".
  server.set_routes({{"/latest/update.json", {{"status", 204}}}});
  EXPECT_EQ(call(plugin, "check", json::object()), "null");

  json download = {{"url", server.url("/u.tar.gz")}, {"signature", signature}};
  json feed = {{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", download}}}};
  // The feed now offers 0.2.0 for this platform with a signed archive URL; check answers an object
  // whose version and rid the next calls use.
  server.set_routes(
      {{"/latest/update.json", {{"body", feed.dump()}}}, {"/u.tar.gz", {{"file", "u.tar.gz"}}}});
  auto checked = call(plugin, "check", json::object());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  json update = json::parse(*checked);
  EXPECT_EQ(update["version"], "0.2.0");

  // Without `rid` the argument check fails before anything is downloaded.
  EXPECT_EQ(call(plugin, "download_and_install", json::object()).error(),
            "invalid args `rid` for command `download_and_install`: command download_and_install "
            "missing required key rid");

  // The resolver records which channel id the plugin asks for. onEvent {"__channel__": 7} must
  // lead to id 7, and the progress messages land in the recorder, ending with Finished.
  auto recorder = std::make_shared<kestrune::testing::RecordingChannel>();
  std::uint64_t asked_for = 0;
  auto resolver = [&](std::uint64_t id) -> std::shared_ptr<call::Channel> {
    asked_for = id;
    return recorder;
  };
  auto installed = call(plugin, "download_and_install",
                        {{"rid", update["rid"]}, {"onEvent", {{"__channel__", 7}}}}, resolver);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, "null");
  EXPECT_EQ(asked_for, 7u);
  ASSERT_FALSE(recorder->messages.empty());
  EXPECT_EQ(recorder->messages.back(), json({{"event", "Finished"}}));
  // Running the installed program proves that the bundle now holds the new version.
  EXPECT_EQ(updater::testing::run_program(dir / "prefix/bin/kestrune"), "0.2.0\n");
}

// An installation killed while it unpacks leaves its folders beside the bundle; the next
// start removes them, and only them: not a folder without the updater's marker, not a
// link to a marked folder, not the folders of an installation that still runs.
TEST(UpdaterPlugin, StartRemovesWhatAnInterruptedInstallationLeft) {
  namespace stdfs = std::filesystem;
  kestrune::testing::TempDir dir;
  const stdfs::path lib = dir / "lib";
  const stdfs::path bundle = lib / "kestrune";
  updater::testing::make_bundle(bundle, "0.1.0");
  json entries = updater::testing::release_entries("0.2.0");
  // A zero-filled entry of 300,000,000 bytes keeps unpacking busy long enough to be caught midway.
  entries.push_back({{"name", "kestrune-0.2.0/bin/huge"}, {"zeros", 300'000'000}});
  updater::testing::make_tar(dir / "big.tar.gz", entries);
  const auto bytes = updater::testing::read_bytes(dir / "big.tar.gz");

  // Entries of lib other than the bundle itself, sorted so they can be compared as a list.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(lib)) {
      if (entry.path().filename() != "kestrune") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // The installation runs in a forked child so that it can be killed with SIGKILL partway through.
  pid_t child = fork();
  if (child == 0) {
    updater::install_archive(
        bytes, updater::InstallTarget{bundle, updater::parse_semver("0.2.0").value(), nullptr,
                                      std::uint64_t{1} << 30});
    _exit(0);
  }
  // Polls up to 2000 times, 5 ms apart (about 10 s), for the huge entry in any folder of lib,
  // either under bundle/ or directly, which shows that unpacking has begun.
  bool unpacking = false;
  for (int i = 0; i < 2000 && !unpacking; ++i) {
    for (const auto& entry : stdfs::directory_iterator(lib)) {
      unpacking = unpacking || stdfs::exists(entry.path() / "bundle/bin/huge") ||
                  stdfs::exists(entry.path() / "bin/huge");
    }
    if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(unpacking);
  // The killed installation left exactly two folders beside the bundle.
  ASSERT_EQ(leftovers().size(), 2u);

  // Kept: an unmarked folder, a link to a marked one, and one whose installation runs.
  stdfs::create_directories(lib / ".kestrune-update-unmarked/bin");
  stdfs::create_directories(dir / "elsewhere");
  updater::testing::write_file(dir / "elsewhere/.kestrune-updater", "");
  updater::testing::write_file(dir / "elsewhere/precious", "kept");
  stdfs::create_directory_symlink(dir / "elsewhere", lib / ".kestrune-backup-link");
  stdfs::create_directories(lib / ".kestrune-update-running");
  updater::testing::write_file(lib / ".kestrune-update-running/.kestrune-updater", "");
  // Holding an exclusive flock on the marker stands for an installation that still runs, so start
  // must leave this folder alone.
  platform::UniqueFd running(
      open((lib / ".kestrune-update-running/.kestrune-updater").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(running.get(), LOCK_EX), 0);

  updater::UpdaterSettings settings = settings_for("https://example.org/latest/update.json");
  settings.bundle = bundle;
  UpdaterPlugin plugin(settings);
  ASSERT_TRUE(plugin.start().has_value());
  // Only the three kept entries remain: the killed installation's two folders are gone.
  EXPECT_EQ(leftovers(),
            (std::vector<std::string>{".kestrune-backup-link", ".kestrune-update-running",
                                      ".kestrune-update-unmarked"}));
  // Nothing was removed through the link, and the bundle still runs 0.1.0.
  EXPECT_EQ(updater::testing::read_file(dir / "elsewhere/precious"), "kept");
  EXPECT_EQ(updater::testing::run_program(bundle / "bin/kestrune"), "0.1.0\n");
}

}  // namespace
}  // namespace kestrune::shell
