// The application's logger: every record of level Info or above goes to standard
// output, "Kestrune.log", "kestrune.log" and standard output again, in that order. A log
// file stays within 500,000 bytes: a file that would pass it with the next line is
// started afresh (a single longer line is written whole into an empty file).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/clock.h"

namespace kestrune::commands {

inline constexpr std::uint64_t kLogFileLimit = 500'000;

// Where a standard-stream line goes: true when written whole.
using StreamWriter = std::function<bool(std::string_view line)>;

struct LoggerOptions {
  platform::WallClock clock = &platform::utc_now;
  StreamWriter standard_output;  // empty: the process's standard output
  StreamWriter standard_error;   // empty: the process's standard error (write failures)
};

// "[2026-12-16][02:09:29][kestrune::strategies::docker][INFO] message\n" (UTC).
std::string format_log_line(platform::WallTime time, base::log::Level level,
                            std::string_view target, std::string_view message);

// Prepares the outputs: creates the log directory (and its parents) when it cannot be
// queried, opens both files for appending and starts afresh a file already at the
// limit. Fails with a text when the directory cannot be made or a file cannot be opened.
std::expected<base::log::Logger, std::string> make_file_logger(const std::filesystem::path& log_dir,
                                                               LoggerOptions options = {});

// make_file_logger, then installs the logger through log::set_logger.
std::expected<void, std::string> install_file_logger(const std::filesystem::path& log_dir);

}  // namespace kestrune::commands
