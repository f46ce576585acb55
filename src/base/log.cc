/*
 * Keeps one process-wide logger behind a mutex. A writer copies the shared pointer under the lock
 * and calls it outside the lock, so set_logger can swap loggers while a record is being written.
 */
#include "base/log.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kestrune::base::log {
namespace {

std::mutex logger_mutex;
std::shared_ptr<const Logger> installed;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // Reached only for a value outside the enumerators, and such a level is named INFO.
  return "INFO";
}

void set_logger(Logger logger) {
  auto next = logger ? std::make_shared<const Logger>(std::move(logger)) : nullptr;
  std::lock_guard lock(logger_mutex);
  installed = std::move(next);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Logger> logger;
  {
    std::lock_guard lock(logger_mutex);
    logger = installed;
  }
  if (logger) (*logger)(level, target, message);
}

}  // namespace kestrune::base::log
