// The key-value store behind the page's settings: one JSON object per file, kept in memory
// for the run, written whole on every save, 100 ms after the last change and at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::shell {

// A store file larger than this opens empty, and no save replaces it.
inline constexpr std::size_t kStoreFileLimit = std::size_t{4} << 20;

// The file's text: the map pretty-printed with two spaces, no line feed at the end.
std::string store_file_text(const nlohmann::json& object);

// The texts of the array stored under `key` in the store file `file`, read as a store
// opens it; none when the file, the key or the array gives none. Other entries are skipped.
std::vector<std::string> read_store_texts(const std::filesystem::path& file,
                                          const std::string& key);

class Store {
 public:
  // Opens the store of `file`: a missing, unreadable, invalid or non-object file opens
  // empty, and so does anything but a regular file of at most kStoreFileLimit bytes (logged).
  // A file that is there but could not be read (too large, not a regular file, not
  // readable) is never overwritten: every save fails until reload() reads it.
  Store(std::filesystem::path file, std::chrono::milliseconds autosave_delay);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Replaces the key's value and (re)starts the auto-save wait.
  void set(const std::string& key, nlohmann::json value);
  // Removes the key; true when it was there. Starts the auto-save wait when it was.
  bool erase(const std::string& key);
  // Removes every key and starts the auto-save wait.
  void clear();
  nlohmann::json entries() const;  // the whole map as a JSON object
  // Reads the file again, replacing the map (an unusable file gives an empty map).
  void reload();

  // Writes the whole map now: missing parent folders are created, the file is replaced
  // as a whole (through a link to its target, keeping its mode). A failure is the
  // operating system's error text, or "{file} could not be read ({why}), so it is not
  // overwritten" for a file the store could not read when it opened.
  std::expected<void, std::string> save();

 private:
  void touch_locked();
  std::expected<void, std::string> write_locked();
  void autosave_loop(std::stop_token stop);

  std::filesystem::path file_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  nlohmann::json entries_ = nlohmann::json::object();
  std::optional<std::string> unread_;  // why the file that is there could not be read
  bool pending_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::jthread autosave_;  // last member: started once the rest exists
};

// All stores of the run, one per resolved file path, each under a resource id.
class StoreCollection {
 public:
  using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
  StoreCollection(DataDir data_dir, std::chrono::milliseconds autosave_delay);

  // The id of the store for `path` (relative to the data directory), opening it when this
  // run has not yet. Fails when the data directory is unknown or the path leaves it.
  std::expected<std::uint64_t, std::string> load(const std::string& path);
  // The id of an already open store for `path`, or none.
  std::expected<std::optional<std::uint64_t>, std::string> find(const std::string& path);
  // The store with this id, or "resource id {} is invalid".
  std::expected<std::shared_ptr<Store>, std::string> get(std::uint64_t rid) const;
  // Writes every open store once more, ignoring failures (at exit).
  void save_all();

 private:
  std::expected<std::filesystem::path, std::string> resolve(const std::string& path) const;

  DataDir data_dir_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Store>> by_id_;
  std::map<std::filesystem::path, std::uint64_t> by_path_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kestrune::shell
