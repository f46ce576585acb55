// What kestrune-helper does with one decoded request.
#pragma once

#include <filesystem>
#include <string>

#include "engine/types.h"
#include "helper/protocol.h"

namespace kestrune::helper {

// True when `path` names one of the system's own top-level folders (compared component by
// component, so "/usr/" and "//usr" are "/usr" too); such a path is never removed.
bool is_forbidden_root(const std::filesystem::path& path);

// Validates every path (no NUL byte, absolute, no "..", not a forbidden root), removes
// the accepted ones with the cleaner and appends the rejections after the cleaner's
// failures. The answer comes as its encoded entries. The request is taken whole, so its
// paths can be let go as they are handed to the cleaner.
protocol::CleanResultWriter handle_clean_request(protocol::ElevatedCleanRequest request);

// Runs the named managed-cache strategy on the option ids; an unknown name or a strategy
// failure becomes the one failed entry "managed://{name}".
CleanResult handle_managed_request(const protocol::ManagedCleanRequest& request);

// The answer to the raw request bytes: decoded as the helper reads them, then handled.
// Undecodable bytes give the one failed entry ("stdin", "Failed to parse request"). The
// bytes are released once decoded.
protocol::CleanResultWriter answer_request(std::string bytes);

}  // namespace kestrune::helper
