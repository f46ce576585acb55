// Runs the built kestrune-helper as a process with requests made by the protocol writer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/protocol.h"
#include "helper/request_digest.h"
#include "platform/os_error.h"
#include "support/file_text.h"
#include "support/removal_request.h"
#include "support/temp_dir.h"

// posix_spawn takes an explicit environment, so run_helper copies the entries of this inherited
// list into the child's envp instead of letting the child inherit them.
extern char** environ;

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::removal_request;
using testing::TempDir;

// What one helper run left behind, filled by run_helper after the child has ended.
struct Exit {
  // Stays -1 only when the helper could not be started; otherwise it is the exit code, or 128 plus
  // the signal number for a killed child, so a SIGKILL (9) reads as 137.
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the helper with `args`, standard input from `stdin_path` and, when given, a
// search path in front of the inherited one.
Exit run_helper(const TempDir& t, const std::vector<std::string>& args,
                const stdfs::path& stdin_path, const std::string& path_prefix = "",
                const std::vector<std::string>& extra_env = {}) {
  // Output goes to files in the test folder and is read only after the child has ended, so nothing
  // has to drain a pipe while the helper runs.
  const auto out_path = t / ".helper.out";
  const auto err_path = t / ".helper.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions open descriptors 0, 1 and 2 in the child before the program starts; O_TRUNC
  // matters because tests call run_helper repeatedly in one folder, and a shorter answer must not
  // keep an earlier run's tail.
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // argv[0] is also the program path handed to posix_spawn below, so the helper path must stay
  // first.
  std::vector<std::string> argv_text = {KESTRUNE_HELPER_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_text, so argv_text is left unchanged until the spawn;
  // growing it would move short strings and leave dangling pointers.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // With a prefix, the inherited PATH entry is dropped here and rebuilt below, so the child sees
  // exactly one PATH.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!path_prefix.empty() && std::string_view(*e).starts_with("PATH=")) continue;
    env_text.emplace_back(*e);
  }
  if (!path_prefix.empty()) {
    const char* inherited = std::getenv("PATH");
    // Example: prefix "/t/bin" with an inherited "/usr/bin" gives "PATH=/t/bin:/usr/bin", so a
    // fake tool in /t/bin is found first; with no inherited PATH it gives "PATH=/t/bin:".
    env_text.push_back(fmt::format("PATH={}:{}", path_prefix, inherited ? inherited : ""));
  }
  for (const auto& e : extra_env) {
    // The key keeps the '=', so "PKEXEC_UID=65534" removes only entries named exactly PKEXEC_UID,
    // not longer names that merely start the same way.
    const std::string key = e.substr(0, e.find('=') + 1);
    // Extra entries replace any inherited entry of the same name, so the child never sees two
    // values for one variable.
    std::erase_if(env_text, [&](const std::string& have) { return have.starts_with(key); });
    env_text.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Exit exit;
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, which is why that return value
  // is what gets turned into text.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On failure exit keeps status -1 and empty texts, so the caller's own status and answer checks
  // fail too, not just this report.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the helper: " << platform::os_error_text(spawned);
    return exit;
  }
  // A helper that hangs fails the test instead of stalling the suite.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polling with WNOHANG every 5 ms, rather than a blocking wait, lets the 60 s deadline be
  // checked; waitpid returns 0 while the child still runs.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid after SIGKILL reaps the child, so no zombie is left and status
      // records the signal.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the helper did not end within 60 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the child has ended, so both texts are complete.
  exit.out = testing::read_file(out_path);
  exit.err = testing::read_file(err_path);
  return exit;
}

// A request file in the folder, passed as the helper's argument with the digest of its
// bytes, as the application passes them.
Exit run_with_file(const TempDir& t, const std::string& bytes, stdfs::path* file = nullptr) {
  // Every call writes the same .request name, so each run replaces the previous request in the
  // folder.
  const auto request = t / ".request";
  testing::write_file(request, bytes);
  if (file) *file = request;
  // The digest is taken over the very bytes written, so the file passes the digest check; standard
  // input is /dev/null so only the file can supply a request.
  return run_helper(t, {request.native(), protocol::request_digest(bytes)}, "/dev/null");
}

// No arguments, so the helper takes its request from standard input; path_prefix lets a test put a
// fake tool first on the search path.
Exit run_with_stdin(const TempDir& t, const std::string& bytes,
                    const std::string& path_prefix = "") {
  const auto input = t / ".stdin";
  testing::write_file(input, bytes);
  return run_helper(t, {}, input, path_prefix);
}

// Uses EXPECT rather than ASSERT and returns an empty result when decoding fails, so the test
// records the fault and its later comparisons still run.
engine::CleanResult answer(const Exit& exit) {
  EXPECT_EQ(exit.err, "") << "the helper wrote to standard error";
  auto decoded = protocol::decode_clean_result(exit.out);
  EXPECT_TRUE(decoded.has_value()) << decoded.error();
  return decoded.value_or(engine::CleanResult{});
}

// The whole answer of a rejected input is a single failure, so tests compare it in one == against
// this.
engine::CleanResult one_failure(const std::string& path, const std::string& message) {
  engine::CleanResult result;
  result.failed.emplace_back(path, message);
  return result;
}

// Sizes 10 + 5 + 2 give bytes_freed 17: keep is a preserved root, so it is emptied, including
// keep/sub, but stays as a directory.
TEST(HelperProgram, RemovesARequestReadFromAFileAndDeletesThatFile) {
  TempDir t;
  t.file("cache/a.bin", 10);
  t.file("keep/b.bin", 5);
  t.file("keep/sub/c.bin", 2);
  stdfs::path request_file;
  // The path is listed in removed exactly as requested, trailing slash included.
  const Exit exit =
      run_with_file(t, removal_request({t / "cache", t / "keep/"}, {t / "keep"}), &request_file);

  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "cache", t / "keep/"));
  EXPECT_THAT(result.failed, IsEmpty());
  EXPECT_EQ(result.bytes_freed, 17u);
  EXPECT_FALSE(stdfs::exists(request_file));
  EXPECT_FALSE(stdfs::exists(t / "cache"));
  EXPECT_TRUE(stdfs::is_directory(t / "keep"));
  EXPECT_TRUE(stdfs::is_empty(t / "keep"));
}

