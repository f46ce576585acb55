// kestrune-probe end to end: a catalogue, a scan with its progress channel, and an
// elevated removal through the real helper run directly.
#include <fmt/format.h>

#include "command_support.h"
#include "platform/process.h"

namespace kestrune::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

// Runs the probe over `lines` and answers its output lines, parsed.
std::vector<json> run_probe(const std::vector<std::string>& options, const std::vector<json>& lines,
                            const TempDir& dir) {
  std::string input;
  for (const json& line : lines) input += line.dump() + "\n";
  // Every run ends with a line that is not JSON; the probe answers it with an error, which counts
  // as one answer.
  input += "not json\n";
  write_file(dir / "input.jsonl", input);
  // The shell redirects standard input from `$INPUT` and execs the probe, with `$0` as the probe
  // path and `$@` as the options; passing the input path through the environment keeps it out of
  // the script text.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$INPUT\"",
                                std::string(KESTRUNE_BINARY_DIR) + "/bin/kestrune-probe"};
  argv.insert(argv.end(), options.begin(), options.end());
  ::setenv("INPUT", (dir / "input.jsonl").c_str(), 1);
  auto run = platform::run_process(argv);
  ::unsetenv("INPUT");
  EXPECT_TRUE(run && run->success()) << (run ? run->stderr_bytes : run.error().message);
  std::vector<json> output;
  if (!run) return output;
  std::istringstream out(run->stdout_bytes);
  // Each output line is parsed as JSON, so a line that is not JSON makes the test throw.
  for (std::string line; std::getline(out, line);) output.push_back(json::parse(line));
  return output;
}

TEST(ProbeTest, RunsCallsInOrderWithChannelsAndTheHelper) {
  TempDir resources, disk_dir, tmp;
  // The canonical path is used because answers are compared against this exact spelling.
  const fsys::path disk = fsys::canonical(disk_dir.path());
  write_file(disk / "cache" / "f", std::string(4096, 'x'));
  // The format braces are doubled so that YAML's braces survive `fmt::format`.
  testing::write_rules(resources.path(),
                       fmt::format("version: 2\ntest:\n  name: Test\n  rules:\n"
                                   "    - {{path: \"{}\", name: C, risk: low, description: d}}\n",
                                   (disk / "cache").string()));
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // The commands are metadata before `init_rules` is called, then `init_rules`, metadata again, a
  // scan with a channel, an elevated removal, and a wrongly cased command name.
  const auto output =
      run_probe({"--direct", resources.path().string()},
                {
                    {{"cmd", "get_category_metadata"}},
                    {{"cmd", "init_rules"}},
                    {{"cmd", "get_category_metadata"}},
                    {{"cmd", "scan"},
                     {"args",
                      {{"onEvent", {{"channel", true}}},
                       {"maxDepth", 3},
                       {"excludePatterns", json::array()}}}},
                    {{"cmd", "clean_elevated"}, {"args", {{"paths", {(disk / "cache").string()}}}}},
                    {{"cmd", "Scan"}},
                },
                disk_dir);
  ::unsetenv("TMPDIR");

  std::vector<json> answers, messages;
  // Lines carrying a `channel` key are progress messages; every other line answers one input line,
  // in order.
  for (const json& line : output) (line.contains("channel") ? messages : answers).push_back(line);
  ASSERT_EQ(answers.size(), 7u) << json(output).dump();
  EXPECT_EQ(answers[0], json({{"err", "Rules not initialized"}}));
  EXPECT_EQ(answers[1], json({{"ok", nullptr}}));
  EXPECT_EQ(answers[2], json::parse(R"({"ok":{"test":{"name":"Test"}}})"));
  EXPECT_EQ(answers[3]["ok"]["locations"][0]["path"], (disk / "cache").string());
  EXPECT_EQ(answers[4]["ok"]["removed"], json({(disk / "cache").string()})) << answers[4];
  // Command names are case sensitive.
  EXPECT_EQ(answers[5], json({{"err", "Command Scan not found"}}));
  EXPECT_TRUE(answers[6].contains("err"));  // the line that is not JSON
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front()["channel"], 1);
  EXPECT_EQ(messages.front()["message"]["type"], "started");
  EXPECT_FALSE(fsys::exists(disk / "cache"));
  EXPECT_TRUE(fsys::is_empty(tmp.path()));
}

// Where the running program's path cannot be read (here: /proc hidden in a mount
// namespace of its own), clean_elevated answers the operating system's text and starts
// nothing, rather than guessing a folder for the helper.
TEST(ProbeTest, UnreadableProgramPathFailsElevatedCleanWithTheSystemsText) {
  // Mounting an empty tmpfs over /proc hides the running program's path from the probe.
  const char* hide_proc = "mount -t tmpfs none /proc";
  // The same mount is tried once first, so the test is skipped where unprivileged user and mount
  // namespaces are unavailable.
  const auto namespaces = platform::run_process({"unshare", "-rm", "/bin/sh", "-c", hide_proc});
  if (!namespaces || !namespaces->success()) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  TempDir resources, disk_dir;
  const fsys::path disk = fsys::canonical(disk_dir.path());
  write_file(disk / "cache" / "f", "x");
  testing::write_rules(resources.path(),
                       fmt::format("version: 2\ntest:\n  rules:\n"
                                   "    - {{path: \"{}\", name: C, risk: LOW, description: d}}\n",
                                   (disk / "cache").string()));
  std::string input;
  for (const json& line :
       {json{{"cmd", "init_rules"}},
        json{{"cmd", "scan"},
             {"args",
              {{"onEvent", {{"channel", true}}},
               {"maxDepth", 2},
               {"excludePatterns", json::array()}}}},
        json{{"cmd", "clean_elevated"}, {"args", {{"paths", {(disk / "cache").string()}}}}}}) {
    input += line.dump() + "\n";
  }
  write_file(disk_dir / "input.jsonl", input);
  ::setenv("INPUT", (disk_dir / "input.jsonl").c_str(), 1);
  // The mount happens inside the new namespace before the probe is exec'd, so only the probe's
  // view of /proc is hidden.
  auto run = platform::run_process({"unshare", "-rm", "/bin/sh", "-c",
                                    std::string(hide_proc) + " && exec \"$0\" \"$@\" < \"$INPUT\"",
                                    std::string(KESTRUNE_BINARY_DIR) + "/bin/kestrune-probe",
                                    "--direct", resources.path().string()});
  ::unsetenv("INPUT");
  ASSERT_TRUE(run && run->success()) << (run ? run->stderr_bytes : run.error().message);
  std::istringstream out(run->stdout_bytes);
  std::string line, last;
  while (std::getline(out, line)) last = line;
  // The last answer belongs to `clean_elevated` and carries the system's text.
  EXPECT_EQ(json::parse(last), json({{"err", "No such file or directory (os error 2)"}}));
  // The cached file is still there, so no removal was started.
  EXPECT_TRUE(fsys::exists(disk / "cache" / "f"));
}

}  // namespace
}  // namespace kestrune::commands
