// Directory walking on file descriptors: the project walk (depth limit, skip-subtree, no link
// followed below the root) and the path pieces it shares with the other walks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::engine::fs {

// The last component of a path, as a path's file name is usually understood: trailing
// separators and "." components are ignored; none for "/", "", "." or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);
// Everything before the last component, trailing separators removed ("/" stays "/"); none
// when there is nothing before it.
std::optional<std::string_view> parent_of(std::string_view path);

enum class EntryType { Directory, Symlink, Regular, Other };

struct WalkEntry {
  std::filesystem::path path;
  std::size_t depth = 0;
  EntryType type = EntryType::Other;  // the entry's own type; links are not followed
};

struct WalkError {
  std::optional<std::filesystem::path> path;
  int error_number = 0;

  // "IO error for operation on {path}: {os text}", or the os text alone without a path.
  std::string message() const;
};

using WalkItem = std::expected<WalkEntry, WalkError>;

// Depth-first walk in listing order. The root is the entry of depth 0 and is followed if it
// is a link to a directory; below it links are returned as links and never followed.
// Entries deeper than max_depth are not returned and directories at max_depth are not
// listed. Only one directory listing is read at a time. Directories are opened relative
// to their parent's handle, never by their path, so neither depth nor path length is
// limited; at most `max_handles` handles are held: when the bound is reached the
// shallowest is let go and taken again later (by ".." from the child, or by name from the
// nearest directory still held, checking each time that it is the same directory). Opens
// short of handles wait and try again.
class Walker {
 public:
  Walker(std::filesystem::path root, std::size_t max_depth,
         std::size_t max_handles = default_handles());
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // The next entry or failure; nothing when the walk is over.
  std::optional<WalkItem> next();

  // Do not descend into the directory returned last.
  void skip_subtree() { descend_pending_ = false; }

  // An open handle of the directory that holds the entry returned last, valid until the
  // next call of next(); -1 for the root entry.
  int parent_fd() const;

  static std::size_t default_handles();

 private:
  struct Frame;

  void open_pending();
  int open_counted(int dir_fd, const char* name);
  bool shed(int keep);
  void close_frame(Frame& frame);
  bool same_directory(int fd, const Frame& frame);
  bool regain(std::size_t target, int child_fd);
  void leave_top();

  std::filesystem::path root_;
  std::size_t max_depth_;
  std::size_t max_handles_;
  std::size_t held_ = 0;
  bool started_ = false;
  bool descend_pending_ = false;
  bool root_pending_ = false;
  WalkEntry last_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::optional<WalkError> open_error_;
};

}  // namespace kestrune::engine::fs
