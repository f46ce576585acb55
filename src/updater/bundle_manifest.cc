/*
 * Reads and checks the manifest at the top of a bundle folder, working from folder handles.
 * read_manifest_text opens the file relative to an open folder without following a link and caps
 * its size. read_bundle_manifest turns that text into a version and a file list, giving one
 * message for any read or shape failure. check_installed_bundle and check_new_bundle open a folder
 * by path and build their refusals on it; the second also confirms that every listed file is
 * present below the unpacked update.
 */
#include "updater/bundle_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "updater/dir_handles.h"

namespace kestrune::updater {
namespace {

// The 1 MiB cap is used both for the size check after fstat and as the limit given to read_all.
constexpr off_t kMaxManifestBytes = 1 << 20;

// The manifest's text; errno on failure, EINVAL for a file that is not regular or too big.
std::expected<std::string, int> read_manifest_text(int bundle_fd) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that fstat can refuse it;
  // O_NOFOLLOW makes a link at the manifest's name fail here instead of being read.
  Fd file(::openat(bundle_fd, std::string(kBundleManifest).c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxManifestBytes) return std::unexpected(EINVAL);
  auto text = platform::read_all(file.get(), static_cast<std::size_t>(kMaxManifestBytes));
  // The same cap bounds the read, so a file that grew past it after fstat yields EFBIG and is
  // reported like an oversized one.
  if (!text && text.error() == EFBIG) return std::unexpected(EINVAL);  // grown since looked at
  return text;
}

}  // namespace

std::expected<BundleManifest, std::string> read_bundle_manifest(int bundle_fd) {
  auto text = read_manifest_text(bundle_fd);
  if (!text) {
    return std::unexpected(text.error() == ENOENT
                               ? fmt::format("it holds no {}", kBundleManifest)
                               : fmt::format("its {} cannot be read: {}", kBundleManifest,
                                             platform::os_error_text(text.error())));
  }
  // Parsing without exceptions: malformed text gives a discarded value, checked next, instead of a
  // throw. Fields other than version and files are ignored.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  auto bad = [] { return std::unexpected(fmt::format("its {} is not valid", kBundleManifest)); };
  if (json.is_discarded() || !json.is_object()) return bad();
  auto version = json.find("version");
  auto files = json.find("files");
  if (version == json.end() || !version->is_string() || files == json.end() || !files->is_array()) {
    return bad();
  }
  auto parsed = parse_semver(version->get<std::string>());
  if (!parsed) return bad();
  BundleManifest manifest{*parsed, {}};
  // Every entry must be a string; duplicates and an empty list are accepted as they are.
  for (const auto& file : *files) {
    if (!file.is_string()) return bad();
    manifest.files.push_back(file.get<std::string>());
  }
  return manifest;
}

std::expected<void, std::string> check_installed_bundle(const std::filesystem::path& bundle) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(
        fmt::format("{} is not an installed Kestrune bundle ({}), so an update cannot replace it; "
                    "install Kestrune with `cmake --install` to update it in place",
                    bundle.string(), why));
  };
  // open_dir refuses a link as the bundle's last component, so a bundle reached through one is
  // refused too.
  auto dir = open_dir(bundle.string());
  if (!dir) return refuse(platform::os_error_text(dir.error()));
  auto manifest = read_bundle_manifest(dir->get());
  if (!manifest) return refuse(manifest.error());
  return {};
}

std::expected<void, std::string> check_new_bundle(const std::filesystem::path& dir,
                                                  const SemVer& version) {
  auto root = open_dir(dir.string());
  if (!root) {
    return std::unexpected(fmt::format("failed to open the unpacked update: {}",
                                       platform::os_error_text(root.error())));
  }
  auto manifest = read_bundle_manifest(root->get());
  if (!manifest) {
    return std::unexpected(
        fmt::format("the update is not a Kestrune bundle: {}", manifest.error()));
  }
  if (!(manifest->version == version)) {
    return std::unexpected(fmt::format("the update's bundle is version {}, not the offered {}",
                                       manifest->version.to_string(), version.to_string()));
  }
  // Checks existence only. The name is split so that no `..` or absolute path leaves the root, and
  // its parents are opened without following links. The last component is looked at with
  // AT_SYMLINK_NOFOLLOW, so a link there counts as present whatever it points to.
  auto lookup = [&](const std::string& name) -> std::expected<struct stat, std::string> {
    auto parts = relative_components(name);
    if (!parts || parts->empty()) {
      return std::unexpected(fmt::format("the update's {} names `{}`", kBundleManifest, name));
    }
    std::vector<std::string> parent(parts->begin(), parts->end() - 1);
    auto folder = open_below(root->get(), parent, false);
    struct stat st {};
    if (!folder || ::fstatat(folder->get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(
          fmt::format("the update's bundle lacks `{}`, which its {} names", name, kBundleManifest));
    }
    return st;
  };
  for (const std::string& name : manifest->files) {
    if (auto found = lookup(name); !found) return std::unexpected(found.error());
  }
  // The program is checked even when the manifest leaves it out, and it must be a regular file
  // with the owner's execute bit.
  auto program = lookup("bin/kestrune");
  if (!program || !S_ISREG(program->st_mode) || (program->st_mode & S_IXUSR) == 0) {
    return std::unexpected("the update's bin/kestrune is not an executable file");
  }
  return {};
}

}  // namespace kestrune::updater
