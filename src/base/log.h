// A minimal logging facade. The engine writes records through it; the application
// installs a logger, the privileged helper installs none, so its records are dropped.
#pragma once

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace kestrune::base::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

using Logger = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the process-wide logger (replacing any earlier one); an empty function removes it.
void set_logger(Logger logger);

// Sends one record to the installed logger, if any.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestrune::base::log
