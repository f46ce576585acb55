/*
 * Writes the page's "text" argument to the GTK clipboard for "write_text" and answers the JSON
 * text null; a missing argument or no open display answers a failure instead.
 */
#include "shell/plugins/clipboard_plugin.h"

#include <gtk/gtk.h>

#include "shell/plugin_args.h"

namespace kestrune::shell {

void ClipboardPlugin::invoke(std::string_view command, const nlohmann::json& args,
                             const CallContext&, Completion done) {
  auto text = read_arg<std::string>(args, command, "text");
  if (!text) return done(std::unexpected(text.error()));
  if (!gdk_display_get_default()) return done(std::unexpected("no display for the clipboard"));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
  // Hands the text to a clipboard manager, if one runs, so the text can outlive this process.
  gtk_clipboard_store(clipboard);
  done(std::string("null"));
}

}  // namespace kestrune::shell
