#include "shell/store.h"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/file_io.h"
#include "platform/os_error.h"

namespace kestrune::shell {

namespace {

constexpr std::string_view kLogTarget = "kestrune::shell::store";

struct StoreFile {
  nlohmann::json entries = nlohmann::json::object();
  std::optional<std::string> unread;  // why a file that is there could not be read
};

// The file's map. Read as a regular file only, without blocking and within the size cap,
// so a FIFO, a device or a huge file at the path never holds up the start; anything but a
// missing file that gives no map is logged, and the store opens empty. A file that is
// there but could not be read is noted, so that no save replaces it unseen.
StoreFile read_store_file(const std::filesystem::path& file) {
  auto text = platform::read_regular_file(file, kStoreFileLimit);
  if (!text) {
    if (text.error() == platform::os_error_text(ENOENT) ||
        text.error() == platform::os_error_text(ENOTDIR)) {
      return {};
    }
    base::log::warn(kLogTarget, "failed to read {}: {}; the store starts empty", file.string(),
                    text.error());
    return {.unread = text.error()};
  }
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    base::log::warn(kLogTarget, "{} holds no JSON object; the store starts empty", file.string());
    return {};
  }
  return {.entries = std::move(parsed), .unread = std::nullopt};
}

// Creates the missing parent folders, then replaces the file in one step, through a link
// to its target and keeping its mode (a new file's mode follows the umask).
std::expected<void, std::string> write_store_file(const std::filesystem::path& file,
                                                  const std::string& text) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  }
  return platform::replace_file(file, text);
}

}  // namespace

std::vector<std::string> read_store_texts(const std::filesystem::path& file,
                                          const std::string& key) {
  const nlohmann::json entries = read_store_file(file).entries;
  std::vector<std::string> texts;
  const auto found = entries.find(key);
  if (found == entries.end() || !found->is_array()) return texts;
  for (const auto& entry : *found) {
    if (entry.is_string()) texts.push_back(entry.get<std::string>());
  }
  return texts;
}

std::string store_file_text(const nlohmann::json& object) {
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Store::Store(std::filesystem::path file, std::chrono::milliseconds autosave_delay)
    : file_(std::move(file)), delay_(autosave_delay) {
  StoreFile read = read_store_file(file_);
  entries_ = std::move(read.entries);
  unread_ = std::move(read.unread);
  autosave_ = std::jthread([this](std::stop_token stop) { autosave_loop(stop); });
}

Store::~Store() {
  autosave_.request_stop();
  changed_.notify_all();
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
  touch_locked();
}

bool Store::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  bool had = entries_.erase(key) > 0;
  if (had) touch_locked();
  return had;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  entries_ = nlohmann::json::object();
  touch_locked();
}

nlohmann::json Store::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Store::reload() {
  std::lock_guard lock(mutex_);
  StoreFile read = read_store_file(file_);
  entries_ = std::move(read.entries);
  unread_ = std::move(read.unread);
}

std::expected<void, std::string> Store::save() {
  std::lock_guard lock(mutex_);
  return write_locked();
}

void Store::touch_locked() {
  pending_ = true;
  deadline_ = std::chrono::steady_clock::now() + delay_;
  changed_.notify_all();
}

std::expected<void, std::string> Store::write_locked() {
  if (unread_) {
    return std::unexpected(fmt::format("{} could not be read ({}), so it is not overwritten",
                                       file_.string(), *unread_));
  }
  return write_store_file(file_, store_file_text(entries_));
}

void Store::autosave_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!changed_.wait(lock, stop, [&] { return pending_; })) return;
    // Each change pushes the deadline on; write once it has passed without a change.
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline_) {
      auto until = deadline_;
      changed_.wait_until(lock, stop, until, [&] { return deadline_ != until; });
    }
    if (stop.stop_requested()) return;
    pending_ = false;
    (void)write_locked();  // an auto-save failure is not reported
  }
}

StoreCollection::StoreCollection(DataDir data_dir, std::chrono::milliseconds autosave_delay)
    : data_dir_(std::move(data_dir)), delay_(autosave_delay) {}

std::expected<std::filesystem::path, std::string> StoreCollection::resolve(
    const std::string& path) const {
  // A NUL would end the path early in every system call: such a text is never a path.
  if (platform::has_nul(path)) {
    return std::unexpected("store path must not contain a NUL character");
  }
  std::filesystem::path relative(path);
  if (path.empty() || relative.is_absolute()) {
    return std::unexpected(fmt::format("store path must lie inside the data directory: {}", path));
  }
  for (const auto& part : relative) {
    if (part == "..") {
      return std::unexpected(
          fmt::format("store path must lie inside the data directory: {}", path));
    }
  }
  auto dir = data_dir_();
  if (!dir) return std::unexpected(dir.error());
  return (*dir / relative).lexically_normal();
}

std::expected<std::uint64_t, std::string> StoreCollection::load(const std::string& path) {
  auto file = resolve(path);
  if (!file) return std::unexpected(file.error());
  std::lock_guard lock(mutex_);
  if (auto it = by_path_.find(*file); it != by_path_.end()) return it->second;
  std::uint64_t id = next_id_++;
  by_id_.emplace(id, std::make_shared<Store>(*file, delay_));
  by_path_.emplace(*file, id);
  return id;
}

std::expected<std::optional<std::uint64_t>, std::string> StoreCollection::find(
    const std::string& path) {
  auto file = resolve(path);
  if (!file) return std::unexpected(file.error());
  std::lock_guard lock(mutex_);
  if (auto it = by_path_.find(*file); it != by_path_.end()) return it->second;
  return std::optional<std::uint64_t>{};
}

std::expected<std::shared_ptr<Store>, std::string> StoreCollection::get(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(rid);
  if (it == by_id_.end()) return std::unexpected(fmt::format("resource id {} is invalid", rid));
  return it->second;
}

void StoreCollection::save_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, store] : by_id_) (void)store->save();
}

}  // namespace kestrune::shell
