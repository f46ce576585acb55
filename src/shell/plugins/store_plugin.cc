#include "shell/plugins/store_plugin.h"

#include <array>

#include "shell/plugin_args.h"

namespace kestrune::shell {

namespace {
// has_command accepts exactly these names; run reaches its final listing branch only for keys,
// values, entries and length.
constexpr std::array<std::string_view, 14> kCommands = {
    "load",  "get_store", "get",  "set",    "save",    "has",    "delete",
    "clear", "reset",     "keys", "values", "entries", "length", "reload"};
}

StorePlugin::StorePlugin(StoreCollection::DataDir data_dir, std::chrono::milliseconds delay)
    : stores_(std::move(data_dir), delay) {}

std::expected<void, std::string> StorePlugin::setup(PluginHost& host) {
  host_ = &host;
  return {};
}

bool StorePlugin::has_command(std::string_view command) const {
  for (auto c : kCommands) {
    if (c == command) return true;
  }
  return false;
}

void StorePlugin::invoke(std::string_view command, const nlohmann::json& args, const CallContext&,
                         Completion done) {
  done(run(command, args));
}

void StorePlugin::on_exit() { stores_.save_all(); }

Answer StorePlugin::run(std::string_view command, const nlohmann::json& args) {
  using nlohmann::json;
  if (command == "load" || command == "get_store") {
    auto path = read_arg<std::string>(args, command, "path");
    if (!path) return std::unexpected(path.error());
    if (command == "get_store") {
      auto rid = stores_.find(*path);
      if (!rid) return std::unexpected(rid.error());
      // Answers null when find gives no id for the path.
      return *rid ? json(**rid).dump() : json(nullptr).dump();
    }
    auto rid = stores_.load(*path);
    if (!rid) return std::unexpected(rid.error());
    return json(*rid).dump();
  }

  auto rid = read_arg<std::uint64_t>(args, command, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto store = stores_.get(*rid);
  if (!store) return std::unexpected(store.error());
  Store& s = **store;
  auto key_arg = [&]() { return read_arg<std::string>(args, command, "key"); };

  if (command == "get") {
    auto key = key_arg();
    if (!key) return std::unexpected(key.error());
    auto value = s.get(*key);
    // Answers the pair [value, found], so a stored null and a missing key differ: [null, true]
    // versus [null, false].
    return json::array({value ? *value : json(nullptr), value.has_value()})
        .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (command == "set") {
    auto key = key_arg();
    if (!key) return std::unexpected(key.error());
    // A present null value is accepted; only an absent "value" key is refused.
    if (!args.contains("value")) {
      return std::unexpected(invalid_args(
          "value", command, fmt::format("command {} missing required key value", command)));
    }
    json value = args.at("value");
    s.set(*key, value);
    if (host_) {
      host_->emit("store://change",
                  json{{"resourceId", *rid}, {"key", *key}, {"value", value}, {"exists", true}});
    }
    return json(nullptr).dump();
  }
  if (command == "save") {
    if (auto r = s.save(); !r) return std::unexpected(r.error());
    return json(nullptr).dump();
  }
  if (command == "has") {
    auto key = key_arg();
    if (!key) return std::unexpected(key.error());
    return json(s.get(*key).has_value()).dump();
  }
  if (command == "delete") {
    auto key = key_arg();
    if (!key) return std::unexpected(key.error());
    bool had = s.erase(*key);
    // When the key was absent there is no event, and the answer is false.
    if (had && host_) {
      host_->emit("store://change",
                  json{{"resourceId", *rid}, {"key", *key}, {"value", nullptr}, {"exists", false}});
    }
    return json(had).dump();
  }
  // Both names run the same clear, and neither emits a change event.
  if (command == "clear" || command == "reset") {
    s.clear();
    return json(nullptr).dump();
  }
  if (command == "reload") {
    s.reload();
    return json(nullptr).dump();
  }
  // keys, values and entries each collect one item per entry, in the iteration order of entries();
  // length answers the count instead.
  json all = s.entries();
  json out = json::array();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (command == "keys") out.push_back(it.key());
    if (command == "values") out.push_back(it.value());
    if (command == "entries") out.push_back(json::array({it.key(), it.value()}));
  }
  if (command == "length") return json(all.size()).dump();
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kestrune::shell
