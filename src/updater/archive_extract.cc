/*
 * Unpacks a gzip-compressed tar held in memory into an existing folder, dropping each entry's
 * first path component and writing everything through descriptors opened relative to the
 * destination's handle. extract_archive opens the destination and the reader, then hands each
 * header to one Extraction object. Extraction checks the entry's path and type, writes the folder,
 * regular file, symbolic link or hard link, and records what it wrote. Its state carries over from
 * entry to entry: the top-level name seen first, the running byte total, and the sets of folders,
 * files and links. After the last header, check_links resolves every link on disk, flush_folders
 * syncs the folders, and tree() reports the record.
 */
#include "updater/archive_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include "base/path_eq.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "updater/dir_handles.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using Result = std::expected<void, std::string>;

// Lets the unique_ptr in extract_archive free the libarchive reader on every return path, failures
// included.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive can return a null error string when it has set no message, so fixed text stands in
// for it.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Turns an errno-style code into a failure message that names the archive entry.
std::unexpected<std::string> unpack_failure(std::string_view name, int error) {
  return std::unexpected(
      fmt::format("failed to unpack `{}`: {}", name, platform::os_error_text(error)));
}

// Only reached for types that the switch in Extraction::entry rejects; each phrase fits the "is
// {}" slot of that message.
std::string_view type_name(mode_t type) {
  switch (type) {
    case AE_IFCHR:
      return "a character device";
    case AE_IFBLK:
      return "a block device";
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "of an unknown type";
  }
}

// Whether a link at `link` (components below the root) with target `target` stays below
// the root, resolving the target's "." and ".." against the link's folder, lexically.
bool link_target_inside(const std::vector<std::string>& link, std::string_view target) {
  // An empty or absolute target fails at once.
  if (target.empty() || target.starts_with('/')) return false;
  // "/r" is an imaginary root used only for lexical comparison; nothing on disk is touched.
  // Example: a link at {"bin","tool"} with target "../lib/x" gives /r/bin/../lib/x, which
  // normalizes to /r/lib/x and is inside; "../../x" gives /x, which is outside.
  stdfs::path root = "/r";
  stdfs::path at = root;
  // Every component except the last is appended, because a relative target resolves against the
  // link's folder, not against the link itself.
  for (std::size_t i = 0; i + 1 < link.size(); ++i) at /= link[i];
  return base::path_inside((at / stdfs::path(target)).lexically_normal(), root);
}

// The SHA-256 of a file's content as it is written, holes included.
class ContentHash {
 public:
  ContentHash() { crypto_hash_sha256_init(&state_); }
  // False when the pieces do not come in order.
  bool add(std::uint64_t offset, const void* data, std::size_t length) {
    // A piece that starts before what has already been hashed overlaps it. A gap is first filled
    // with zeros, so the digest matches the file read back with its holes as zeros. Example: with
    // hashed_ at 100 and a piece at offset 4096, 3996 zero bytes are hashed before the piece.
    if (offset < hashed_ || !zeros_to(offset)) return false;
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), length);
    hashed_ += length;
    return true;
  }
  // Pads a trailing hole up to `size`, so a file that ends in a hole hashes like its content on
  // disk; returns 64 lowercase hex digits.
  std::string finish(std::uint64_t size) {
    zeros_to(size);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
  }

 private:
  bool zeros_to(std::uint64_t offset) {
    // One shared zero block, so each update call hashes at most 4096 bytes of padding.
    static constexpr unsigned char kZeros[4096] = {};
    while (hashed_ < offset) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(offset - hashed_, sizeof kZeros));
      crypto_hash_sha256_update(&state_, kZeros, n);
      hashed_ += n;
    }
    return true;
  }

  // Running libsodium SHA-256 state for the whole file.
  crypto_hash_sha256_state state_{};
  // Bytes fed to the hash so far, which is also the next offset a piece may start at.
  std::uint64_t hashed_ = 0;
};

// Rebuilds an entry's destination-relative path with "/" between its components.
std::string joined(const std::vector<std::string>& parts) {
  return fmt::format("{}", fmt::join(parts, "/"));
}

// The folder's descriptor is borrowed: extract_archive owns it through root_fd, which outlives
// this object.
class Extraction {
 public:
  Extraction(int root, std::uint64_t max_unpacked) : root_(root), max_unpacked_(max_unpacked) {}

