/*
 * Runs the privileged install step. It reads an entry list written elsewhere and checks its hash,
 * rebuilds the listed bundle from an unpacked folder into a work folder beside the installed
 * bundle, and then swaps the two. install_bundle opens the bundle's parent one folder at a time
 * from "/", requiring root ownership, checks the installed bundle's manifest, removes earlier work
 * folders, and copies every entry through Staging, which rehashes each file while copying it and
 * gives everything the installed bundle's owner. This file also holds the encoder and parser of
 * the list's text format: lines "d mode path", "f mode size sha256 path" and "l target path", each
 * ending in a line feed. remove_tree_at and remove_marked_leftovers delete work folders without
 * following links or crossing file systems.
 */
#include "updater/bundle_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/exchange.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/temp_file.h"
#include "updater/bundle_manifest.h"
#include "updater/dir_handles.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using Result = std::expected<void, std::string>;

// Opens folders only and refuses a symbolic link at the last component.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper trees than this are not the updater's own.
constexpr int kMaxDepth = 256;
// The new bundle inside the work folder; the previous one there when two renames swap.
constexpr const char* kNewBundle = "bundle";
constexpr const char* kPrevious = "previous";

// An allowlist of characters with no space or line feed, so names cannot break the
// space-separated, line-based entry list; the longest name accepted is 255 bytes.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '@' || c == '+' || c == '-';
  });
}

// A relative path of plain names; a link's text may also hold "." and "..".
bool plain_path(std::string_view path, bool dots_allowed) {
  // Each "/"-separated part must pass on its own, so "a//b" or a trailing "/" produces an empty
  // part and fails. With dots_allowed, "../lib/x" passes.
  if (path.empty() || path.starts_with('/') || path.size() > 4096) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!plain_name(part) && !(dots_allowed && (part == ".." || part == "."))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Splits on every single space, so two spaces in a row yield an empty field. Example: "d 0755 lib"
// gives three fields, and an empty line gives one empty field.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The <= lets a trailing space yield a final empty field, which then breaks the expected field
  // count.
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

template <class T>
bool number(std::string_view text, int base, T& value) {
  // from_chars must consume the whole text, so empty text, trailing junk or a value too large for
  // T all fail.
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Lowercase only, the same form that to_hex produces, so equal digests compare equal as strings.
bool hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string to_hex(const unsigned char* digest, std::size_t length) {
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Every mismatch between the unpacked tree and the verified list is reported with this one
// message.
std::unexpected<std::string> changed(std::string_view path) {
  return std::unexpected(fmt::format("`{}` changed after it was verified", path));
}

// A path that relative_components rejects yields no parent components and an empty last name.
std::pair<std::vector<std::string>, std::string> split_parent(std::string_view path) {
  auto parts = relative_components(path).value_or(std::vector<std::string>{});
  std::string last = parts.empty() ? std::string() : parts.back();
  if (!parts.empty()) parts.pop_back();
  return {std::move(parts), std::move(last)};
}

// Opens the folder `path` (absolute, without "." or ".." components) one component at a
// time from "/", following no link. With `root_only`, every folder on the way must be
// root's and writable by nobody else unless it is sticky, so that no name on the way can
// be exchanged while the step runs.
std::expected<Fd, std::string> open_folder_path(const stdfs::path& path, bool root_only) {
  if (!path.is_absolute())
    return std::unexpected(fmt::format("{} is not an absolute path", path.string()));
  // Every later folder is opened relative to this handle, so no name on the way is resolved again
  // from a string.
  Fd current(::open("/", kDirFlags));
  stdfs::path walked = "/";
  auto check = [&]() -> Result {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) {
      return std::unexpected(
          fmt::format("{}: {}", walked.string(), platform::last_os_error_text()));
    }
    // Passes a folder owned by root that is either not group- or other-writable or sticky.
    // Example: 01777 passes through the sticky bit, while 0775 fails.
    if (root_only && (st.st_uid != 0 || ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0))) {
      return std::unexpected(fmt::format(
          "{} may be changed by others than root, so the update cannot be put there safely",
          walked.string()));
    }
    return {};
  };
  // The lambda captures `current` and `walked` by reference, so each call checks the folder most
  // recently opened.
  if (!current) return std::unexpected(fmt::format("/: {}", platform::last_os_error_text()));
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  for (const stdfs::path& part : path.relative_path()) {
    const std::string name = part.string();
    // Skips the empty element that a trailing separator produces.
    if (name.empty()) continue;
    if (name == "." || name == "..") {
      return std::unexpected(fmt::format("{} is not a plain path", path.string()));
    }
    walked /= part;
    Fd next(::openat(current.get(), name.c_str(), kDirFlags));
    if (!next) {
      return std::unexpected(
          fmt::format("{}: {}", walked.string(), platform::last_os_error_text()));
    }
    // Replacing the handle closes the previous folder and leaves the next step anchored on the one
    // just checked.
    current = std::move(next);
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
  }
  return current;
}

int empty_folder(int dir, dev_t device, int depth) {
  // Caps the recursion at kMaxDepth levels; deeper trees fail with ELOOP.
  if (depth > kMaxDepth) return ELOOP;
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and `dir` stays open for the removals below.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return errno;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      const int error = errno;
      ::close(listing);
      return error;
    }
    while (dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
  }
  // Every name is collected before anything is removed, so deleting does not disturb readdir. The
  // first error stops the work and leaves the rest in place.
  for (const std::string& name : names) {
    struct stat st {};
    // Without following links, a link to a folder is seen as a link and is removed rather than
    // entered.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) return EXDEV;  // a mount point stays, and so does its folder
      Fd child(::openat(dir, name.c_str(), kDirFlags));
      if (!child) return errno;
      if (int error = empty_folder(child.get(), device, depth + 1)) return error;
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return errno;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      return errno;
    }
  }
  return 0;
}