TEST(HelperProgram, ReadsTheWrappedFormFromStandardInput) {
  TempDir t;
  t.file("cache/a.bin", 3);
  // The standard-input form is the encoded sidecar request followed directly by the encoded
  // identities.
  const Exit exit = run_with_stdin(
      t,
      protocol::encode(protocol::SidecarRequest(protocol::ElevatedCleanRequest{{t / "cache"}, {}}))
              .value() +
          protocol::encode_identities({testing::identity_of(t / "cache")}));
  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "cache"));
  EXPECT_EQ(result.bytes_freed, 3u);
}

// Failures before any request bytes exist are keyed "input" and end with status 1.
TEST(HelperProgram, UnreadableRequestAnswersInputFailureWithStatus1) {
  TempDir t;
  t.dir("a_directory");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    stdfs::path stdin_path;
    std::string message;
  };
  // A directory fails with EISDIR both as the request file (even with a second argument present)
  // and as standard input.
  const std::vector<Case> cases = {
      {"missing file",
       {(t / "missing").native()},
       "/dev/null",
       "Failed to read request file: " + platform::os_error_text(ENOENT)},
      {"file is a directory",
       {(t / "a_directory").native(), "ignored"},
       "/dev/null",
       "Failed to read request file: " + platform::os_error_text(EISDIR)},
      {"standard input is a directory",
       {},
       t / "a_directory",
       "Failed to read stdin: " + platform::os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exit exit = run_helper(t, c.args, c.stdin_path);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(answer(exit), one_failure("input", c.message));
  }
  EXPECT_TRUE(stdfs::is_directory(t / "a_directory"));
}

