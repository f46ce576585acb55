/*
 * Builds the main window and wires its web view to the rest of the shell. create makes a web
 * context of its own that answers the kestrune scheme from the embedded assets, and a content
 * manager whose "ipc" handler passes each {cmd, args} message to the router with a caller marked
 * local or not. It also makes a view whose navigations go through decide_link. The WebWindow
 * pointer is the user data of the scheme, IPC, policy and automation callbacks. Channel messages
 * reach the page through a ChannelOutbox holding a shared ViewHandle, which the destructor nulls.
 */
#include "shell/web_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "base/log.h"

namespace kestrune::shell {

WebKitWebView* ViewHandle::get() const { return view_; }
// After close, get gives null, so the outbox sender and evaluate stop touching the view; the
// handle does not release the view itself.
void ViewHandle::close() { view_ = nullptr; }

namespace {

constexpr std::string_view kTarget = "kestrune::shell::window";

// The host of a "kestrune://host/..." address.
std::string_view uri_host(std::string_view uri) {
  auto start = uri.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = uri.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

void open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  // Hands the address to the desktop's default application for its scheme; a failure is only
  // logged, since the navigation has already been ignored by then.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    base::log::warn(kTarget, "cannot open {}: {}", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

// Follows the desktop's dark preference where the desktop publishes one.
void follow_system_appearance() {
  // The schema is looked up through the source first because g_settings_new aborts on a schema
  // that is not installed; with no source, schema or key, the theme is left alone.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    if (scheme && std::string_view(scheme) == "prefer-dark") {
      // Only "prefer-dark" switches GTK to the dark theme, and the setting is read once, when a
      // window is created.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    g_free(scheme);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
}

}  // namespace

// The development server counts as the local origin only in a development build.
static std::string_view dev_origin(const AppContext& context) {
#ifdef KESTRUNE_DEV_SERVER
  return context.dev_server_url;
#else
  (void)context;
  // In a release build no development origin is passed on.
  return {};
#endif
}

// Static functions handed to GLib as scheme and signal handlers; as a nested struct they reach
// WebWindow's private members through the user-data pointer.
struct WebWindow::Callbacks {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // Only the host "localhost" is served; any other host under the scheme ends with a not-found
    // error before any asset lookup.
    if (uri_host(uri) != "localhost") {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body is moved to the heap so the GBytes points at it without a copy and deletes it when
    // its last reference goes; the memory stream keeps its own reference to the bytes.
    AssetResponse answer = serve_asset(self->context_.assets, request_path(uri));
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The response is given the exact body length, taken from the bytes.
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Finishing the request has handed the response to WebKit, so the local references to
    // response, stream and bytes are dropped here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The origin is the view's address when the message arrives; with no view or no address it is
    // the empty text.
    WebKitWebView* view = self->view_->get();
    std::string origin_uri =
        view && webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    // is_local_origin judges the page address and, in a development build, the development server
    // address.
    Caller caller{self->context_.window.label,
                  is_local_origin(origin_uri, dev_origin(self->context_))};

    std::string name;
    nlohmann::json args = nlohmann::json::object();
    // Only an object message is read, turned into JSON text and parsed without exceptions.
    // Example: {"cmd":"save","args":[1]} gives name "save" and args [1]; a missing or null "args"
    // keeps the empty object, and {"cmd":5} leaves the name empty and gets the error reply.
    if (jsc_value_is_object(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      auto message = nlohmann::json::parse(text ? text : "", nullptr, false);
      g_free(text);
      if (message.is_object()) {
        if (auto c = message.find("cmd"); c != message.end() && c->is_string()) name = *c;
        if (auto a = message.find("args"); a != message.end() && !a->is_null()) args = *a;
      }
    }
    if (name.empty()) {
      webkit_script_message_reply_return_error_message(reply,
                                                       "invalid IPC message: expected {cmd, args}");
      return TRUE;
    }

    // The reply and the JS context are referenced here and released in the answer callback, so
    // both stay valid when the router answers after this handler has returned.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // Each channel id the router asks for becomes an OutboxChannel over the window's outbox; the
    // lambda copies the shared pointer, so channels keep the outbox alive past the window.
    std::shared_ptr<ChannelOutbox> outbox = self->outbox_;
    ChannelResolver channels = [outbox](std::uint64_t id) -> std::shared_ptr<call::Channel> {
      return std::make_shared<OutboxChannel>(outbox, id);
    };
    // On success the answer holds JSON text; on failure its error text becomes the reply's error
    // message.
    self->router_.handle(name, args, caller, std::move(channels), [reply, js](Answer answer) {
      if (answer) {
        // The answer goes over as its JSON text, which the page parses itself: a large
        // answer then costs the page one parse, in a task of its own, instead of
        // building the whole value while the reply is delivered.
        GBytes* text = g_bytes_new(answer->data(), answer->size());
        JSCValue* result = jsc_value_new_string_from_bytes(js, text);
        g_bytes_unref(text);
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    // TRUE tells WebKit the message is answered here, both for the error reply above and for the
    // reply the router gives later.
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Only navigation and new-window decisions are handled; FALSE leaves the others, such as
    // response decisions, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    // Control or Shift counts only for a user gesture; a scripted navigation with those keys held
    // is not modified.
    bool modified = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                    webkit_navigation_action_is_user_gesture(action);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A new-window request from a button above the first, such as the middle button (2), is
    // treated as an ordinary navigation.
    if (new_window && webkit_navigation_action_get_mouse_button(action) > 1) new_window = false;
    // The command and option keys of macOS: Super (or Meta) and Alt here.
    if (new_window && (modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD1_MASK)) != 0)
      new_window = false;
    // Follow lets WebKit load the address, OpenExternally ignores it here and hands it to the
    // desktop, Refuse ignores and logs it.
    switch (decide_link(uri, new_window, modified, dev_origin(self->context_))) {
      case LinkDecision::Follow:
        webkit_policy_decision_use(decision);
        break;
      case LinkDecision::OpenExternally:
        webkit_policy_decision_ignore(decision);
        open_with_default_handler(uri);
        break;
      case LinkDecision::Refuse:
        base::log::info(kTarget, "navigation to {} refused", uri);
        webkit_policy_decision_ignore(decision);
        break;
    }
    // TRUE in each case, since the decision has been made here.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
      const gchar* uri = webkit_web_view_get_uri(view);
      base::log::info(kTarget, "page loaded: {}", uri ? uri : "");
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer) {
    base::log::error(kTarget, "page failed to load: {}: {}", uri ? uri : "",
                     error && error->message ? error->message : "unknown error");
    // FALSE lets other handlers and WebKit's default handling of the failure run.
    return FALSE;
  }

  // The page's web process ended under the window (the window then shows nothing).
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer) {
    // Any reason other than the two named below is logged as unexpected.
    std::string_view why = "it ended unexpectedly";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "it exceeded the memory limit";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = "it was ended on request";
    base::log::error(kTarget, "the page's web process ended: {}", why);
  }

  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    // Runs on each change of the view's is-web-process-responsive property.
    if (webkit_web_view_get_is_web_process_responsive(view)) {
      base::log::info(kTarget, "the page's web process answers again");
    } else {
      base::log::warn(kTarget, "the page's web process does not answer");
    }
  }

#ifdef KESTRUNE_AUTOMATION
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Automation sessions reuse this window's view instead of creating one; after the handle is
    // closed this gives null.
    return self->view_->get();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // The version is read as major.minor.micro and parts not read stay 0: "1.4" gives 1.4.0, and
    // "2.0.0-beta" gives 2.0.0.
    std::sscanf(self->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }
#endif
};

WebWindow::WebWindow(const AppContext& context, IpcRouter& router)
    : context_(context), router_(router) {}

// Closing the outbox and nulling the shared view handle leave the outbox's sender, which holds
// that handle, finding no view; the web context reference from create is dropped last.
WebWindow::~WebWindow() {
  if (outbox_) outbox_->close();
  if (view_) view_->close();
  if (web_context_) g_object_unref(web_context_);
}

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(const AppContext& context,
                                                                         IpcRouter& router,
                                                                         bool automation) {
  // The constructor is private, so new is used instead of make_unique; the address handed to the
  // callbacks below stays the same when the unique_ptr is returned.
  std::unique_ptr<WebWindow> self(new WebWindow(context, router));
  follow_system_appearance();

  // A context of its own, so the scheme handler registered on it serves only views made with this
  // context.
  self->web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(self->web_context_, kScheme, &Callbacks::on_scheme_request,
                                         self.get(), nullptr);
#ifdef KESTRUNE_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(self->web_context_, TRUE);
    g_signal_connect(self->web_context_, "automation-started",
                     G_CALLBACK(&Callbacks::on_automation_started), self.get());
  }
#else
  // Without automation built in, the request is dropped, so the view is never marked as controlled
  // by automation.
  automation = false;
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Registered with reply, so each message on the "ipc" handler can be answered through on_ipc; a
  // failure ends creation before any view exists, and the destructor drops the web context.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc",
                                                                              nullptr)) {
    g_object_unref(content);
    return std::unexpected("cannot register the IPC message handler");
  }
  g_signal_connect(content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(&Callbacks::on_ipc), self.get());

