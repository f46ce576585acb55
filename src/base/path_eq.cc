/*
 * Splits a path's native string into components and compares those lists, so equality and
 * containment ignore repeated and trailing slashes without touching the file system.
 */
#include "base/path_eq.h"

#include <algorithm>

namespace kestrune::base {

std::vector<std::string_view> path_components(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    parts.push_back("/");
    i = 1;
  }
  while (i < s.size()) {
    const std::size_t end = std::min(s.find('/', i), s.size());
    const std::string_view name = s.substr(i, end - i);
    // For "./a/./b" the parts are ".", "a", "b"; for "/a//b/" they are "/", "a", "b".
    if (!name.empty() && (name != "." || parts.empty())) parts.push_back(name);
    i = end + 1;
  }
  return parts;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto p = path_components(path);
  const auto r = path_components(root);
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace kestrune::base