// Whatever the request names, the helper neither blocks on it nor reads it without bound:
// only a regular file, named without a link, of at most 256 MiB is read.
TEST(HelperProgram, RequestThatIsNoRegularFileOrTooLargeIsAnInputFailure) {
  TempDir t;
  const auto fifo = t / "fifo";
  // A FIFO with no writer is used because a blocking open for reading would wait forever; the
  // helper must refuse it as not a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto real = t.file("real.request", 0);
  // The target holds a valid request, so the link case can only fail because of the link itself.
  testing::write_file(real,
                      protocol::encode(protocol::ElevatedCleanRequest{{t / "absent"}, {}}).value());
  const auto link = t.link("link.request", real);
  const auto huge = t / "huge.request";
  {
    std::ofstream(huge, std::ios::binary) << "";
    // 256 << 20 is 268,435,456 bytes; one more gives a file one byte over the limit, sparse so it
    // takes no disk space.
    stdfs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);  // sparse
  }
  // The oversized file and endless standard input both report the EFBIG text.
  const std::string too_large = platform::os_error_text(EFBIG);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    stdfs::path stdin_path;
    std::string message;
  };
  // /dev/zero is refused by type when named as the file, but as standard input it is read until
  // the size limit, hence EFBIG there.
  const std::vector<Case> cases = {
      {"named pipe without a writer",
       {fifo.native()},
       "/dev/null",
       "Failed to read request file: not a regular file"},
      {"endless device",
       {"/dev/zero"},
       "/dev/null",
       "Failed to read request file: not a regular file"},
      {"link to a request",
       {link.native()},
       "/dev/null",
       "Failed to read request file: " + platform::os_error_text(ELOOP)},
      {"regular file above the limit",
       {huge.native()},
       "/dev/null",
       "Failed to read request file: " + too_large},
      {"endless standard input", {}, "/dev/zero", "Failed to read stdin: " + too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exit exit = run_helper(t, c.args, c.stdin_path);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(answer(exit), one_failure("input", c.message));
  }
  // A request that could not be read stays where it is.
  for (const auto& kept : {fifo, real, link, huge}) {
    // symlink_status checks the link itself rather than its target, so a vanished link is not
    // hidden by its target still existing.
    EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(kept))) << kept;
  }
}