  // Example: "app/bin/tool" gives the components {"app","bin","tool"}, which must share their
  // first name with every earlier entry, and leaves {"bin","tool"} to write below the root.
  Result entry(archive* reader, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return std::unexpected("an archive entry has no readable path");
    const std::string name = raw_name;
    auto parts = relative_components(name);
    if (!parts) return std::unexpected(fmt::format("the archive entry {}", parts.error()));
    if (parts->empty()) return {};  // "./"
    // The first entry with a non-empty path fixes the top-level name for the rest of the archive.
    if (!top_) top_ = parts->front();
    if (parts->front() != *top_) {
      return std::unexpected(fmt::format(
          "the archive entry `{}` lies outside the archive's single top-level folder", name));
    }
    const mode_t type = archive_entry_filetype(entry);
    // A single component is the top-level name itself; only a folder may stand there, so a file or
    // link beside the bundle folder is refused.
    if (parts->size() == 1) {
      if (type == AE_IFDIR) return {};  // the top-level folder itself
      return std::unexpected(fmt::format(
          "the archive entry `{}` lies outside the archive's single top-level folder", name));
    }
    std::vector<std::string> below(parts->begin() + 1, parts->end());
    // Handled before the type switch, so an entry that carries a hard-link name is never written
    // as a regular file, whatever type it reports.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      return hard_link(name, below, hardlink);
    }
    switch (type) {
      case AE_IFDIR: {
        auto dir = open_below(root_, below, true);
        if (!dir) return unpack_failure(name, dir.error());
        // Recorded so that flush_folders syncs it and tree() reports it.
        folders_.insert(below);
        return {};
      }
      case AE_IFREG:
        return regular_file(reader, entry, name, below);
      case AE_IFLNK:
        return symbolic_link(entry, name, below);
      default:
        return std::unexpected(fmt::format(
            "the archive entry `{}` is {}, which an update may not hold", name, type_name(type)));
    }
  }

  // Flushes every folder written, the deepest first, and the root.
  Result flush_folders() {
    // The set orders component vectors lexicographically, which puts {"a"} before {"a","b"};
    // iterating in reverse therefore reaches every child before its parent.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      auto dir = open_below(root_, *it, false);
      if (!dir) return unpack_failure(fmt::format("{}", fmt::join(*it, "/")), dir.error());
      if (::fsync(dir->get()) != 0)
        return unpack_failure(fmt::format("{}", fmt::join(*it, "/")), errno);
    }
    // The root is synced last, after every folder inside it.
    if (::fsync(root_) != 0) return unpack_failure(".", errno);
    return {};
  }

  // What was written, folders first (a set in order: parents before children).
  UnpackedTree tree() const {
    // Folders are reported with a fixed 0755 and size 0, whatever mode the archive gave them.
    UnpackedTree tree;
    for (const auto& folder : folders_) {
      tree.entries.push_back(
          UnpackedEntry{UnpackedEntry::Kind::Folder, joined(folder), 0755, 0, {}, {}});
    }
    // files_ is ordered by path, and a hard link's second name appears here as a file entry of its
    // own.
    for (const auto& [below, file] : files_) tree.entries.push_back(file);
    tree.entries.insert(tree.entries.end(), links_.begin(), links_.end());
    return tree;
  }

 private:
  // The folder holding `below`'s last component, made when missing.
  std::expected<Fd, int> parent_of(const std::vector<std::string>& below) {
    // `below` always holds at least one component, so this drops only the last name; an empty
    // parent stands for the root itself.
    std::vector<std::string> parent(below.begin(), below.end() - 1);
    auto dir = open_below(root_, parent, true);
    if (dir) {
      // Records every ancestor prefix; for example {"a","b"} adds {"a"} and {"a","b"}, so folders
      // that the archive never listed are still flushed and reported.
      for (std::size_t n = 1; n <= parent.size(); ++n) {
        folders_.insert(std::vector<std::string>(parent.begin(), parent.begin() + n));
      }
    }
    return dir;
  }

  Result regular_file(archive* reader, archive_entry* entry, const std::string& name,
                      const std::vector<std::string>& below) {
    // A size that is not set counts as zero; any data block would then exceed it and fail below.
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0)
      return std::unexpected(fmt::format("the archive entry `{}` has no size", name));
    const auto size = static_cast<std::uint64_t>(declared);
    // Compares against the limit minus `size` instead of adding, so the check cannot overflow.
    // Example: with a limit of 100 and 70 already counted, a file of 40 fails because 70 > 60.
    if (size > max_unpacked_ || unpacked_ > max_unpacked_ - size) {
      return std::unexpected(
          fmt::format("the update unpacks to more than the limit of {} bytes", max_unpacked_));
    }
    // Counted before anything is written, so the limit applies to declared sizes rather than to
    // bytes that actually arrive.
    unpacked_ += size;
    // The free space is checked against this file's size alone, once per file.
    auto free = free_bytes(root_);
    if (!free) return unpack_failure(name, free.error());
    if (*free < size) {
      return std::unexpected(fmt::format(
          "not enough free space to unpack the update: `{}` needs {} bytes, {} are free", name,
          size, *free));
    }

    auto parent = parent_of(below);
    if (!parent) return unpack_failure(name, parent.error());
    // Only the nine permission bits are kept, so set-id and sticky bits never reach the file;
    // openat then applies the process's creation mask.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    // With O_EXCL and O_NOFOLLOW, an existing name, including a link that an earlier entry planted
    // there, makes the open fail instead of writing through it.
    Fd file(::openat(parent->get(), below.back().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return unpack_failure(name, errno);

    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    std::uint64_t position = 0;  // the descriptor's offset: the end of the last piece
    ContentHash hash;
    while (true) {
      int status = archive_read_data_block(reader, &block, &length, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) {
        return std::unexpected(
            fmt::format("failed to read the archive entry `{}`: {}", name, archive_error(reader)));
      }
      // Rejects a negative offset or a piece that ends past the declared size, so the file can
      // never grow beyond what the limits above counted.
      if (offset < 0 || static_cast<std::uint64_t>(offset) + length > size) {
        return std::unexpected(
            fmt::format("the archive entry `{}` holds more data than its size", name));
      }
      if (!hash.add(static_cast<std::uint64_t>(offset), block, length)) {
        return std::unexpected(
            fmt::format("the archive entry `{}` holds its data out of order", name));
      }
      // The pieces come in order (checked above), so only a hole before this one moves
      // the descriptor.
      if (static_cast<std::uint64_t>(offset) != position &&
          ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return unpack_failure(name, errno);
      }
      if (int error = platform::write_all(
              file.get(), std::string_view(static_cast<const char*>(block), length))) {
        return unpack_failure(name, error);
      }
      // Used above to skip the seek when the next piece starts exactly where this one ended.
      position = static_cast<std::uint64_t>(offset) + length;
    }
    // A file that ends in a hole: the length still has to be right.
    if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) return unpack_failure(name, errno);
    // The access time is left as it is (UTIME_OMIT); only the modification time comes from the
    // archive.
    if (archive_entry_mtime_is_set(entry)) {
      const struct timespec times[2] = {
          {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
          {.tv_sec = archive_entry_mtime(entry), .tv_nsec = archive_entry_mtime_nsec(entry)}};
      ::futimens(file.get(), times);  // the time is a courtesy; its failure does not matter
    }
    // The content reaches the disk before the entry is recorded as written.
    if (::fsync(file.get()) != 0) return unpack_failure(name, errno);
    if (int error = file.close()) return unpack_failure(name, error);
    // Any execute bit makes the mode 0755, and otherwise it is 0644. O_EXCL above means a second
    // entry with the same path fails before it could overwrite this record.
    files_[below] = UnpackedEntry{UnpackedEntry::Kind::File,
                                  joined(below),
                                  (mode & 0111) != 0 ? 0755u : 0644u,
                                  size,
                                  hash.finish(size),
                                  {}};
    return {};
  }

  Result symbolic_link(archive_entry* entry, const std::string& name,
                       const std::vector<std::string>& below) {
    // A null target means the entry carries no link text, which is refused like an escaping
    // target.
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_target_inside(below, target)) {
      return std::unexpected(fmt::format("the archive link `{}` points outside the bundle", name));
    }
    auto parent = parent_of(below);
    if (!parent) return unpack_failure(name, parent.error());
    // symlinkat fails when the name already exists, so an earlier entry is never replaced.
    if (::symlinkat(target, parent->get(), below.back().c_str()) != 0) {
      return unpack_failure(name, errno);
    }
    // The link text is recorded exactly as it was written.
    links_.push_back(UnpackedEntry{UnpackedEntry::Kind::Link, joined(below), 0, 0, {}, target});
    return {};
  }

  // A second name for a regular file the archive wrote before.
  Result hard_link(const std::string& name, const std::vector<std::string>& below,
                   std::string_view target) {
    // A hard link's target is an archive path that still holds the top-level name, for example
    // "app/lib/x".
    auto parts = relative_components(target);
    if (!parts) return std::unexpected(fmt::format("the archive link target {}", parts.error()));
    // The target must lie below the top-level folder and may not be that folder itself. top_ is
    // already set, because entry() set it before calling this.
    if (parts->size() < 2 || parts->front() != *top_) {
      return std::unexpected(fmt::format("the archive link `{}` points outside the bundle", name));
    }
    std::vector<std::string> target_below(parts->begin() + 1, parts->end());
    std::vector<std::string> target_parent(target_below.begin(), target_below.end() - 1);
    auto from = open_below(root_, target_parent, false);
    if (!from) return unpack_failure(name, from.error());
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link in the target's place show up as a link, which the
    // regular-file test then rejects.
    if (::fstatat(from->get(), target_below.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return unpack_failure(name, errno);
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(
          fmt::format("the archive link `{}` does not name a file of the archive", name));
    }
    auto parent = parent_of(below);
    if (!parent) return unpack_failure(name, parent.error());
    // With flags 0, linkat does not follow a symbolic link at the source.
    if (::linkat(from->get(), target_below.back().c_str(), parent->get(), below.back().c_str(),
                 0) != 0) {
      return unpack_failure(name, errno);
    }
    // The second name takes over the target's recorded size, mode and hash, with only its own path
    // changed.
    auto same = files_.find(target_below);
    if (same == files_.end()) {
      return std::unexpected(
          fmt::format("the archive link `{}` does not name a file of the archive", name));
    }
    UnpackedEntry copy = same->second;
    copy.path = joined(below);
    files_[below] = std::move(copy);
    return {};
  }

  // The destination folder's descriptor; every entry is reached relative to it.
  int root_;
  std::uint64_t max_unpacked_;
  // Sum of the declared sizes of the regular files accepted so far, kept within max_unpacked_.
  std::uint64_t unpacked_ = 0;
  // Empty until the first entry with a path; from then on every entry's first component must equal
  // it.
  std::optional<std::string> top_;
  // Paths below the root as component vectors; the set removes duplicates and keeps parents before
  // children.
  std::set<std::vector<std::string>> folders_;
  // Regular files and hard-link names, keyed by components so that hard_link can find its target.
  std::map<std::vector<std::string>, UnpackedEntry> files_;
  // Symbolic links in archive order.
  std::vector<UnpackedEntry> links_;
};