  WebKitSettings* settings = webkit_settings_new();
#ifdef KESTRUNE_DEV_SERVER
  // Developer tools only in a development build; file-URL access and script-opened windows are off
  // in every build.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context_, "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to the content manager and settings, so the local ones are
  // dropped, before the null check so that neither is kept on failure.
  g_object_unref(content);
  g_object_unref(settings);
  if (!view) return std::unexpected("cannot create the web view");
  self->view_ = std::make_shared<ViewHandle>(view);
  // Channel scripts are scheduled through schedule_on_idle and evaluated in the view. The sender
  // returns false once the handle is null; otherwise it returns true at once and calls done when
  // evaluation finishes, whether it succeeded or failed.
  self->outbox_ = std::make_shared<ChannelOutbox>(
      &schedule_on_idle,
      [handle = self->view_](const std::string& script, std::function<void()> done) {
        WebKitWebView* target = handle->get();
        if (!target) return false;
        webkit_web_view_evaluate_javascript(
            target, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              // Takes back the heap copy of done made below and frees it after it runs; the result
              // value and any error are discarded.
              std::unique_ptr<std::function<void()>> done(
                  static_cast<std::function<void()>*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                           result, &error);
              if (value) g_object_unref(value);
              if (error) g_error_free(error);
              (*done)();
            },
            new std::function<void()>(std::move(done)));
        return true;
      });
  // Only decide-policy needs the window; the logging handlers get no user data.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Callbacks::on_decide_policy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&Callbacks::on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(&Callbacks::on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(&Callbacks::on_web_process_terminated), nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive",
                   G_CALLBACK(&Callbacks::on_responsive_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return std::unexpected("cannot create the window");
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, context.window.title.c_str());
  gtk_window_set_default_size(self->window_, context.window.width, context.window.height);
  gtk_window_set_resizable(self->window_, context.window.resizable ? TRUE : FALSE);
  gtk_widget_set_name(window, context.window.label.c_str());
  if (!context.icon.rgba.empty()) {
    // The icon is raw RGBA with 8 bits per channel, so each row is width × 4 bytes, e.g. 128 bytes
    // for a 32-pixel-wide icon; the pixbuf points at the context's bytes without copying them.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context.icon.width, context.icon.height,
                                               context.icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(self->window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  std::string start;
#ifdef KESTRUNE_DEV_SERVER
  start = context.dev_server_url;
#else
  // Leading slashes are stripped so the address has exactly one slash after the origin:
  // "/index.html" and "index.html" both give kAppOrigin followed by "/index.html".
  std::string_view url = context.window.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  start = fmt::format("{}/{}", kAppOrigin, url);
#endif
  webkit_web_view_load_uri(view, start.c_str());
  // The page starts loading before the window is shown and raised.
  gtk_widget_show_all(window);
  gtk_window_present(self->window_);
  return self;
}

void WebWindow::evaluate(const std::string& script) {
  WebKitWebView* view = view_ ? view_->get() : nullptr;
  // Before the view exists or after its handle is closed, the script is dropped; no result or
  // error is collected.
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kestrune::shell