// The entry list the application wrote, used only when it is the one it hashed.
std::expected<std::vector<BundleEntry>, std::string> read_entry_list(
    const BundleInstallRequest& r) {
  // O_NONBLOCK keeps a FIFO in the list's place from hanging the open, and O_NOFOLLOW refuses a
  // link.
  Fd file(::open(r.list.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    return std::unexpected(
        fmt::format("cannot read the entry list: {}", platform::last_os_error_text()));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected("the entry list is not a regular file");
  }
  auto text = platform::read_all(file.get(), kMaxEntryListBytes);
  if (!text) {
    return std::unexpected(
        fmt::format("cannot read the entry list: {}", platform::os_error_text(text.error())));
  }
  // The hash is computed over the same bytes that are then parsed, so a change after hashing
  // cannot slip in between.
  if (sha256_hex(*text) != r.list_sha256) {
    return std::unexpected("the entry list changed after it was written");
  }
  return parse_entry_list(*text);
}

class Staging {
 public:
  // `unpacked` and `bundle` are borrowed descriptors; uid and gid are given to everything that is
  // made.
  Staging(int unpacked, int bundle, uid_t uid, gid_t gid)
      : unpacked_(unpacked), bundle_(bundle), uid_(uid), gid_(gid) {}

  Result add(const BundleEntry& entry) {
    auto [parent_parts, name] = split_parent(entry.path);
    auto parent = open_below(bundle_, parent_parts, false);
    if (!parent) return failure(entry.path, parent.error());
    switch (entry.kind) {
      case BundleEntry::Kind::Folder: {
        // Made with 0700, then given its owner and only then its listed mode, all through the
        // descriptor of the folder just made.
        if (::mkdirat(parent->get(), name.c_str(), 0700) != 0) return failure(entry.path, errno);
        Fd dir(::openat(parent->get(), name.c_str(), kDirFlags));
        if (!dir) return failure(entry.path, errno);
        if (::fchown(dir.get(), uid_, gid_) != 0 || ::fchmod(dir.get(), entry.mode & 0777) != 0) {
          return failure(entry.path, errno);
        }
        // Recorded for flush, which syncs the folders in reverse order of their making.
        folders_.push_back(entry.path);
        return {};
      }
      case BundleEntry::Kind::File:
        return copy_file(entry, parent->get(), name);
      case BundleEntry::Kind::Link:
        // fchownat with AT_SYMLINK_NOFOLLOW changes the owner of the link itself, not of its
        // target.
        if (::symlinkat(entry.target.c_str(), parent->get(), name.c_str()) != 0 ||
            ::fchownat(parent->get(), name.c_str(), uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0) {
          return failure(entry.path, errno);
        }
        return {};
    }
    return {};
  }

  // Every folder made reaches the disk, the deepest first.
  Result flush() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      auto dir =
          open_below(bundle_, relative_components(*it).value_or(std::vector<std::string>{}), false);
      if (!dir) return failure(*it, dir.error());
      if (::fsync(dir->get()) != 0) return failure(*it, errno);
    }
    return {};
  }

 private:
  static std::unexpected<std::string> failure(std::string_view path, int error) {
    return std::unexpected(
        fmt::format("cannot make `{}`: {}", path, platform::os_error_text(error)));
  }

  Result copy_file(const BundleEntry& entry, int parent, const std::string& name) {
    // The unpacked file: reached on handles without following a link, opened without
    // blocking (a FIFO in its place must not hang the step) and checked on the
    // descriptor that is then read.
    auto [parent_parts, last] = split_parent(entry.path);
    auto from_dir = open_below(unpacked_, parent_parts, false);
    // Any failure to reach the source is reported as a change, since the list said the file was
    // there.
    if (!from_dir) return changed(entry.path);
    Fd from(::openat(from_dir->get(), last.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!from) return changed(entry.path);
    struct stat st {};
    // The size is checked on the open descriptor before copying, so exactly entry.size bytes are
    // read below.
    if (::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size) {
      return changed(entry.path);
    }

    // O_EXCL with 0600 gives a new file that only this process can reach until its owner and mode
    // are set.
    Fd to(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) return failure(entry.path, errno);
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    // Copies in 64 KiB blocks.
    std::vector<char> buffer(std::size_t{1} << 16);
    std::uint64_t left = entry.size;
    while (left > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const ssize_t n = ::read(from.get(), buffer.data(), want);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return changed(entry.path);  // shorter than it was, or unreadable
      crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(n));
      if (int error = platform::write_all(to.get(), std::string_view(buffer.data(), n))) {
        return failure(entry.path, error);
      }
      left -= static_cast<std::uint64_t>(n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    // The hash covers the bytes actually copied, so a file altered after verification fails here
    // even when its size still matches.
    if (to_hex(digest, sizeof digest) != entry.sha256) return changed(entry.path);
    // The owner is set before the mode, and the file is synced before it is closed.
    if (::fchown(to.get(), uid_, gid_) != 0 || ::fchmod(to.get(), entry.mode & 0777) != 0 ||
        ::fsync(to.get()) != 0) {
      return failure(entry.path, errno);
    }
    if (int error = to.close()) return failure(entry.path, error);
    return {};
  }

  int unpacked_;
  int bundle_;
  uid_t uid_;
  gid_t gid_;
  std::vector<std::string> folders_;
};

// Exchanges the new bundle (in the work folder) with the installed one in one step. Where
// the file system cannot exchange, the installed bundle is moved into the work folder and
// the new one into its place, and moved back when that fails.
Result exchange(int work, int parent, const std::string& bundle_name, bool& keep_work) {
  // exchange_entries returns 0 on success and an error code otherwise; only the code that
  // exchange_unsupported recognizes leads to the two-rename path.
  const int exchanged = platform::exchange_entries(work, kNewBundle, parent, bundle_name.c_str());
  if (exchanged == 0) return {};
  if (!platform::exchange_unsupported(exchanged)) {
    return std::unexpected(fmt::format("cannot move the new bundle into place: {}",
                                       platform::os_error_text(exchanged)));
  }
  // From this rename until the next one succeeds, nothing stands at the bundle's name.
  if (::renameat(parent, bundle_name.c_str(), work, kPrevious) != 0) {
    return std::unexpected(
        fmt::format("cannot move the installed bundle aside: {}", platform::last_os_error_text()));
  }
  if (::renameat(work, kNewBundle, parent, bundle_name.c_str()) != 0) {
    const std::string error = platform::last_os_error_text();
    // Tries to put the installed bundle back under its name.
    if (::renameat(work, kPrevious, parent, bundle_name.c_str()) != 0) {
      keep_work = true;  // the previous bundle's only copy
      return std::unexpected(fmt::format(
          "cannot move the new bundle into place: {}; the previous bundle could not be put back "
          "and stays in the work folder beside it",
          error));
    }
    return std::unexpected(fmt::format("cannot move the new bundle into place: {}", error));
  }
  return {};
}

}  // namespace

// Returns 64 lowercase hex digits, the same form that parse_entry_list requires.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(digest, sizeof digest);
}

