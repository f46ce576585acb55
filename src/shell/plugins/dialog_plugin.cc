/*
 * Shows a modal GTK file chooser for "open" and answers the page once the user responds. invoke
 * reads the options, builds the dialog and parks the completion in a heap PendingDialog;
 * on_response later reads the choice, destroys the dialog, answers through picked_answer (which
 * also grants the scope) and frees the record. setup must run before invoke, since invoke reaches
 * the file-system scope through host_.
 */
#include "shell/plugins/dialog_plugin.h"

#include <gtk/gtk.h>

#include "shell/plugin_args.h"

namespace kestrune::shell {

namespace {

// Owned by the dialog's response handler, which deletes it after calling done once.
struct PendingDialog {
  Completion done;
  bool multiple = false;
  FsScope* scope = nullptr;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::vector<std::string> paths;
  // Cancel or closing the window leaves paths empty, which picked_answer turns into null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  auto answer = picked_answer(paths, pending->multiple, *pending->scope);
  if (answer) {
    pending->done(answer->dump());
  } else {
    pending->done(std::unexpected(answer.error()));
  }
  delete pending;
}

}  // namespace

DialogPlugin::DialogPlugin(Parent parent) : parent_(std::move(parent)) {}

std::expected<void, std::string> DialogPlugin::setup(PluginHost& host) {
  host_ = &host;
  return {};
}

void DialogPlugin::invoke(std::string_view command, const nlohmann::json& args, const CallContext&,
                          Completion done) {
  auto options = read_optional_arg<nlohmann::json>(args, command, "options");
  if (!options) return done(std::unexpected(options.error()));
  nlohmann::json opts = options->value_or(nlohmann::json::object());
  // A non-object options value, such as a string, is treated like no options at all.
  if (!opts.is_object()) opts = nlohmann::json::object();
  bool directory = opts.value("directory", false);
  bool multiple = opts.value("multiple", false);
  std::string title = opts.contains("title") && opts["title"].is_string()
                          ? opts["title"].get<std::string>()
                          : (directory ? "Choose a folder" : "Choose a file");
  if (!gdk_display_get_default()) return done(std::unexpected("no display for the dialog"));

  // With no parent callback, or one that answers null, the dialog has no transient parent.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent_ ? parent_() : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (opts.contains("defaultPath") && opts["defaultPath"].is_string()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        opts["defaultPath"].get<std::string>().c_str());
  }
  // done moves into the pending record here, so from this point the answer always comes through
  // on_response.
  auto* pending = new PendingDialog{std::move(done), multiple, &host_->fs_scope()};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace kestrune::shell
