#include "shell/channel.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace kestrune::shell {

WebKitWebView* ViewHandle::get() const { return view_; }
void ViewHandle::close() { view_ = nullptr; }

std::string channel_script(std::uint64_t id, const std::string& json_text) {
  return fmt::format("{0} && {0}({1}, {2});", kChannelFunction, id, json_text);
}

WebChannel::WebChannel(std::shared_ptr<ViewHandle> view, std::uint64_t id)
    : view_(std::move(view)), id_(id) {}

bool WebChannel::send(std::string json_text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(json_text));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  // One drain at a time keeps the order of the sends; it runs on the main thread.
  auto* self = new std::shared_ptr<WebChannel>(shared_from_this());
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<WebChannel>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<WebChannel>*>(data); });
  return true;
}

void WebChannel::drain() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  WebKitWebView* view = view_->get();
  if (!view) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return;
  }
  for (const auto& message : batch) {
    auto script = channel_script(id_, message);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace kestrune::shell