std::expected<std::string, std::string> encode_entry_list(std::span<const BundleEntry> entries) {
  std::string list;
  // Every path must be plain and every link target plain with dots allowed; one entry that fails
  // stops the encoding. Example: a folder "lib" with mode 040755 becomes "d 0755 lib".
  for (const BundleEntry& entry : entries) {
    const bool plain = plain_path(entry.path, false) &&
                       (entry.kind != BundleEntry::Kind::Link || plain_path(entry.target, true));
    if (!plain) {
      return std::unexpected(fmt::format(
          "the update holds `{}`, a name the administrator route does not pass", entry.path));
    }
    switch (entry.kind) {
      case BundleEntry::Kind::Folder:
        list += fmt::format("d {:04o} {}\n", entry.mode & 0777, entry.path);
        break;
      case BundleEntry::Kind::File:
        list += fmt::format("f {:04o} {} {} {}\n", entry.mode & 0777, entry.size, entry.sha256,
                            entry.path);
        break;
      case BundleEntry::Kind::Link:
        list += fmt::format("l {} {}\n", entry.target, entry.path);
        break;
    }
  }
  return list;
}

std::expected<std::vector<BundleEntry>, std::string> parse_entry_list(std::string_view text) {
  std::vector<BundleEntry> entries;
  std::size_t start = 0;
  std::size_t line_number = 0;
  // line_number counts from 1, as the failure message reports it.
  while (start < text.size()) {
    ++line_number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // every line ends with a line feed
    const auto fields = fields_of(text.substr(start, end - start));
    start = end + 1;
    BundleEntry entry;
    bool ok = false;
    // Each kind needs its exact field count; an unknown letter leaves ok false.
    if (fields.size() == 3 && fields[0] == "d") {
      entry.kind = BundleEntry::Kind::Folder;
      // The mode must fit within 0777, so set-id and sticky bits are refused at parse time.
      ok = number(fields[1], 8, entry.mode) && entry.mode <= 0777 && plain_path(fields[2], false);
      entry.path = fields[2];
    } else if (fields.size() == 5 && fields[0] == "f") {
      entry.kind = BundleEntry::Kind::File;
      ok = number(fields[1], 8, entry.mode) && entry.mode <= 0777 &&
           number(fields[2], 10, entry.size) && hex_digest(fields[3]) &&
           plain_path(fields[4], false);
      entry.sha256 = fields[3];
      entry.path = fields[4];
    } else if (fields.size() == 3 && fields[0] == "l") {
      entry.kind = BundleEntry::Kind::Link;
      // Only a link's target may hold "." and ".."; its own path may not.
      ok = plain_path(fields[1], true) && plain_path(fields[2], false);
      entry.target = fields[1];
      entry.path = fields[2];
    }
    if (!ok)
      return std::unexpected(fmt::format("the entry list's line {} is not valid", line_number));
    entries.push_back(std::move(entry));
  }
  // Text after the last line feed means the final line had no terminator.
  if (start != text.size()) return std::unexpected("the entry list does not end with a line feed");
  return entries;
}

