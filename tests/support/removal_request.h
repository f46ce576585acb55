// The removal request the application writes for kestrune-helper, built for tests: the
// record, each path's identity (the directory it names now, as a scan would have measured
// it) and the digest the application passes with the prompt.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "helper/protocol.h"
#include "helper/request_digest.h"

namespace kestrune::testing {

// The directory `path` names now, following links as a scan's measurement does; a path
// that names nothing gets an identity no file has.
inline engine::FileIdentity identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return engine::FileIdentity{~std::uint64_t{0}, ~std::uint64_t{0}};
  return engine::FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino)};
}

// The bytes of the request to remove `paths`, keeping `preserve`.
inline std::string removal_request(const std::vector<std::string>& paths,
                                   const std::vector<std::string>& preserve = {}) {
  std::vector<engine::FileIdentity> identities;
  for (const std::string& path : paths) identities.push_back(identity_of(path));
  return protocol::encode_removal_request(protocol::ElevatedCleanRequest{paths, preserve},
                                          identities)
      .value();
}

}  // namespace kestrune::testing
