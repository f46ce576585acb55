/*
 * Tests the choice between CPU and GPU painting, made from an environment lookup and the device
 * folder given.
 */
#include "shell/rendering.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::shell {
namespace {

struct Case {
  const char* what;
  std::map<std::string, std::string> environment;
  bool render_node;
  bool cpu;
};

// Each case builds a device folder with card0 always and renderD128 only when a render node is
// wanted. With no variables, the render node decides. An explicit CPU variable of "0" is kept even
// without a node. The rendering variable "gpu" or "cpu" wins over the devices, and an unknown
// value falls back to them.
TEST(Rendering, PaintsOnTheCpuOnlyWithoutAGraphicsDeviceUnlessTold) {
  const Case cases[] = {
      {"no render node: OpenGL would be the software rasteriser", {}, false, true},
      {"a render node: OpenGL stays", {}, true, false},
      {"WebKit's own switch stands", {{kCpuRenderingVariable, "0"}}, false, false},
      {"asked for the GPU", {{kRenderingVariable, "gpu"}}, false, false},
      {"asked for the CPU", {{kRenderingVariable, "cpu"}}, true, true},
      {"an unknown choice chooses by device", {{kRenderingVariable, "fast"}}, true, false},
  };
  for (const Case& c : cases) {
    testing::TempDir devices;
    std::ofstream(devices.path() / "card0") << "";
    if (c.render_node) std::ofstream(devices.path() / "renderD128") << "";
    const EnvironmentLookup environment = [&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(wants_cpu_rendering(environment, devices.path()), c.cpu) << c.what;
  }
  // A device folder that does not exist counts as having no render node, so painting is on the
  // CPU.
  EXPECT_TRUE(wants_cpu_rendering([](const char*) { return std::nullopt; }, "/nonexistent/dri"))
      << "no DRM folder at all";
}

}  // namespace
}  // namespace kestrune::shell
