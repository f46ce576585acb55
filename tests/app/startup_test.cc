// Starts the real program under a virtual X server with HOME in a temporary folder:
// once with a fixture page that exercises commands, a channel and plugins, once with the
// embedded page itself. Screenshots go to <build>/test-output/.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::testing::read_file;
using nlohmann::json;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// The driver: starts the program, waits until `marker` appears in the log (or the
// program ends), takes screenshots until the window is on screen (and, with DRAWN, holds
// more than one colour) or 10 seconds have passed, then asks the program to end.
constexpr const char* kDriver = R"sh(#!/bin/sh
if [ -n "$CLOSE_STDOUT" ]; then
  "$APP" >&- 2> "$OUT/stderr.log" &
else
  "$APP" > "$OUT/stdout.log" 2> "$OUT/stderr.log" &
fi
pid=$!
i=0
while [ $i -lt 300 ]; do
  grep -q "$MARKER" "$LOG" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
  i=$((i+1))
done
i=0
while [ $i -lt 100 ]; do
  import -window root "$OUT/screen.png"
  if [ "$(convert "$OUT/screen.png" -format '%@' info: 2>/dev/null)" = "800x600+0+0" ]; then
    [ -z "$DRAWN" ] && break
    drawn=$(convert "$OUT/screen.png" -crop 800x600+0+0 \
      -format '%[fx:standard_deviation>0.01]' info: 2>/dev/null)
    [ "$drawn" = "1" ] && break
  fi
  sleep 0.1
  i=$((i+1))
done
kill -TERM $pid
wait $pid
echo $? > "$OUT/exit_status"
)sh";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "import", "convert"}) {
      ASSERT_FALSE(run(fmt::format("command -v {}", tool)).empty())
          << tool << " is missing (scripts/setup installs it)";
    }
    out = home / "out";
    fs::create_directories(out);
    log = home / ".local/share/com.kestrune.app/logs/kestrune.log";
    std::ofstream(home / "driver.sh") << kDriver;
    test_output = fs::path(KESTRUNE_BINARY_DIR) / "test-output";
    fs::create_directories(test_output);
  }

  // Runs `app` until `marker` is logged and the window is on screen (with `drawn`, until
  // it shows more than one colour). With `close_stdout` the program starts with its
  // standard output closed.
  void start(const fs::path& app, const std::string& marker, bool drawn,
             bool close_stdout = false) {
    std::string command = fmt::format(
        "cd '{0}' && env -u XDG_DATA_HOME HOME='{0}' APP='{1}' OUT='{2}' LOG='{3}' MARKER='{4}' "
        "DRAWN={5} CLOSE_STDOUT={7} timeout 120 xvfb-run -a -n {6} -s '-screen 0 1024x768x24' "
        "sh driver.sh 2>&1",
        home.string(), app.string(), out.string(), log.string(), marker, drawn ? "1" : "",
        // Parallel test runs start their search for a free display at different numbers.
        100 + ::getpid() % 5000, close_stdout ? "1" : "");
    driver_output = run(command);
  }

  // The window's area on the otherwise black screen (no window manager places or frames
  // it): "800x600+0+0".
  std::string window_geometry() {
    return run(
        fmt::format("convert '{}' -format '%@' info: 2>/dev/null", (out / "screen.png").string()));
  }

  kestrune::testing::TempDir temp_;
  fs::path home = temp_.path(), out, log, test_output;
  std::string driver_output;
};

