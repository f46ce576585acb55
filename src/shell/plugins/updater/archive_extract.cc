/*
 * Unpacks a gzip-compressed tar held in memory into a destination folder, dropping the first path
 * component of each entry so the contents of the archive's top folder land directly in it. Each
 * entry path is checked before writing: absolute paths and ".." are refused, hard links are
 * rebased below the root, and symlink targets must resolve lexically inside it. libarchive's
 * secure options guard the writes, and check_links finally follows every extracted link on disk.
 * The first failure stops extraction and is returned as text.
 */
#include "shell/plugins/updater/archive_extract.h"

#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "engine/fs/path_eq.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The components of an entry's path, "." and empty ones dropped; a failure for an
// absolute path or a ".." component.
std::expected<std::vector<std::string>, std::string> entry_components(std::string_view path) {
  if (path.starts_with('/')) {
    return std::unexpected(fmt::format("the archive entry `{}` has an absolute path", path));
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= lets a path ending in '/' yield a last empty part, which is dropped: "a//./b/" gives
  // [a, b].
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Refused anywhere in the path, even where it would stay inside, as in "a/b/../c".
    if (part == "..") {
      return std::unexpected(fmt::format("the archive entry `{}` has a `..` component", path));
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The entry's place below `root` without its first component; none for the top folder.
std::expected<std::optional<stdfs::path>, std::string> stripped_path(std::string_view path,
                                                                     const stdfs::path& root) {
  auto parts = entry_components(path);
  if (!parts) return std::unexpected(parts.error());
  // "bundle" or "bundle/" has one component and maps to nothing; "bundle/bin/app" maps to
  // root/bin/app.
  if (parts->size() < 2) return std::optional<stdfs::path>{};
  stdfs::path out = root;
  for (std::size_t i = 1; i < parts->size(); ++i) out /= (*parts)[i];
  return std::optional<stdfs::path>{out};
}

// Whether a link at `link` with target `target` stays below `root`, resolving the target's
// "." and ".." components against the link's folder without touching the disk.
bool link_target_inside(const stdfs::path& link, std::string_view target, const stdfs::path& root) {
  // Empty and absolute targets are never accepted. A link at root/bin/lib to "../lib/x.so"
  // resolves to root/lib/x.so and passes; "../../etc" resolves above root and fails.
  if (target.empty() || target.starts_with('/')) return false;
  stdfs::path resolved = (link.parent_path() / stdfs::path(target)).lexically_normal();
  return fs::path_inside(resolved, root);
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer,
                                           std::string_view name) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    // Warnings let the copy go on; only failed or fatal statuses stop it.
    if (status < ARCHIVE_WARN) {
      return std::unexpected(
          fmt::format("failed to read the archive entry `{}`: {}", name, archive_error(reader)));
    }
    // Each block is written at the offset it was read from.
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(fmt::format("failed to unpack `{}`: {}", name, archive_error(writer)));
    }
  }
}

// After extraction: every link, followed through the links it meets on disk, still ends
// below `root` (a link may be harmless on its own and escape through another one).
std::expected<void, std::string> check_links(const stdfs::path& root) {
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are checked but not descended into, since the iterator does not follow directory links
    // by default.
    if (!it->is_symlink(ec)) continue;
    // weakly_canonical follows every link on the way, including links this one points through.
    stdfs::path resolved = stdfs::weakly_canonical(it->path(), ec);
    if (ec || !fs::path_inside(resolved, root)) {
      return std::unexpected(fmt::format("the archive link `{}` points outside the bundle",
                                         it->path().lexically_relative(root).string()));
    }
  }
  // An error from the iterator ends the loop above and fails the check here.
  if (ec)
    return std::unexpected(fmt::format("failed to check the unpacked links: {}", ec.message()));
  return {};
}

}  // namespace

std::expected<void, std::string> extract_archive(std::span<const std::uint8_t> data,
                                                 const stdfs::path& destination) {
  std::error_code ec;
  // Resolved once, so that the secure-symlink check of the writer never meets a link in
  // the destination's own path.
  stdfs::path root = stdfs::canonical(destination, ec);
  if (ec)
    return std::unexpected(fmt::format("failed to open the extraction folder: {}", ec.message()));

  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  // Both are released by their deleters on every return below.
  if (!reader || !writer) return std::unexpected("failed to set up the archive reader");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Restores timestamps; the secure options make the writer refuse ".." paths and writing through
  // symlinks.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return std::unexpected(
        fmt::format("failed to read the archive: {}", archive_error(reader.get())));
  }

  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return std::unexpected(
          fmt::format("failed to read the archive: {}", archive_error(reader.get())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    // Falls back to the UTF-8 form when no native pathname is available.
    if (raw_name == nullptr) raw_name = archive_entry_pathname_utf8(entry);
    if (raw_name == nullptr) return std::unexpected("an archive entry has no readable path");
    std::string name = raw_name;

    auto target = stripped_path(name, root);
    if (!target) return std::unexpected(target.error());
    if (!*target) continue;  // the top-level folder itself

    // A hard link names another entry, so its target is stripped and rebased like the entry's own
    // path; one naming the top folder is refused.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto linked = stripped_path(hardlink, root);
      if (!linked) return std::unexpected(linked.error());
      if (!*linked) {
        return std::unexpected(
            fmt::format("the archive link `{}` points outside the bundle", name));
      }
      archive_entry_set_hardlink(entry, (*linked)->c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* link_target = archive_entry_symlink(entry);
      // Checked against the entry's new place under root, since that is where the link will sit.
      if (link_target == nullptr || !link_target_inside(**target, link_target, root)) {
        return std::unexpected(
            fmt::format("the archive link `{}` points outside the bundle", name));
      }
    }
    archive_entry_set_pathname(entry, (*target)->c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected(
          fmt::format("failed to unpack `{}`: {}", name, archive_error(writer.get())));
    }
    // Entries with no data, such as folders and links, skip the copy.
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get(), name); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected(
          fmt::format("failed to unpack `{}`: {}", name, archive_error(writer.get())));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return std::unexpected(
        fmt::format("failed to unpack the archive: {}", archive_error(writer.get())));
  }
  // Runs only after every entry is written, so chains of links across entries are checked as a
  // whole.
  return check_links(root);
}

}  // namespace kestrune::updater
