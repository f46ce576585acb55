// How the web view paints. WebKitGTK paints through OpenGL by default; on a machine without
// a graphics device (a virtual display, a remote session) that OpenGL is Mesa's software
// rasteriser, which costs several processors and is much slower than WebKit painting on
// the CPU itself. The choice is made through the environment the web process inherits.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrune::shell {

// WebKit's own switch: paint with the CPU instead of OpenGL.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Ours: "gpu" keeps OpenGL painting, "cpu" asks for CPU painting; unset chooses by device.
inline constexpr const char* kRenderingVariable = "KESTRUNE_RENDERING";

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Whether the web process should be told to paint on the CPU: never when WebKit's switch is
// set already (the user's choice stands), as KESTRUNE_RENDERING says when it is "cpu" or
// "gpu", and otherwise when `devices` (the DRM folder, /dev/dri) holds no render node.
bool wants_cpu_rendering(const EnvironmentLookup& environment,
                         const std::filesystem::path& devices = "/dev/dri");

// Sets WebKit's switch when wants_cpu_rendering says so. Call before any other thread runs
// and before the first web view exists; answers whether the switch was set.
bool choose_rendering();

}  // namespace kestrune::shell
