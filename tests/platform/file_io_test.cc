// Whole-file reads and writes: bounded, never blocking on odd files, replaced in one step.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/child_run.h"
#include "support/file_text.h"
#include "support/run_unprivileged.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file type bits.
mode_t mode_of(const fsys::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(FileIo, WriteAllAndBoundedReadThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  // write_all reports success as 0, and read_all fails with an errno value.
  ASSERT_EQ(write_all(write_end.get(), "twelve bytes"), 0);
  // Closing the write end lets read_all see end of file instead of waiting.
  write_end.reset();
  auto bytes = read_all(read_end.get(), 12);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "twelve bytes");

  ASSERT_EQ(::pipe(ends), 0);
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  ASSERT_EQ(write_all(write_end.get(), "thirteen byte"), 0);
  write_end.reset();
  // Thirteen bytes against a limit of 12 fail with EFBIG, while exactly 12 bytes pass above.
  auto over = read_all(read_end.get(), 12);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EFBIG);
}

TEST(FileIo, ReadRegularFileRefusesWhatIsNoRegularFileAtOnce) {
  kestrune::testing::TempDir dir;
  const fsys::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fsys::path big = dir / "big";
  std::ofstream(big) << std::string(100, 'x');
  // The fifo and /dev/zero are refused as files that are not regular, so the call neither waits
  // for a writer nor reads an endless device; the 100-byte file is over the limit of 99.
  struct Row {
    fsys::path path;
    std::string error;
  } rows[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "absent", "No such file or directory (os error 2)"},
      {fsys::path(std::string("a\0b", 3)), std::string(kNulInPath)},
      {big, "file is larger than 99 bytes"},
  };
  for (const auto& row : rows) {
    auto bytes = read_regular_file(row.path, 99);
    ASSERT_FALSE(bytes) << row.path;
    EXPECT_EQ(bytes.error(), row.error) << row.path;
  }
  // A limit equal to the file's size is accepted.
  auto whole = read_regular_file(big, 100);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 100u);
}

TEST(FileIo, ReplaceFileKeepsModeWritesThroughLinksAndLeavesNoTemporaryFile) {
  kestrune::testing::TempDir dir;
  const fsys::path file = dir / "settings.json";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(file, "new"));
  EXPECT_EQ(testing::read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);

  const fsys::path link = dir / "link.json";
  fsys::create_symlink("settings.json", link);
  // Through a symlink, the target file gets the text and the link itself stays a link.
  ASSERT_TRUE(replace_file(link, "through the link"));
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_EQ(testing::read_file(file), "through the link");

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fsys::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // settings.json, link.json: no temporary file stays
}

