/*
 * Opens addresses and reveals files for the page through a SystemOpener. open_url needs the host's
 * permission grant to allow the address before it passes it to open_uri. reveal_item_in_dir runs
 * reveal_items on a detached thread. reveal_items turns each path into an absolute file URI and
 * asks the file manager over the session bus to show them, falling back to opening each path's
 * folder. DesktopOpener is the GIO and D-Bus implementation.
 */
#include "shell/plugins/opener_plugin.h"

#include <filesystem>
#include <thread>

#include <gio/gio.h>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/os_error.h"
#include "shell/plugin_args.h"

namespace kestrune::shell {

namespace {

constexpr std::string_view kTarget = "kestrune::shell::opener";

// Takes ownership of the GError and frees it; a null error yields "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class DesktopOpener : public SystemOpener {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return std::unexpected(take_error(error));
    }
    return {};
  }

  std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected(take_error(error));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&builder, "s", uri.c_str());
    // ShowItems takes the URI list and a startup id, left empty; the call blocks for at most 5000
    // ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The bus reference is dropped before the reply is checked, so both outcomes release it.
    g_object_unref(bus);
    if (!reply) return std::unexpected(take_error(error));
    g_variant_unref(reply);
    return {};
  }
};

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return std::unexpected(take_error(error));
  std::string out = uri;
  g_free(uri);
  return out;
}

}  // namespace

std::shared_ptr<SystemOpener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

std::expected<void, std::string> reveal_items(SystemOpener& opener,
                                              const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  std::vector<std::filesystem::path> absolute;
  for (const auto& p : paths) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    // A path that does not exist gets ENOENT's text, since exists sets no error code in that case.
    if (ec || !std::filesystem::exists(abs, ec)) {
      return std::unexpected(fmt::format("Failed to reveal {}: {}", p,
                                         platform::os_error_text(ec ? ec.value() : ENOENT)));
    }
    auto uri = file_uri(abs);
    if (!uri) return std::unexpected(fmt::format("Failed to reveal {}: {}", p, uri.error()));
    uris.push_back(*uri);
    absolute.push_back(abs);
  }
  // An empty list shows nothing and succeeds.
  if (uris.empty()) return {};
  auto shown = opener.show_items(uris);
  if (shown) return {};
  base::log::info(kTarget, "file manager not reachable ({}); opening the folder instead",
                  shown.error());
  // The fallback stops at the first folder that fails to open.
  for (const auto& abs : absolute) {
    // For /home/u/a.txt this opens /home/u; each path's folder is opened on its own, so two files
    // in one folder open it twice.
    auto parent = abs.has_parent_path() ? abs.parent_path() : abs;
    auto uri = file_uri(parent);
    if (!uri) return std::unexpected(uri.error());
    if (auto r = opener.open_uri(*uri); !r) {
      return std::unexpected(fmt::format("Failed to reveal {}: {}", abs.string(), r.error()));
    }
  }
  return {};
}

OpenerPlugin::OpenerPlugin(std::shared_ptr<SystemOpener> opener) : opener_(std::move(opener)) {}

std::expected<void, std::string> OpenerPlugin::setup(PluginHost& host) {
  grant_ = &host.grant();
  return {};
}

bool OpenerPlugin::has_command(std::string_view command) const {
  return command == "open_url" || command == "reveal_item_in_dir";
}

void OpenerPlugin::invoke(std::string_view command, const nlohmann::json& args, const CallContext&,
                          Completion done) {
  if (command == "open_url") {
    auto url = read_arg<std::string>(args, command, "url");
    if (!url) return done(std::unexpected(url.error()));
    // Without setup there is no grant, and every url is refused.
    if (!grant_ || !grant_->opener_allows(*url)) {
      return done(std::unexpected(fmt::format("Not allowed to open url {}", *url)));
    }
    auto r = opener_->open_uri(*url);
    return done(r ? Answer("null") : Answer(std::unexpected(r.error())));
  }
  auto paths = read_arg<std::vector<std::string>>(args, command, "paths");
  if (!paths) return done(std::unexpected(paths.error()));
  // The session bus may take a while to answer: ask it off the main thread.
  std::thread([opener = opener_, paths = std::move(*paths), done = std::move(done)] {
    auto r = reveal_items(*opener, paths);
    done(r ? Answer("null") : Answer(std::unexpected(r.error())));
  }).detach();
}

}  // namespace kestrune::shell
