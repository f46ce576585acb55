// A progress channel of one call, delivered to the page by evaluating
// `window.__KESTRUNE_CHANNEL__(id, message)` in the web view, on the main thread, in the
// order the sends were made.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"

typedef struct _WebKitWebView WebKitWebView;

namespace kestrune::shell {

// The page's function that receives channel messages.
inline constexpr const char* kChannelFunction = "window.__KESTRUNE_CHANNEL__";

// The web view as long as it lives; channels that outlive it drop their messages.
class ViewHandle {
 public:
  explicit ViewHandle(WebKitWebView* view) : view_(view) {}
  WebKitWebView* get() const;  // main thread only
  void close();                // main thread only

 private:
  WebKitWebView* view_;
};

// The script that delivers one message.
std::string channel_script(std::uint64_t id, const std::string& json_text);

class WebChannel : public commands::Channel, public std::enable_shared_from_this<WebChannel> {
 public:
  WebChannel(std::shared_ptr<ViewHandle> view, std::uint64_t id);
  bool send(std::string json_text) override;

 private:
  void drain();
  std::shared_ptr<ViewHandle> view_;
  std::uint64_t id_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace kestrune::shell
