// What kestrune-helper does with one decoded request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/types.h"
#include "helper/protocol.h"

namespace kestrune::helper {

// How the names of a path are compared with the forbidden roots: exactly, or with ASCII
// letters in either case (a volume that ignores case, the default on macOS, takes "/USR"
// and "/users" for "/usr" and "/Users").
enum class RootCase { Exact, IgnoreAsciiCase };

#if defined(__APPLE__)
inline constexpr RootCase kPlatformRootCase = RootCase::IgnoreAsciiCase;
#else
inline constexpr RootCase kPlatformRootCase = RootCase::Exact;
#endif

// True when `path` names one of the system's own top-level folders (compared component by
// component, so "/usr/" and "//usr" are "/usr" too); such a path is never removed.
bool is_forbidden_root(const std::filesystem::path& path, RootCase mode = kPlatformRootCase);

// Validates every path (no NUL byte, absolute, no "..", not a forbidden root), removes
// the accepted ones with the cleaner and appends the rejections after the cleaner's
// failures. `identities` holds, for each path in order, the directory the scan measured
// there: only that directory is removed or emptied (the cleaner's identity check). The
// answer comes as its encoded entries. The request is taken whole, so its paths can be
// let go as they are handed to the cleaner.
protocol::CleanResultWriter handle_clean_request(
    protocol::ElevatedCleanRequest request, const std::vector<engine::FileIdentity>& identities);

// Runs the named managed-cache strategy on the option ids; an unknown name or a strategy
// failure becomes the one failed entry "managed://{name}".
engine::CleanResult handle_managed_request(const protocol::ManagedCleanRequest& request);

// The answer to the raw request bytes: decoded as the helper reads them, then handled.
// Undecodable bytes give the one failed entry ("stdin", "Failed to parse request"), and so
// does a removal request without one identity for each of its paths after the record. The
// bytes are released once decoded.
protocol::CleanResultWriter answer_request(std::string bytes);

}  // namespace kestrune::helper
