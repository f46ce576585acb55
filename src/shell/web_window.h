// The main window: a GTK window holding one web view that shows the embedded page under
// the "kestrune" scheme, passes the page's calls to the router and refuses navigation
// away from the application's own origin.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/channel.h"
#include "shell/ipc_router.h"
#include "shell/navigation.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kestrune::shell {

// The web view as long as it lives; what outlives it finds null.
class ViewHandle {
 public:
  explicit ViewHandle(WebKitWebView* view) : view_(view) {}
  WebKitWebView* get() const;  // main thread only
  void close();                // main thread only

 private:
  WebKitWebView* view_;
};

class WebWindow {
 public:
  static std::expected<std::unique_ptr<WebWindow>, std::string> create(const AppContext& context,
                                                                       IpcRouter& router,
                                                                       bool automation);
  ~WebWindow();
  GtkWindow* window() const { return window_; }
  // Evaluates a script in the page (main thread).
  void evaluate(const std::string& script);

 private:
  WebWindow(const AppContext& context, IpcRouter& router);
  struct Callbacks;

  const AppContext& context_;
  IpcRouter& router_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::shared_ptr<ViewHandle> view_;
  std::shared_ptr<ChannelOutbox> outbox_;  // channel messages bound for the view
};

}  // namespace kestrune::shell