// After extraction: every link, followed through the links it meets on disk, still ends
// below `root` (a link may be harmless on its own and escape through another one).
Result check_links(const stdfs::path& root) {
  std::error_code ec;
  // The error_code overloads never throw; any error ends the loop and is handled after it.
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // The default iterator options do not follow symbolic links to folders, so each link is only
    // inspected here and never descended into.
    if (!it->is_symlink(ec)) continue;
    // weakly_canonical follows every link along the path, including chains through other links,
    // and resolves lexically whatever part does not exist.
    stdfs::path resolved = stdfs::weakly_canonical(it->path(), ec);
    if (ec || !base::path_inside(resolved, root)) {
      return std::unexpected(fmt::format("the archive link `{}` points outside the bundle",
                                         it->path().lexically_relative(root).string()));
    }
  }
  // An iteration error leaves ec set and ends the loop; it is reported as a failure instead of
  // passing the check silently.
  if (ec) {
    return std::unexpected(
        fmt::format("failed to check the unpacked links: {}", platform::os_error_text(ec.value())));
  }
  return {};
}

}  // namespace

std::expected<UnpackedTree, std::string> extract_archive(std::span<const std::uint8_t> data,
                                                         const stdfs::path& destination,
                                                         std::uint64_t max_unpacked_bytes) {
  std::error_code ec;
  // Resolved once, so that the link check below never meets a link in the destination's
  // own path.
  stdfs::path root = stdfs::canonical(destination, ec);
  if (ec) {
    return std::unexpected(fmt::format("failed to open the extraction folder: {}",
                                       platform::os_error_text(ec.value())));
  }
  auto root_fd = open_dir(root.string());
  if (!root_fd) {
    return std::unexpected(fmt::format("failed to open the extraction folder: {}",
                                       platform::os_error_text(root_fd.error())));
  }

  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  if (!reader) return std::unexpected("failed to set up the archive reader");
  // Only the gzip filter and the tar format are registered, so any other compression or format
  // fails at open or at the first header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The reader reads straight from `data`, which therefore stays valid until the reader is freed
  // on return.
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return std::unexpected(
        fmt::format("failed to read the archive: {}", archive_error(reader.get())));
  }

  Extraction extraction(root_fd->get(), max_unpacked_bytes);
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return std::unexpected(
          fmt::format("failed to read the archive: {}", archive_error(reader.get())));
    }
    // For regular files entry() also consumes the entry's data. The next header call skips
    // whatever an entry left unread, and the first failing entry ends the whole extraction.
    if (auto written = extraction.entry(reader.get(), entry); !written) {
      return std::unexpected(written.error());
    }
  }
  // The links are checked only after all entries exist, because one link may escape through
  // another written later; they are checked before anything is synced or reported.
  if (auto links = check_links(root); !links) return std::unexpected(links.error());
  if (auto flushed = extraction.flush_folders(); !flushed) return std::unexpected(flushed.error());
  return extraction.tree();
}

}  // namespace kestrune::updater