std::set<std::string> names_in(const fsys::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fsys::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A new file gets what open(0666) gives under the umask; an existing one keeps its mode.
TEST(FileIo, ReplaceFileGivesNewFilesTheModeOfTheUmask) {
  kestrune::testing::TempDir dir;
  const fsys::path kept = dir / "kept.json";
  std::ofstream(kept) << "old";
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  struct Row {
    mode_t umask;
    mode_t mode;
  } rows[] = {{077, 0600}, {022, 0644}, {027, 0640}};
  // Each expected mode is 0666 with the umask bits cleared, e.g. 0666 & ~027 = 0640, while
  // kept.json stays 0640 every time.
  for (const auto& row : rows) {
    const fsys::path fresh = dir / ("fresh-" + std::to_string(row.umask));
    const mode_t before = ::umask(row.umask);
    const auto created = replace_file(fresh, "x");
    const auto replaced = replace_file(kept, "new");
    ::umask(before);
    // The umask is restored above, before any ASSERT, because a failed ASSERT returns and would
    // leave the changed umask for later tests.
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(mode_of(fresh), row.mode) << "umask " << std::oct << row.umask;
    EXPECT_EQ(mode_of(kept), 0640u) << "umask " << std::oct << row.umask;
  }
}

// Where the folder takes no new file but the file may be written, the file is written in
// place; where neither may be written, the save fails and the file stays as it was.
TEST(FileIo, ReplaceFileWritesInPlaceWhereTheFolderTakesNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  kestrune::testing::TempDir dir;
  struct Row {
    std::string what;
    mode_t folder_mode, file_mode;
    std::string answer, contents;
  } rows[] = {
      {"a shared file in a folder of another user", 0755, 0666, "ok", "new text"},
      {"another user's 0666 file in a sticky folder", 01777, 0666, "ok", "new text"},
      {"a read-only file in a folder of another user", 0755, 0644,
       "Permission denied (os error 13)", "the earlier text"},
  };
  // In the sticky folder the unprivileged user may write the file but not rename over it, so the
  // text has to be written in place; 0644 allows neither.
  for (const auto& row : rows) {
    const fsys::path folder = dir / std::to_string(&row - rows);
    // The folder is made 0700 and then given its mode by chmod, because mkdir's mode is filtered
    // by the umask and chmod's is not, so 01777 arrives whole.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.folder_mode), 0);
    const fsys::path file = folder / "results.json";
    std::ofstream(file) << "the earlier text";
    ASSERT_EQ(::chmod(file.c_str(), row.file_mode), 0);
    // The change of user happens in a child process, so this process stays root for the next rows.
    const auto child = kestrune::testing::run_in_child([&] {
      return kestrune::testing::run_unprivileged([&] {
        auto written = replace_file(file, "new text");
        return written ? std::string("ok") : written.error();
      });
    });
    EXPECT_EQ(child.text, row.answer) << row.what;
    EXPECT_EQ(testing::read_file(file), row.contents) << row.what;
    EXPECT_EQ(mode_of(file), row.file_mode) << row.what;
    EXPECT_EQ(names_in(folder), std::set<std::string>{"results.json"}) << row.what;
  }
}

// A save killed while it writes leaves the earlier file whole and nothing beside it.
TEST(FileIo, ReplaceFileKilledWhileWritingLeavesOnlyTheEarlierFile) {
  kestrune::testing::TempDir dir;
  const fsys::path file = dir / "results.json";
  std::ofstream(file) << "the earlier text";
  // 128 MiB keeps the single write going long enough for the poll below to catch it.
  const std::string big(std::size_t{128} << 20, 'x');
  int killed_mid_write = 0;
  // There are three tries, and the test needs only one of them caught while writing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)replace_file(file, big);
      ::_exit(0);
    }
    // The child is killed as soon as it holds a descriptor on a file in the folder: it
    // writes the text next, in one long write.
    const fsys::path fds = fsys::path("/proc") / std::to_string(child) / "fd";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    // Busy-polls the child's /proc fd folder, a Linux interface, until a descriptor points into
    // the test folder or 20 seconds pass.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : fsys::directory_iterator(fds, ec)) {
        const auto target = fsys::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with(dir.path().string() + "/")) seen = true;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A try counts only if the descriptor was seen and the child then died from the signal rather
    // than finishing first.
    if (seen && WIFSIGNALED(status)) ++killed_mid_write;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"results.json"});
    // Using EXPECT_TRUE on the comparison keeps a failure from printing 128 MiB of text.
    EXPECT_TRUE(testing::read_file(file) == "the earlier text");
  }
  EXPECT_GT(killed_mid_write, 0) << "no save was caught while writing";
}

// Temporary files that a killed save left under the names of its own go at the next save;
// a name of another pattern, and a temporary file whose save still runs, stay.
TEST(FileIo, ReplaceFileRemovesLeftoversOfKilledSaves) {
  kestrune::testing::TempDir dir;
  const fsys::path file = dir / "results.json";
  // The save's own leftovers are the dot-prefixed file name plus six characters, so Ab12Cd and
  // zzzzzz match, while old has three and .other.json has another name.
  for (const char* name : {".results.json.Ab12Cd", ".results.json.zzzzzz", ".results.json.old",
                           ".other.json.Ab12Cd", ".results.json.Busy12"}) {
    std::ofstream(dir / name) << "left over";
  }
  // The exclusive flock held here stands for a save still running, and the expected names keep
  // Busy12.
  UniqueFd busy(::open((dir / ".results.json.Busy12").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);
  const auto child = kestrune::testing::run_in_child([&] {
    auto written = replace_file(file, "text");
    return written ? std::string("ok") : written.error();
  });
  EXPECT_EQ(child.text, "ok");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"results.json", ".results.json.old", ".other.json.Ab12Cd",
                                   ".results.json.Busy12"}));
}

TEST(FileIo, ReplaceFileRefusesAFifoWithoutOpeningIt) {
  kestrune::testing::TempDir dir;
  const fsys::path fifo = dir / "results.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for writing would wait for a reader, so the type has to be checked before any
  // open.
  auto replaced = replace_file(fifo, "bytes");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "not a regular file");
  // A missing parent folder is also a failure.
  EXPECT_FALSE(replace_file(dir / "missing" / "file", "bytes"));
}

}  // namespace
}  // namespace kestrune::platform