// Run as root, the helper reads (and deletes) only a request file that the invoking user
// owns (the one pkexec names, else the real user) and that nobody else may write; any
// other file gives the input failure and stays where it is.
TEST(HelperProgram, RequestFileMustBeTheInvokingUsersOwnAndWritableByNoOneElse) {
  // Giving a file to another owner needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "owners are changed as root";
  // Used as some uid other than root's; the PKEXEC_UID cases set the same number.
  const uid_t nobody = 65534;
  const std::string not_owned = "Failed to read request file: not owned by the invoking user";
  const std::string writable = "Failed to read request file: writable by group or others";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::vector<std::string> env;
    std::string message;  // empty: obeyed
  };
  // 0620 and 0666 each carry a group or other write bit; "65534x" is not a whole number, and
  // root's own file is still refused, so an unreadable PKEXEC_UID does not fall back to the real
  // user.
  const std::vector<Case> cases = {
      {"own file", 0, 0600, {}, ""},
      {"another user's file", nobody, 0600, {}, not_owned},
      {"writable by others", 0, 0666, {}, writable},
      {"writable by the group", 0, 0620, {}, writable},
      {"pkexec's user owns it", nobody, 0600, {"PKEXEC_UID=65534"}, ""},
      {"root's file under pkexec for another user", 0, 0600, {"PKEXEC_UID=65534"}, not_owned},
      {"unreadable pkexec user", 0, 0600, {"PKEXEC_UID=65534x"}, not_owned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.file("cache/x.bin", 3);
    const auto request = t / ".request";
    const std::string bytes = removal_request({t / "cache"});
    testing::write_file(request, bytes);
    // Both owner and group are set to c.owner.
    ASSERT_EQ(chown(request.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(request.c_str(), c.mode), 0);
    const Exit exit =
        run_helper(t, {request.native(), protocol::request_digest(bytes)}, "/dev/null", "", c.env);
    if (c.message.empty()) {
      EXPECT_EQ(exit.status, 0);
      EXPECT_THAT(answer(exit).removed, ElementsAre(t / "cache"));
      EXPECT_FALSE(stdfs::exists(request));
    } else {
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(answer(exit), one_failure("input", c.message));
      EXPECT_TRUE(stdfs::exists(request));
      EXPECT_TRUE(stdfs::exists(t / "cache/x.bin"));
    }
  }
}

// The second text has an explicit length of 11 (four bytes plus seven letters), so its NUL bytes
// stay in the string instead of ending it.
TEST(HelperProgram, UndecodableRequestIsAParseFailureWithStatus0) {
  TempDir t;
  for (const std::string& bytes : {std::string(), std::string("\x07\0\0\0garbage", 11)}) {
    stdfs::path request_file;
    const Exit from_file = run_with_file(t, bytes, &request_file);
    EXPECT_EQ(from_file.status, 0);
    // Undecodable bytes are keyed "stdin" and exit 0 even when they came from a file, unlike read
    // failures.
    EXPECT_EQ(answer(from_file), one_failure("stdin", "Failed to parse request"));
    EXPECT_FALSE(stdfs::exists(request_file));  // deleted before decoding

    const Exit from_stdin = run_with_stdin(t, bytes);
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(answer(from_stdin), one_failure("stdin", "Failed to parse request"));
  }
}

// A request file is obeyed only with the digest of its very bytes beside it; anything else
// is the input failure, with status 1, nothing removed and the file left in place.
TEST(HelperProgram, RequestFileIsObeyedOnlyWithTheDigestOfItsBytes) {
  TempDir t;
  t.file("cache/x.bin", 3);
  const std::string bytes = removal_request({t / "cache"});
  const std::string digest = protocol::request_digest(bytes);
  // Differs from the digest only in letter case, so obeying it would mean the comparison ignores
  // case.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string no_digest = "Failed to read request file: no digest of the request was given";
  const std::string other =
      "Failed to read request file: not the request the application wrote (its digest differs)";
  struct Case {
    const char* name;
    std::vector<std::string> digest_args;
    std::string message;
  };
  // The cut digest keeps its first 63 characters and the long one adds a "0", so only the whole,
  // exact text matches.
  const std::vector<Case> cases = {
      {"no digest", {}, no_digest},
      {"the digest of other bytes", {protocol::request_digest(bytes + "x")}, other},
      {"empty digest", {""}, other},
      {"digest in capitals", {upper}, other},
      {"digest cut short", {digest.substr(0, 63)}, other},
      {"digest with more after it", {digest + "0"}, other},
  };
  const auto request = t / ".request";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten each round so every case starts from the same request bytes.
    testing::write_file(request, bytes);
    std::vector<std::string> args = {request.native()};
    args.insert(args.end(), c.digest_args.begin(), c.digest_args.end());
    const Exit exit = run_helper(t, args, "/dev/null");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(answer(exit), one_failure("input", c.message));
    EXPECT_TRUE(stdfs::exists(request));
    EXPECT_TRUE(stdfs::exists(t / "cache/x.bin"));
  }
}

// Each path goes with the directory the scan measured there, and only that directory is
// removed or emptied: one made anew since, or a link to it, is "replaced" and untouched; a
// request without one identity for each path removes nothing at all.
TEST(HelperProgram, OnlyTheDirectoryMeasuredAtAPathIsRemoved) {
  TempDir t;
  const std::string replaced =
      "Not removed: the path was replaced by something else during the removal";
  // The old folder stays aside, so the new one cannot get its inode number back.
  const auto remade = [&](const std::string& name) {
    stdfs::rename(t / name, t / (name + ".old"));
    t.file(name + "/new.bin", 4);
  };
  t.file("same/a.bin", 2);
  t.file("recreated/b.bin", 2);
  t.file("kept/c.bin", 2);
  t.file("measured/d.bin", 2);
  // alias is given the identity of measured, and the link made below points at measured; its
  // expected "replaced" failure shows the link is not followed.
  const std::vector<std::string> paths = {t / "same", t / "recreated", t / "kept", t / "alias"};
  const std::vector<engine::FileIdentity> identities = {
      testing::identity_of(t / "same"), testing::identity_of(t / "recreated"),
      testing::identity_of(t / "kept"), testing::identity_of(t / "measured")};
  remade("recreated");
  remade("kept");
  t.link("alias", t / "measured");
  // kept is a preserved root; being replaced, it is left untouched like the plain path.
  const protocol::ElevatedCleanRequest request{paths, {t / "kept"}};
  const Exit exit = run_with_file(t, protocol::encode_removal_request(request, identities).value());
  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "same"));
  EXPECT_EQ(result.bytes_freed, 2u);
  EXPECT_THAT(result.failed, ElementsAre(Pair(t / "recreated", replaced),
                                         Pair(t / "kept", replaced), Pair(t / "alias", replaced)));
  EXPECT_TRUE(stdfs::exists(t / "recreated/new.bin"));
  EXPECT_TRUE(stdfs::exists(t / "kept/new.bin"));
  EXPECT_TRUE(stdfs::exists(t / "measured/d.bin"));
  EXPECT_TRUE(stdfs::is_symlink(t / "alias"));

  // The record alone, one identity for four paths, and identities cut to 20 bytes are all parse
  // failures, and the recreated folders survive.
  const std::string record = protocol::encode(request).value();
  for (const std::string& bytes :
       {record, record + protocol::encode_identities({identities[0]}),
        record + protocol::encode_identities(identities).substr(0, 20)}) {
    EXPECT_EQ(answer(run_with_file(t, bytes)), one_failure("stdin", "Failed to parse request"));
  }
  EXPECT_TRUE(stdfs::exists(t / "recreated/new.bin"));
  EXPECT_TRUE(stdfs::exists(t / "kept/new.bin"));
}

