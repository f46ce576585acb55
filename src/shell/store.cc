#include "shell/store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace kestrune::shell {

namespace {

nlohmann::json read_store_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

// Writes `text` to a temporary file beside `file`, then renames it over `file`, so the
// file holds either the old or the new content, never a part.
std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              const std::string& text) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  }
  // A unique name beside the file; created with 0666 less the process's mask.
  static std::atomic<unsigned> counter{0};
  std::string tmp = fmt::format("{}.{}-{}.tmp", file.string(), ::getpid(), counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(platform::os_error_text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(platform::os_error_text(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(platform::os_error_text(err));
  }
  return {};
}

}  // namespace

std::string store_file_text(const nlohmann::json& object) {
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Store::Store(std::filesystem::path file, std::chrono::milliseconds autosave_delay)
    : file_(std::move(file)),
      delay_(autosave_delay),
      entries_(read_store_file(file_)),
      autosave_([this](std::stop_token stop) { autosave_loop(stop); }) {}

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
  entries_ = read_store_file(file_);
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
  return replace_file(file_, store_file_text(entries_));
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
  if (path.find('\0') != std::string::npos) {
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
