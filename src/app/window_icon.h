// The default window icon: the bundle's icons/32x32.png, compiled into the program and
// decoded once into RGBA pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "shell/app_context.h"

namespace kestrune::app {

// The bytes of icons/32x32.png as they were when the program was built.
std::span<const std::uint8_t> window_icon_png();

// Decodes a PNG picture into rows of RGBA pixels from the top, four bytes a pixel; a
// picture without alpha gets an opaque one.
std::expected<shell::WindowIcon, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace kestrune::app
