// What kestrune-helper does with one decoded request.
#pragma once

#include <string_view>

#include "engine/types.h"
#include "helper/protocol.h"

namespace kestrune::helper {

// Validates every path (absolute, no "..", not a forbidden root), removes the accepted
// ones with the cleaner and appends the rejections after the cleaner's failures.
CleanResult handle_clean_request(const protocol::ElevatedCleanRequest& request);

// Runs the named managed-cache strategy on the option ids; an unknown name or a strategy
// failure becomes the one failed entry "managed://{name}".
CleanResult handle_managed_request(const protocol::ManagedCleanRequest& request);

// The answer to the raw request bytes: decoded as the helper reads them, then handled.
// Undecodable bytes give the one failed entry ("stdin", "Failed to parse request").
CleanResult handle_request_bytes(std::string_view bytes);

}  // namespace kestrune::helper
