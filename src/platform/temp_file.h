// Temporary files and folders: uniquely named (or unnamed) files removed when dropped,
// and folders removed with everything in them. The one owner of temporary names; a
// process that was killed leaves either nothing or names that a later run can tell as
// its own leftovers.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kestrune::platform {

class TempFile {
 public:
  // Creates "{dir}/.tmp" + six random letters or digits, exclusively, mode 0600, locked as
  // create_named's. `dir` empty: the temporary directory ($TMPDIR, else /tmp). Failure:
  // the operating system's text + " at path \"{tried path}\"".
  static std::expected<TempFile, std::string> create(const std::filesystem::path& dir = {});

  // Creates "{dir}/{prefix}" + six random letters or digits, exclusively, with `mode` less
  // the process's umask, and holds an exclusive lock (flock) on it while this object
  // lives, so a file of such a name whose lock is free is a leftover (remove_leftovers).
  // Failure: the error number.
  static std::expected<TempFile, int> create_named(const std::filesystem::path& dir,
                                                   std::string_view prefix, mode_t mode = 0600);

  // Creates a file without a name in the folder `dir` (O_TMPFILE), with `mode` less the
  // umask, locked as create_named's. It has no name until link_as or link_named gives it
  // one, so a process killed before that leaves nothing. Failure: the error number;
  // EOPNOTSUPP (or EISDIR, EINVAL on older systems) where the file system has no such
  // files (no_unnamed_files tells these apart).
  static std::expected<TempFile, int> create_unnamed(const std::filesystem::path& dir,
                                                     mode_t mode = 0600);
  static bool no_unnamed_files(int error);

  // A file that never has a name for others to see: unnamed where the file system allows
  // it, else made as create_named's (prefix ".tmp") and its name removed at once. For
  // scratch data that only this descriptor reaches. Failure: the error number.
  static std::expected<TempFile, int> create_unlinked(const std::filesystem::path& dir,
                                                      mode_t mode = 0600);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes and removes the file (a failure to remove is ignored)

  // The file's name; empty while an unnamed file has none.
  const std::filesystem::path& path() const { return path_; }
  bool named() const { return !path_.empty(); }
  int fd() const { return fd_.get(); }

  // Writes all bytes; failure: the operating system's text + " at path \"{path}\"".
  std::expected<void, std::string> write_all(std::string_view bytes);

  // Gives an unnamed file the name `target` (which must not exist: EEXIST). The name is
  // then the caller's: it is not removed when this object goes.
  std::expected<void, int> link_as(const std::filesystem::path& target);
  // Gives an unnamed file a name as create_named does ("{its folder}/{prefix}XXXXXX"),
  // removed when this object goes unless rename_over moved it.
  std::expected<void, int> link_named(std::string_view prefix);
  // Renames the named file over `target` in one step; the name is then the caller's.
  std::expected<void, int> rename_over(const std::filesystem::path& target);

  // Closes the descriptor (and lets go of the lock); the file stays until remove() or
  // destruction. An unnamed file goes with its descriptor.
  void close();
  // Removes the file now (if it still exists); later calls do nothing.
  void remove();
  // Leaves the file where it is and hands over its descriptor; the lock stays with it.
  UniqueFd release();

 private:
  TempFile(std::filesystem::path dir, std::filesystem::path path, UniqueFd fd)
      : dir_(std::move(dir)), path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path dir_;   // the folder the file was made in
  std::filesystem::path path_;  // its name, when it has one
  UniqueFd fd_;
  bool owned_ = true;  // the name is removed with this object
};

// Removes from `dir` what processes that were killed left behind under the names of
// create_named(dir, prefix): regular files of this user named `prefix` + six letters or
// digits whose lock no process holds. Files of a save still running, of other users, or
// of other names stay. Failures are ignored: a leftover that cannot go stays.
void remove_leftovers(const std::filesystem::path& dir, std::string_view prefix);

// A new folder, removed with everything in it when dropped (links inside are removed, not
// followed), unless kept.
class TempFolder {
 public:
  // Creates "{base}/{prefix}" + six random letters or digits, mode 0700 (less the
  // umask). Failure: the error number.
  static std::expected<TempFolder, int> create(const std::filesystem::path& base,
                                               std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

  // Puts the empty file `marker` into the folder and holds an exclusive lock on it while
  // this object lives (and after keep()), so a later run can tell a folder left by a
  // process that died (claim_leftover) from one still in use. Failure: the error number.
  std::expected<void, int> mark(std::string_view marker);
  // Leaves the folder in place when this object goes; a marker's lock is still let go.
  void keep() { owned_ = false; }
  // Removes the folder and everything in it now; a failure is the error number (the
  // object no longer owns the folder either way).
  std::expected<void, int> remove();

  // A marked folder made on handles, for code that must not resolve a path again: the
  // folder's name in its parent, its handle, and the handle of its marker, whose lock is
  // held while `marker` stays open. Removing the folder is the caller's.
  struct Opened {
    std::string name;
    UniqueFd dir;
    UniqueFd marker;
  };
  // Creates "{prefix}" + six random letters or digits in the folder open as `parent`,
  // mode 0700 (less the umask), opens it through `parent` without following a link,
  // checks that what it opened is the folder it made (a folder of this user, on the file
  // system of `parent`, that no one else may enter), and puts the locked `marker` into it
  // through that handle, as mark() does. Failure: the error number (ELOOP or ENOTDIR for
  // a link in the folder's place, EXDEV for another file system, EPERM for a folder that
  // is not the one made).
  static std::expected<Opened, int> create_at(int parent, std::string_view prefix,
                                              std::string_view marker);

  // Whether `name` in the folder open as `parent` is a leftover: a real folder (not a
  // link), of the user `owner` when one is given, holding the regular file `marker` whose
  // lock no process holds. A leftover's marker comes back locked, so no process can take
  // the folder up again while the caller removes it; otherwise the answer is empty.
  static std::optional<UniqueFd> claim_leftover(int parent, const std::string& name,
                                                std::string_view marker,
                                                std::optional<uid_t> owner = std::nullopt);

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  UniqueFd marker_;
  bool owned_ = true;
};

}  // namespace kestrune::platform
