// Opening and querying a path of any length. A path shorter than the system's limit goes
// to the system as it is; a longer one is split at separators into pieces below the
// limit, each opened relative to the handle of the piece before it, so that it resolves
// exactly as the whole path would (links in it followed the same way). One handle is held
// at a time besides the one answered; opens short of handles wait and try again.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace kestrune::platform {

// As ::open(path, flags): a descriptor, or -1 with errno set.
int open_any_length(std::string_view path, int flags);

// As ::stat (follow) or ::lstat: 0, or -1 with errno set.
int stat_any_length(std::string_view path, struct stat* st, bool follow);

}  // namespace kestrune::platform
