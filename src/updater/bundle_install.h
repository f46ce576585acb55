// The administrator step of an update. The installed bundle's own helper program runs it
// as root in a mode of its own: it builds the new bundle in a folder of root's beside the
// installed one, taking from the unpacked update nothing but the verified bytes of each
// file, and exchanges the two folders in one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::updater {

// The helper's first argument that selects this mode.
inline constexpr std::string_view kBundleInstallMode = "--install-bundle";

// The updater's work folders: "{prefix}XXXXXX" holding a marker file whose lock the
// installation that made the folder holds while it runs.
inline constexpr std::string_view kWorkMarker = ".kestrune-updater";
inline constexpr std::string_view kBackupPrefix = ".kestrune-backup-";
inline constexpr std::string_view kUpdatePrefix = ".kestrune-update-";
// Where the unprivileged installation moves the installed bundle, in its backup folder,
// when the file system cannot exchange two folders in one step.
inline constexpr std::string_view kMovedAsideBundle = "current_app";

// The largest entry list the step reads.
inline constexpr std::size_t kMaxEntryListBytes = std::size_t{64} << 20;

// One entry of the new bundle, as the verified archive made it.
struct BundleEntry {
  enum class Kind { Folder, File, Link };
  Kind kind = Kind::File;
  std::string path;        // relative to the bundle: names of "a-zA-Z0-9._@+-" joined by "/"
  unsigned mode = 0;       // folders and files: the access bits
  std::uint64_t size = 0;  // files: the size in bytes
  std::string sha256;      // files: the lowercase hex SHA-256 of the content
  std::string target;      // links: the link's text (names, "." and "..")
};

// The entry list's text: one line for each entry, in the order given (a folder before
// what it holds): "d MODE PATH", "f MODE SIZE SHA256 PATH" or "l TARGET PATH", the mode
// in octal. A name outside the letters above cannot be passed and is refused.
std::expected<std::string, std::string> encode_entry_list(std::span<const BundleEntry> entries);
std::expected<std::vector<BundleEntry>, std::string> parse_entry_list(std::string_view text);

// The lowercase hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

struct BundleInstallRequest {
  std::filesystem::path bundle;    // the installed bundle, an absolute path
  std::filesystem::path unpacked;  // the unpacked update, an absolute path
  std::filesystem::path list;      // the entry list the application wrote
  std::string list_sha256;         // the hash of that list as the application wrote it
};

// Called with "staged" once the new bundle is complete beside the installed one and with
// "exchanged" once it is in place (tests end the process there).
using InstallStepHook = std::function<void(std::string_view step)>;

// The step itself. The entry list is used only when its hash is `list_sha256`. Every
// folder from the bundle's up to "/" must be root's and writable by nobody else (or
// sticky). Marked, unlocked work folders an earlier step left beside the bundle are
// removed first. Then a new marked folder is made beside the bundle and the new bundle is
// built in it from the list: folders, files and links made by this step with the list's
// modes and the installed bundle's owner. Each file's content comes from the unpacked
// file opened on folder handles without following any link, which must be a regular file
// of exactly the listed size; at most that many bytes are copied from that descriptor and
// their hash must be the listed one. The first entry that does not fit fails the step
// with "`{path}` changed after it was verified" before anything is written for it; the
// folder made is removed and the installed bundle stays as it was. Once complete, the new
// bundle and the installed one are exchanged in one step (two renames where the file
// system cannot exchange), and the previous bundle is removed with the work folder.
std::expected<void, std::string> install_bundle(const BundleInstallRequest& request,
                                                const InstallStepHook& hook = {});

// The helper's mode: `args` are the bundle, the unpacked folder, the entry list and its
// hash. A failure is written to standard error; answers the exit status.
int bundle_install_main(std::span<char* const> args);

// Removes the work folders in the folder `parent` (a handle) that carry the marker and
// whose lock nobody holds, and, when `owner` is given, that belong to that user. Each is
// removed on handles, never following a link and never leaving its file system. A step
// ended between moving the installed bundle aside and moving the new one in leaves the
// only copy of the bundle in its work folder: while nothing is at `bundle_name`, that copy
// is put back there (from a folder of this process's own user that no one else may
// write) or the folder is left alone, never removed. An empty `bundle_name`: no bundle
// belongs in `parent`.
void remove_marked_leftovers(int parent, std::optional<unsigned> owner,
                             const std::string& bundle_name);

// Removes the entry `name` of the folder `parent` with everything it holds, on handles;
// answers 0 or errno.
int remove_tree_at(int parent, const std::string& name);

}  // namespace kestrune::updater