// The accepted plain file's ENOTDIR failure comes first in failed, then the path-check rejections
// in request order; the last path is expected in neither list.
TEST(HelperProgram, PathChecksRejectAfterTheCleanersOwnFailures) {
  TempDir t;
  const auto plain = t.file("plain.bin", 4);  // accepted, then fails: not a directory
  t.file("ok/x.bin", 6);
  const std::vector<std::string> paths = {
      "relative/dir", plain,   "/tmp/../etc", "../x",   "/Users",
      "/usr/",        "//etc", t / "a..b",    t / "ok", "/Users/someone/Library/Caches",
  };
  const Exit exit = run_with_file(t, removal_request(paths));
  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "ok"));
  EXPECT_EQ(result.bytes_freed, 6u);
  EXPECT_THAT(
      result.failed,
      ElementsAre(
          Pair(plain, platform::os_error_text(ENOTDIR)),
          Pair("relative/dir", "Path is not absolute: relative/dir"),
          Pair("/tmp/../etc", "Path contains traversal: /tmp/../etc"),
          Pair("../x", "Path is not absolute: ../x"), Pair("/Users", "Path is forbidden: /Users"),
          Pair("/usr/", "Path is forbidden: /usr/"), Pair("//etc", "Path is forbidden: //etc"),
          Pair(t / "a..b", fmt::format("Path contains traversal: {}", (t / "a..b").native()))));
  EXPECT_TRUE(stdfs::exists(plain));
}

// A path text holding a NUL byte names something else than the text says once it reaches
// a system call, so it is refused before any other check. The forbidden roots used here
// do not exist on Linux, so a regression cannot harm the machine that runs the test.
TEST(HelperProgram, PathsHoldingANulAreRefusedBeforeAnyCheck) {
  TempDir t;
  t.file("cache/a.bin", 4);
  t.file("kept/b.bin", 2);
  t.file("plain/c.bin", 8);
  using namespace std::string_literals;
  const std::string cache = (t / "cache").native(), kept = (t / "kept").native();
  // The s suffix keeps each NUL and the text after it; a plain literal would end at the first NUL.
  const std::vector<std::string> paths = {
      "/Users\0"s,  "/Library\0x"s, cache + "\0/etc"s, cache + "\0"s,
      kept + "\0"s, "relative\0"s,  "/x/\0/../y"s,     t / "plain",
  };
  // A preserved root holding a NUL names no directory: it keeps nothing.
  const std::vector<std::string> preserve = {t / "kept", (t / "plain").native() + "\0"s};
  const Exit exit = run_with_file(t, removal_request(paths, preserve));
  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "plain"));
  EXPECT_EQ(result.bytes_freed, 8u);
  std::vector<std::pair<stdfs::path, std::string>> expected;
  // Every path except the last, t/plain, is expected as a NUL failure, in request order.
  for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
    expected.emplace_back(paths[i], "Path contains a NUL byte: " + paths[i]);
  }
  EXPECT_EQ(result.failed, expected);
  EXPECT_TRUE(stdfs::exists(t / "cache/a.bin"));
  EXPECT_TRUE(stdfs::exists(t / "kept/b.bin"));
  // plain is removed outright even though its NUL-holding form was in the preserved list.
  EXPECT_FALSE(stdfs::exists(t / "plain"));
}