TEST_F(StartupTest, FixturePageReachesCommandsChannelsAndPlugins) {
  start(fs::path(KESTRUNE_BINARY_DIR) / "tests" / "kestrune-fixture-app", "FIXTURE ", false);
  fs::copy_file(out / "screen.png", test_output / "startup-fixture.png",
                fs::copy_options::overwrite_existing);

  std::string logged = read_file(log);
  auto at = logged.find("FIXTURE ");
  ASSERT_NE(at, std::string::npos) << driver_output << read_file(out / "stderr.log") << logged;
  json r = json::parse(logged.substr(at + 8, logged.find('\n', at) - at - 8));

  EXPECT_EQ(r["initRules"], (json{{"ok", true}, {"value", nullptr}})) << r.dump(2);
  EXPECT_EQ(r["metadata"]["ok"], true);
  EXPECT_GT(r["metadata"]["categories"].get<int>(), 0);
  EXPECT_EQ(r["caseSensitive"]["error"], "Command Init_rules not found");

  // The scan answered, and its progress arrived on the channel, in order.
  EXPECT_EQ(r["scan"]["ok"], true) << r["scan"].dump();
  ASSERT_FALSE(r["events"].empty()) << r.dump(2);
  EXPECT_EQ(r["events"].front(), "started");
  EXPECT_NE(std::find(r["events"].begin(), r["events"].end(), "completed"), r["events"].end());

  EXPECT_EQ(r["acl"]["error"], "Command plugin:process|exit not allowed by ACL");
  EXPECT_EQ(r["notFound"]["error"], "Command plugin:fs|read_file not found");
  EXPECT_EQ(r["storeLoad"]["ok"], true);
  EXPECT_EQ(r["storeSave"]["ok"], true);
  EXPECT_EQ(r["route"], (json{{"status", 200}, {"type", "text/html"}}));

  EXPECT_EQ(read_file(home / ".local/share/com.kestrune.app/settings.json"),
            "{\n  \"projectDirectories\": [\n    \"/fixture/projects\"\n  ]\n}");
  EXPECT_EQ(window_geometry(), "800x600+0+0");
  // A request to end the program ends the main loop normally.
  EXPECT_EQ(read_file(out / "exit_status"), "0\n") << read_file(out / "stderr.log");
}

TEST_F(StartupTest, ShippedProgramShowsTheEmbeddedPage) {
  start(fs::path(KESTRUNE_BINARY_DIR) / "bin" / "kestrune",
        "page loaded: kestrune://localhost/index.html", /*drawn=*/true);
  fs::copy_file(out / "screen.png", test_output / "startup-kestrune.png",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(window_geometry(), "800x600+0+0") << driver_output << read_file(out / "stderr.log");
  // Something was drawn: a page that failed to load leaves the view one plain colour.
  std::string deviation =
      run(fmt::format("convert '{}' -crop 800x600+0+0 -format '%[fx:standard_deviation]' info:",
                      (out / "screen.png").string()));
  EXPECT_GT(std::atof(deviation.c_str()), 0.01) << deviation;
  EXPECT_EQ(read_file(log).find("asset not found"), std::string::npos);
  EXPECT_EQ(read_file(out / "exit_status"), "0\n") << read_file(out / "stderr.log");
}

TEST_F(StartupTest, ClosedStandardOutputIsNotTakenByALogFile) {
  start(fs::path(KESTRUNE_BINARY_DIR) / "bin" / "kestrune",
        "page loaded: kestrune://localhost/index.html", /*drawn=*/false,
        /*close_stdout=*/true);
  const std::string lower = read_file(log);
  const std::string upper = read_file(log.parent_path() / "Kestrune.log");
  // Each record once in each file: none of them took descriptor 1.
  ASSERT_NE(lower.find("page loaded: "), std::string::npos)
      << driver_output << read_file(out / "stderr.log");
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upper.find("page loaded: "), upper.rfind("page loaded: ")) << upper;
  EXPECT_EQ(read_file(out / "exit_status"), "0\n") << read_file(out / "stderr.log");
}

TEST_F(StartupTest, StartupFailuresEndWithStatus101) {
  const fs::path app = fs::path(KESTRUNE_BINARY_DIR) / "bin" / "kestrune";
  auto status_and_error = [&](const std::string& env) {
    std::string command = fmt::format(
        "cd '{0}' && env -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME='{0}' {1} "
        "timeout 60 '{2}' > /dev/null 2> '{3}'; echo $?",
        home.string(), env, app.string(), (out / "stderr.log").string());
    return std::pair{run(command), read_file(out / "stderr.log")};
  };

  // No display: the window cannot be created.
  auto [status, error] = status_and_error("");
  EXPECT_EQ(status, "101\n");
  EXPECT_NE(error.find("Failed to setup app: "), std::string::npos) << error;

  // The log directory's place is taken by a file: the logger cannot be set up, so the
  // shell is not built.
  fs::remove_all(home / ".local");
  fs::create_directories(home / ".local/share/com.kestrune.app");
  std::ofstream(home / ".local/share/com.kestrune.app/logs") << "not a folder";
  std::tie(status, error) = status_and_error("");
  EXPECT_EQ(status, "101\n");
  EXPECT_NE(error.find("error while running the application: "), std::string::npos) << error;
}

}  // namespace
