// A temporary folder that tests fill with real files, links and directories.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::testing {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::chmod(root_.c_str(), 0755);  // reachable by the account of run_unprivileged
  }
  ~TempTree() {
    std::error_code ec;
    // Unreadable folders left by a test must not keep the cleanup from working.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  std::filesystem::path dir(std::string_view rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // A file of `size` bytes (parents created).
  std::filesystem::path file(std::string_view rel, std::size_t size = 0) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  std::filesystem::path text(std::string_view rel, std::string_view content) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path link(std::string_view rel, const std::filesystem::path& target) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

// Runs `body` where permission bits are enforced: directly for an ordinary account; when
// the tests run as root, with the effective ids of the account "nobody" (all threads of the
// process switch, and back afterwards). Answers what `body` answered.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  if (::setegid(65534) != 0 || ::seteuid(65534) != 0) return "could not switch to nobody";
  std::string out;
  try {
    out = body();
  } catch (...) {
    out = "body threw";
  }
  if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  return out;
}

}  // namespace kestrune::testing
