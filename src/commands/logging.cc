/*
 * Builds the application's logger from outputs that each receive every formatted record in turn. A
 * file output counts its file's bytes, starting from the size found on opening, and deletes and
 * recreates the file before a write would carry it past kLogFileLimit. Bytes that a failed write
 * left unwritten stay buffered and go out ahead of the next record. Write failures are reported as
 * lines through the standard-error writer and are never thrown.
 */
#include "commands/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::commands {
namespace fsys = std::filesystem;
namespace {

// One log output; each serialises its own writes.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(const std::string& line) = 0;
};

class StreamOutput final : public Output {
 public:
  StreamOutput(StreamWriter writer, std::shared_ptr<std::mutex> stream_mutex, StreamWriter report)
      : writer_(std::move(writer)), mutex_(std::move(stream_mutex)), report_(std::move(report)) {}

  // The failure report is made after the lock is released, so the stream's mutex covers only the
  // write itself.
  void write(const std::string& line) override {
    bool ok;
    {
      std::lock_guard lock(*mutex_);
      ok = writer_(line);
    }
    if (!ok) report_(fmt::format("failed to write log record to standard output: {}", line));
  }

 private:
  StreamWriter writer_;
  std::shared_ptr<std::mutex> mutex_;
  StreamWriter report_;
};

class FileOutput final : public Output {
 public:
  FileOutput(fsys::path path, StreamWriter report)
      : path_(std::move(path)), report_(std::move(report)) {}

  // Open for appending, and start afresh a file that has reached the size limit.
  std::expected<void, std::string> open() {
    if (auto opened = open_append(); !opened) return opened;
    // A file already at the limit when opened is started afresh at once; a smaller one is appended
    // to.
    if (count_ >= kLogFileLimit) {
      if (auto fresh = start_afresh(); !fresh) return fresh;
    }
    return {};
  }

  void write(const std::string& line) override {
    std::lock_guard lock(mutex_);
    // The line joins whatever an earlier failed write left unwritten, so held-back bytes go out
    // first and in order. On any early return below they stay buffered for the next record.
    buffer_ += line;
    if (!fd_) {
      if (auto opened = open_append(); !opened) return report(line, opened.error());
    }
    // An empty file is never restarted, so an overlong line goes whole into it. Example: count_
    // 499,990 plus a 20-byte line gives 500,010, which is past 500,000, so the file is recreated
    // and count_ ends at 20.
    if (count_ != 0 && count_ + buffer_.size() > kLogFileLimit) {
      if (auto fresh = start_afresh(); !fresh) return report(line, fresh.error());
    }
    std::size_t written = 0;
    // Only the bytes actually written are counted and removed from the buffer; after a partial
    // write the rest is tried again with the next record.
    const int error = platform::write_all(fd_.get(), buffer_, &written);
    count_ += written;
    buffer_.erase(0, written);
    if (error != 0) {
      report(line, fmt::format("{} (writing {})", platform::os_error_text(error), path_.string()));
    }
  }

 private:
  std::expected<void, std::string> open_append() {
    // With O_APPEND each write lands at the file's end. The size from fstat seeds count_, so bytes
    // written before this run count toward the limit.
    platform::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
      return std::unexpected(fmt::format("cannot open log file {}: {}", path_.string(),
                                         platform::last_os_error_text()));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
      return std::unexpected(fmt::format("cannot open log file {}: {}", path_.string(),
                                         platform::last_os_error_text()));
    }
    fd_ = std::move(fd);
    count_ = static_cast<std::uint64_t>(info.st_size);
    return {};
  }

  std::expected<void, std::string> start_afresh() {
    // The open descriptor is dropped before the name is deleted, and a name already gone (ENOENT)
    // is not an error. If deletion fails, fd_ stays empty, so the next write tries to open the
    // file again.
    fd_.reset();
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("cannot delete log file {}: {}", path_.string(),
                                         platform::last_os_error_text()));
    }
    if (auto opened = open_append(); !opened) return opened;
    count_ = 0;
    return {};
  }

  // Names the record that failed (its start, for a long one), never the lines held back.
  void report(std::string_view line, const std::string& error) {
    // Example: a 250-byte record appears as its first 200 bytes, quoted and escaped by {:?},
    // followed by "... (250 bytes)"; trailing newlines are stripped first.
    constexpr std::size_t kShown = 200;
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string shown(line.substr(0, kShown));
    if (line.size() > kShown) shown += fmt::format("... ({} bytes)", line.size());
    report_(fmt::format("failed to write log record {:?}: {}", shown, error));
  }

  fsys::path path_;
  StreamWriter report_;
  std::mutex mutex_;
  platform::UniqueFd fd_;
  std::uint64_t count_ = 0;
  std::string buffer_;
};

bool passes_level(base::log::Level level) {
  return level == base::log::Level::Error || level == base::log::Level::Warn ||
         level == base::log::Level::Info;
}

std::expected<void, std::string> prepare_directory(const fsys::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return {};
  std::error_code error;
  fsys::create_directories(dir, error);
  if (error) {
    return std::unexpected(fmt::format("cannot create log directory {}: {}", dir.string(),
                                       platform::os_error_text(error.value())));
  }
  return {};
}

}  // namespace

std::string format_log_line(platform::WallTime time, base::log::Level level,
                            std::string_view target, std::string_view message) {
  return fmt::format("{}[{}][{}] {}\n", platform::log_stamp_utc(time), target,
                     base::log::level_name(level), message);
}

std::expected<base::log::Logger, std::string> make_file_logger(const fsys::path& log_dir,
                                                               LoggerOptions options) {
  if (!options.standard_output) {
    // A record already ends with a newline, so it is written unchanged; the error writer adds one
    // because report texts carry none.
    options.standard_output = [](std::string_view line) {
      return platform::write_all(STDOUT_FILENO, line) == 0;
    };
  }
  if (!options.standard_error) {
    options.standard_error = [](std::string_view line) {
      return platform::write_all(STDERR_FILENO, fmt::format("{}\n", line)) == 0;
    };
  }
  if (auto prepared = prepare_directory(log_dir); !prepared) {
    return std::unexpected(prepared.error());
  }
  auto stdout_mutex = std::make_shared<std::mutex>();
  std::vector<std::shared_ptr<Output>> outputs;
  outputs.push_back(std::make_shared<StreamOutput>(options.standard_output, stdout_mutex,
                                                   options.standard_error));
  for (const char* name : {"Kestrune.log", "kestrune.log"}) {
    auto file = std::make_shared<FileOutput>(log_dir / name, options.standard_error);
    if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
    outputs.push_back(std::move(file));
  }
  // The same StreamOutput object is pushed again, so standard output gets each record twice, both
  // times through one mutex.
  outputs.push_back(outputs.front());

  return [outputs = std::move(outputs), clock = std::move(options.clock)](
             base::log::Level level, std::string_view target, std::string_view message) {
    if (!passes_level(level)) return;
    // Each record is formatted once, with one clock reading, and handed to the outputs in list
    // order. Each output locks only itself, so records from different threads may reach different
    // outputs in different orders.
    const std::string line = format_log_line(clock(), level, target, message);
    for (const auto& output : outputs) output->write(line);
  };
}

std::expected<void, std::string> install_file_logger(const fsys::path& log_dir) {
  auto logger = make_file_logger(log_dir);
  if (!logger) return std::unexpected(logger.error());
  base::log::set_logger(std::move(*logger));
  return {};
}

}  // namespace kestrune::commands
