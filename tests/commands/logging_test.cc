// The file logger: outputs in order, the line format, the level, and the size rule.
#include "commands/logging.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "command_support.h"
#include "support/child_run.h"

namespace kestrune::commands {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every record in these tests uses this target, and `line_length` relies on it too, so a line's
// length depends only on the length of its message.
constexpr std::string_view kTarget = "kestrune::strategies::docker";

// Gathers what the logger hands to its standard output and standard error sinks; the mutex is
// needed because the many-threads test calls the logger from eight threads at once.
struct Captured {
  std::mutex mutex;
  std::vector<std::string> out, err;
};

// The fixed clock makes the timestamp in every line identical, so whole lines can be compared as
// strings; both sinks always return true.
LoggerOptions capture(Captured& c) {
  LoggerOptions options;
  options.clock = [] { return platform::WallTime(std::chrono::seconds(1'700'000'000)); };
  options.standard_output = [&c](std::string_view line) {
    std::lock_guard lock(c.mutex);
    c.out.emplace_back(line);
    return true;
  };
  options.standard_error = [&c](std::string_view line) {
    std::lock_guard lock(c.mutex);
    c.err.emplace_back(line);
    return true;
  };
  return options;
}

// The line length of a message with the fixed clock and target.
std::size_t line_length(std::size_t message_length) {
  // Only the size is used, so the default time passed first is enough as long as the timestamp
  // part has the same width for any time.
  return format_log_line({}, base::log::Level::Info, kTarget, std::string(message_length, 'm'))
      .size();
}

TEST(LoggingTest, OneInfoRecordReachesFourOutputsAndDebugNone) {
  TempDir dir;
  Captured c;
  // The nested folder does not exist yet; setup creates the whole chain.
  auto logger = make_file_logger(dir / "deep" / "logs", capture(c));
  ASSERT_TRUE(logger) << logger.error();
  (*logger)(base::log::Level::Debug, kTarget, "hidden");
  (*logger)(base::log::Level::Trace, kTarget, "hidden");
  // Debug and Trace fall below the level and reach no output.
  EXPECT_TRUE(c.out.empty());
  (*logger)(base::log::Level::Info, kTarget, "pruned 3 images");
  const std::string line =
      "[2023-11-14][22:13:20][kestrune::strategies::docker][INFO] pruned 3 images\n";
  // Standard output receives each record twice, so one Info record ends up in four places: two
  // standard output lines and the two files.
  EXPECT_EQ(c.out, (std::vector<std::string>{line, line}));
  EXPECT_EQ(read_file(dir / "deep" / "logs" / "Kestrune.log"), line);
  EXPECT_EQ(read_file(dir / "deep" / "logs" / "kestrune.log"), line);
  (*logger)(base::log::Level::Warn, "t", "w");
  (*logger)(base::log::Level::Error, "t", "e");
  // Records append in call order, and each level is written in upper case.
  EXPECT_EQ(read_file(dir / "deep" / "logs" / "kestrune.log"),
            line + "[2023-11-14][22:13:20][t][WARN] w\n[2023-11-14][22:13:20][t][ERROR] e\n");
  // No write failed, so nothing was reported on standard error.
  EXPECT_TRUE(c.err.empty());
}

// At the boundary, an existing file plus the new line exactly reaching `kKLogFileLimit` is
// appended to, ending at the limit, while one byte more would pass the limit, so the file is
// emptied and holds only the new line.
TEST(LoggingTest, AFileThatWouldPassTheLimitStartsAfresh) {
  const std::size_t length = line_length(20);
  struct Case {
    std::uint64_t existing;
    bool starts_afresh;
  };
  for (const Case& c :
       {Case{kLogFileLimit - length, false}, Case{kLogFileLimit - length + 1, true}}) {
    TempDir dir;
    // Only the lower-case file is pre-filled; the other starts empty in both cases.
    write_file(dir / "kestrune.log", std::string(c.existing, 'x'));
    Captured captured;
    auto logger = make_file_logger(dir.path(), capture(captured));
    ASSERT_TRUE(logger) << logger.error();
    (*logger)(base::log::Level::Info, kTarget, std::string(20, 'm'));
    const auto size = std::filesystem::file_size(dir / "kestrune.log");
    EXPECT_EQ(size, c.starts_afresh ? length : kLogFileLimit) << c.existing;
    // The untouched file holds just the one line in both cases.
    EXPECT_EQ(std::filesystem::file_size(dir / "Kestrune.log"), length);
  }
}

TEST(LoggingTest, AFullFileIsEmptiedAtSetUpAndALongLineGoesWholeIntoAnEmptyFile) {
  TempDir dir;
  write_file(dir / "Kestrune.log", std::string(kLogFileLimit, 'x'));
  Captured c;
  auto logger = make_file_logger(dir.path(), capture(c));
  ASSERT_TRUE(logger) << logger.error();
  // A file already at the limit is emptied when the logger is set up, before any record is
  // written.
  EXPECT_EQ(std::filesystem::file_size(dir / "Kestrune.log"), 0u);

  (*logger)(base::log::Level::Info, kTarget, std::string(600'000, 'm'));
  EXPECT_EQ(std::filesystem::file_size(dir / "Kestrune.log"), line_length(600'000));
  (*logger)(base::log::Level::Info, kTarget, "next");
  // After the long line, appending `next` would pass the limit, so the file starts afresh and
  // holds only that short line.
  EXPECT_EQ(std::filesystem::file_size(dir / "Kestrune.log"), line_length(4));
}

TEST(LoggingTest, SetUpFailsWhenTheDirectoryOrAFileCannotBeMade) {
  TempDir dir;
  write_file(dir / "file", "x");
  Captured c;
  // A regular file where the folder should be fails setup, and the error carries the system's own
  // text and code.
  auto as_file = make_file_logger(dir / "file", capture(c));
  ASSERT_FALSE(as_file);
  EXPECT_NE(as_file.error().find("Not a directory (os error 20)"), std::string::npos)
      << as_file.error();
  EXPECT_FALSE(make_file_logger(dir / "file" / "sub", capture(c)));

  // A folder sitting at the log file's name lets the directory be made but not the file, and the
  // error names the file.
  std::filesystem::create_directories(dir / "logs" / "kestrune.log");  // a folder in its place
  auto blocked = make_file_logger(dir / "logs", capture(c));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("kestrune.log"), std::string::npos) << blocked.error();
}

// When a log file cannot be opened again, each report on standard error names the record
// that failed, not everything held back so far, and the held lines are written once the
// file can be opened again.
TEST(LoggingTest, AFailedWriteReportsItsOwnRecord) {
  TempDir dir;
  Captured c;
  auto logger = make_file_logger(dir / "logs", capture(c));
  ASSERT_TRUE(logger) << logger.error();
  (*logger)(base::log::Level::Info, kTarget, std::string(400'000, 'a'));
  std::filesystem::remove_all(dir / "logs");  // the next start afresh cannot reopen
  for (int i = 0; i < 20; ++i) {
    (*logger)(base::log::Level::Info, kTarget,
              fmt::format("record {} {}", i, std::string(200'000, 'b')));
  }
  // Twenty records times two files gives forty reports.
  ASSERT_EQ(c.err.size(), 40u);  // each record, for each of the two files
  for (std::size_t i = 0; i < c.err.size(); ++i) {
    EXPECT_LT(c.err[i].size(), 1000u) << i;
    // Report i belongs to record i / 2; for example, report 5 is the second file's report on
    // record 2. The size bound shows a report does not carry the 200,000-byte text.
    EXPECT_NE(c.err[i].find(fmt::format("record {} ", i / 2)), std::string::npos) << i;
    EXPECT_NE(c.err[i].find("No such file or directory (os error 2)"), std::string::npos) << i;
  }
  std::filesystem::create_directories(dir / "logs");
  (*logger)(base::log::Level::Info, kTarget, "back");
  // Once the folder exists again, the held-back records reach the file ahead of `back`.
  EXPECT_NE(read_file(dir / "logs" / "kestrune.log").find("record 19 "), std::string::npos);
}

// A write the file system cuts short part-way through a record (here the file-size limit
// of a child process; a full disk alike) is reported, and the next write goes on from the
// first byte not written: the record is neither doubled nor lost.
TEST(LoggingTest, AWriteCutShortGoesOnWhereItStopped) {
  TempDir dir;
  // The file-size limit and the signal setting apply to the whole process, so they are changed
  // only in a child.
  const std::string out =
      kestrune::testing::run_in_child([&] {
        Captured c;
        auto logger = make_file_logger(dir.path(), capture(c));
        if (!logger) return logger.error();
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t was = limit.rlim_cur;
        // 100 bytes is less than the 200-byte record's line, so its write stops part-way.
        limit.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        (*logger)(base::log::Level::Info, kTarget, std::string(200, 'a'));
        // With the limit restored, the next call must first write the rest of the cut-short
        // record.
        limit.rlim_cur = was;
        setrlimit(RLIMIT_FSIZE, &limit);
        (*logger)(base::log::Level::Info, kTarget, "next");
        return fmt::format("{}|{}", c.err.size(), c.err.empty() ? "" : c.err[0]);
      }).text;
  EXPECT_NE(out.find("File too large (os error 27)"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("2|")) << out;  // one report for each of the two files
  const std::string file = read_file(dir / "kestrune.log");
  // The file holds exactly both lines, so no byte was written twice and none was skipped.
  EXPECT_EQ(file.size(), line_length(200) + line_length(4)) << file;
  // The first and last place the run of 'a's is found coincide, so it appears once.
  EXPECT_EQ(file.find(std::string(200, 'a')), file.rfind(std::string(200, 'a'))) << file;
  EXPECT_TRUE(file.ends_with("] next\n")) << file;
}

TEST(LoggingTest, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  Captured c;
  auto logger = make_file_logger(dir.path(), capture(c));
  ASSERT_TRUE(logger);
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i)
        (*logger)(base::log::Level::Info, kTarget, std::string(100, 'a' + t));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream file(read_file(dir / "kestrune.log"));
  int lines = 0;
  for (std::string line; std::getline(file, line); ++lines) {
    // The first `] ` follows the level tag, since the target contains none, so what follows it is
    // the message.
    const std::string message = line.substr(line.find("] ") + 2);
    EXPECT_EQ(message, std::string(100, message[0]));
  }
  EXPECT_EQ(lines, kThreads * kRecords);
  // Standard output receives two lines per record.
  EXPECT_EQ(c.out.size(), 2u * kThreads * kRecords);
}

}  // namespace
}  // namespace kestrune::commands
