// The page assets compiled into the program (generated at build time from the page's
// build output by kestrune-embed-assets).
#pragma once

#include <span>

#include "shell/assets.h"

namespace kestrune::app {

std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace kestrune::app