// A text too long for any system call names nothing; the helper neither makes a path of it
// nor lets it hold up the rest of the request.
TEST(HelperProgram, TextTooLongForAPathRemovesNothing) {
  TempDir t;
  t.file("cache/a.bin", 3);
  // The text grows by "/a" until it has at least a million characters, far past any path length a
  // system call takes; it is expected in neither list while cache is still removed.
  std::string long_text = t.path().native();
  while (long_text.size() < 1'000'000) long_text += "/a";
  const Exit exit = run_with_file(t, removal_request({long_text, t / "cache"}));
  EXPECT_EQ(exit.status, 0);
  const engine::CleanResult result = answer(exit);
  EXPECT_THAT(result.removed, ElementsAre(t / "cache"));
  EXPECT_THAT(result.failed, IsEmpty());
  EXPECT_EQ(result.bytes_freed, 3u);
}

TEST(HelperProgram, AnswerThatCannotBeEncodedLeavesStandardOutputEmpty) {
  TempDir t;
  // The directory name holds the byte 0xff, which is not valid UTF-8; when the answer cannot be
  // encoded the test expects both outputs empty and status 0.
  t.file("root/\xff/k.bin", 1);
  KESTRUNE_LOCK_OR_SKIP(t, t / "root/\xff");
  const Exit exit = run_with_file(t, removal_request({t / "root"}, {t / "root"}));
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, "");
}

// Builds an encoded managed request; value() expects encoding of these plain texts to succeed.
std::string managed_request(const std::string& strategy, std::vector<std::string> options) {
  return protocol::encode(
             protocol::SidecarRequest(protocol::ManagedCleanRequest{strategy, std::move(options)}))
      .value();
}

TEST(HelperProgram, ManagedRequestWithUnknownStrategy) {
  TempDir t;
  const Exit exit = run_with_stdin(t, managed_request("podman", {"dangling_images"}));
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(answer(exit), one_failure("managed://podman", "Unknown strategy: podman"));
}

// A stand-in for the container tool on the search path: it answers the image prune and
// refuses everything else.
void install_fake_docker(const TempDir& t) {
  // Made empty, filled with the script, then marked executable so the child's shell can run it
  // from the prefixed PATH.
  const auto script = t.file("bin/docker", 0);
  testing::write_file(script,
                      "#!/bin/sh\n"
                      "if [ \"$*\" = \"image prune -f\" ]; then\n"
                      "  echo 'Deleted Images:'\n"
                      "  echo 'Total reclaimed space: 1.5GB'\n"
                      "  exit 0\n"
                      "fi\n"
                      "echo \"unexpected: $*\" >&2\n"
                      "exit 1\n");
  chmod(script.c_str(), 0755);
}

TEST(HelperProgram, ManagedRequestRunsTheContainerToolStrategy) {
  TempDir t;
  install_fake_docker(t);
  const std::string bin = (t / "bin").native();

  // The fake reports "1.5GB" and 1,500,000,000 bytes are expected, so the amount is read with GB
  // as 10^9 bytes.
  const engine::CleanResult pruned =
      answer(run_with_stdin(t, managed_request("docker", {"dangling_images"}), bin));
  EXPECT_THAT(pruned.removed, ElementsAre("managed://docker/dangling_images"));
  EXPECT_EQ(pruned.bytes_freed, 1'500'000'000u);

  // A refused option is one failure keyed by the strategy alone, with no option in the key, and
  // status 0.
  const Exit unknown = run_with_stdin(t, managed_request("docker", {"bogus"}), bin);
  EXPECT_EQ(unknown.status, 0);
  EXPECT_EQ(answer(unknown),
            one_failure("managed://docker", "Command failed: Unknown cleanup option: bogus"));
}

}  // namespace
}  // namespace kestrune