// A non-folder is unlinked directly; a folder on another device than `parent` is refused with
// EXDEV. Otherwise the folder is emptied and then removed, and the first error code is returned.
int remove_tree_at(int parent, const std::string& name) {
  struct stat above {
  }, st{};
  if (::fstat(parent, &above) != 0) return errno;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  if (st.st_dev != above.st_dev) return EXDEV;
  Fd dir(::openat(parent, name.c_str(), kDirFlags));
  if (!dir) return errno;
  if (int error = empty_folder(dir.get(), above.st_dev, 0)) return error;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {

// Whether the work folder `name` may go: it holds no moved-aside bundle, or the bundle's
// place is taken again (by the new bundle), or the moved-aside bundle was put back.
bool leftover_may_go(int parent, const std::string& name, const std::string& bundle_name) {
  // With no bundle name there is nothing to protect, so the folder may go.
  if (bundle_name.empty()) return true;
  Fd dir(::openat(parent, name.c_str(), kDirFlags));
  if (!dir) return true;  // nothing to look at: what cannot be opened is not kept either
  struct stat previous {};
  // The two names under which a moved-aside bundle can appear inside a work folder.
  const std::string aside_names[] = {kPrevious, std::string(kMovedAsideBundle)};
  const std::string* aside = nullptr;
  for (const std::string& candidate : aside_names) {
    if (::fstatat(dir.get(), candidate.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0) {
      aside = &candidate;
      break;
    }
  }
  if (aside == nullptr) return true;
  struct stat placed {};
  // The bundle's name is taken again, so the copy that was moved aside is no longer the only one.
  if (::fstatat(parent, bundle_name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Any error other than "missing" keeps the folder, since the bundle's state is unknown.
  if (errno != ENOENT) return false;
  struct stat own {};
  // Puts the bundle back only from a folder owned by this process's effective user that nobody
  // else may write, and only when the aside entry is a folder; the folder may go once that rename
  // succeeds.
  if (::fstat(dir.get(), &own) != 0 || own.st_uid != ::geteuid() || (own.st_mode & 022) != 0 ||
      !S_ISDIR(previous.st_mode)) {
    return false;
  }
  return ::renameat(dir.get(), aside->c_str(), parent, bundle_name.c_str()) == 0;
}

}  // namespace

void remove_marked_leftovers(int parent, std::optional<unsigned> owner,
                             const std::string& bundle_name) {
  std::vector<std::string> names;
  {
    // The duplicate shares its read position with `parent`, so the listing is rewound to read from
    // the start.
    const int listing = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      ::close(listing);
      return;
    }
    ::rewinddir(stream);
    while (dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      // Only work folders made by installations are considered; failures below are ignored and the
      // folder stays.
      if (name.starts_with(kBackupPrefix) || name.starts_with(kUpdatePrefix)) {
        names.emplace_back(name);
      }
    }
    ::closedir(stream);
  }
  for (const std::string& name : names) {
    // The lock stays held while the folder goes, so no installation can take it meanwhile.
    const auto marker = platform::TempFolder::claim_leftover(parent, name, kWorkMarker, owner);
    if (marker && leftover_may_go(parent, name, bundle_name)) remove_tree_at(parent, name);
  }
}

std::expected<void, std::string> install_bundle(const BundleInstallRequest& request,
                                                const InstallStepHook& hook) {
  ::umask(077);
  auto entries = read_entry_list(request);
  if (!entries) return std::unexpected(entries.error());

  const std::string bundle_name = request.bundle.filename().string();
  if (bundle_name.empty() || bundle_name == "." || bundle_name == "..") {
    return std::unexpected(fmt::format("{} is not a bundle's path", request.bundle.string()));
  }
  // Folders leading to the bundle must be root's, so that no one else can exchange the bundle's
  // name during the step.
  auto parent = open_folder_path(request.bundle.parent_path(), true);
  if (!parent) return std::unexpected(parent.error());
  // kDirFlags makes a link in the bundle's place fail here rather than be followed.
  Fd installed(::openat(parent->get(), bundle_name.c_str(), kDirFlags));
  struct stat bundle_st {};
  if (!installed || ::fstat(installed.get(), &bundle_st) != 0) {
    return std::unexpected(fmt::format("{} is not a folder", request.bundle.string()));
  }
  if (auto ours = read_bundle_manifest(installed.get()); !ours) {
    return std::unexpected(fmt::format("{} is not an installed Kestrune bundle: {}",
                                       request.bundle.string(), ours.error()));
  }
  // Called with no owner before the new work folder exists, so it cannot claim its own.
  remove_marked_leftovers(parent->get(), std::nullopt, bundle_name);

  // The unpacked folder is opened without the root-only check; copy_file rechecks every file
  // against the list instead.
  auto unpacked = open_folder_path(request.unpacked, false);
  if (!unpacked) return std::unexpected(unpacked.error());

  std::uint64_t total = 0;
  for (const BundleEntry& entry : *entries) total += entry.size;
  // When the free space cannot be read, this check is skipped.
  if (auto free = free_bytes(parent->get()); free && *free < total) {
    return std::unexpected(fmt::format(
        "not enough free space for the new bundle: it needs {} bytes, {} are free", total, *free));
  }

  auto work = platform::TempFolder::create_at(parent->get(), kUpdatePrefix, kWorkMarker);
  if (!work) {
    return std::unexpected(fmt::format("cannot make a folder in {}: {}",
                                       request.bundle.parent_path().string(),
                                       platform::os_error_text(work.error())));
  }
  // Whatever happens from here, the work folder goes; only the exchange below puts what
  // it holds into the bundle's place.
  struct RemoveWork {
    int parent;
    // Refers to work->name; `work` was declared earlier, so it is destroyed after this guard and
    // the name stays valid.
    const std::string& name;
    bool keep = false;
    ~RemoveWork() {
      if (!keep) remove_tree_at(parent, name);
    }
  } remove_work{parent->get(), work->name};

  if (::mkdirat(work->dir.get(), kNewBundle, 0700) != 0) {
    return std::unexpected(
        fmt::format("cannot make the new bundle's folder: {}", platform::last_os_error_text()));
  }
  Fd staged(::openat(work->dir.get(), kNewBundle, kDirFlags));
  if (!staged) {
    return std::unexpected(
        fmt::format("cannot open the new bundle's folder: {}", platform::last_os_error_text()));
  }
  // Everything staged takes the installed bundle's owner and group.
  Staging staging(unpacked->get(), staged.get(), bundle_st.st_uid, bundle_st.st_gid);
  for (const BundleEntry& entry : *entries) {
    if (auto added = staging.add(entry); !added) return added;
  }
  if (auto flushed = staging.flush(); !flushed) return flushed;
  // The staged bundle folder takes the installed folder's owner and permission bits, then it and
  // the work folder are synced before the swap.
  if (::fchown(staged.get(), bundle_st.st_uid, bundle_st.st_gid) != 0 ||
      ::fchmod(staged.get(), bundle_st.st_mode & 0777) != 0 || ::fsync(staged.get()) != 0 ||
      ::fsync(work->dir.get()) != 0) {
    return std::unexpected(
        fmt::format("cannot finish the new bundle's folder: {}", platform::last_os_error_text()));
  }
  if (hook) hook("staged");

  // remove_work.keep is passed by reference, so a failed put-back keeps the work folder that now
  // holds the previous bundle.
  if (auto swapped = exchange(work->dir.get(), parent->get(), bundle_name, remove_work.keep);
      !swapped) {
    return swapped;
  }
  ::fsync(parent->get());
  ::fsync(work->dir.get());
  if (hook) hook("exchanged");
  return {};  // the previous bundle goes with the work folder
}

// Takes the bundle, the unpacked folder, the entry list and its hash in that order; returns 2 for
// a wrong argument count, 1 for a failed installation and 0 on success.
int bundle_install_main(std::span<char* const> args) {
  if (args.size() != 4) {
    platform::write_all(STDERR_FILENO,
                        "expected the bundle, the unpacked folder, the entry list and its hash\n");
    return 2;
  }
  auto installed = install_bundle(BundleInstallRequest{args[0], args[1], args[2], args[3]});
  if (!installed) {
    platform::write_all(STDERR_FILENO, installed.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace kestrune::updater
