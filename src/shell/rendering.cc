/*
 * Decides from the environment and the DRM device folder whether WebKit should paint on the CPU,
 * and sets WebKit's switch in the process environment when it should.
 */
#include "shell/rendering.h"

#include <cstdlib>
#include <system_error>

namespace kestrune::shell {
namespace {

bool has_render_node(const std::filesystem::path& devices) {
  std::error_code error;
  // If the folder cannot be opened (for example, no /dev/dri), the loop ends at once, no render
  // node is found and CPU painting is chosen.
  for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool wants_cpu_rendering(const EnvironmentLookup& environment,
                         const std::filesystem::path& devices) {
  // Only presence counts: any value, even an empty one, leaves the choice alone.
  if (environment(kCpuRenderingVariable)) return false;
  // Any value other than "cpu" or "gpu" falls through to the device check.
  if (const auto chosen = environment(kRenderingVariable)) {
    if (*chosen == "cpu") return true;
    if (*chosen == "gpu") return false;
  }
  return !has_render_node(devices);
}

bool choose_rendering() {
  const EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  if (!wants_cpu_rendering(environment)) return false;
  // An overwrite flag of 0 keeps a value set by another route in the meantime; the answer is true
  // only when setenv succeeds.
  return ::setenv(kCpuRenderingVariable, "1", 0) == 0;
}

}  // namespace kestrune::shell
