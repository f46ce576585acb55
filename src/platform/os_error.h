// The operating system's failure texts: "{description} (os error {n})".
#pragma once

#include <string>

namespace kestrune::platform {

// e.g. "No such file or directory (os error 2)". The one place errno becomes text.
std::string os_error_text(int error_number);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace kestrune::platform
