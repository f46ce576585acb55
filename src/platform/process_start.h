// What each of the application's programs does first, before anything opens a file.
#pragma once

#include <expected>
#include <string>

namespace kestrune::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later takes the place of a standard stream (a log file opened as descriptor 1
// would receive every line meant for standard output). Then raises the soft limit of
// open descriptors to the hard limit; a limit that cannot be raised stays as it was.
// Fails only when /dev/null cannot be opened.
std::expected<void, std::string> prepare_process();

}  // namespace kestrune::platform
