// Progress channels of the page's calls. Every message bound for one web view goes into
// that view's outbox; the first message of a main-loop turn arms one flush, and the flush
// hands the page everything pending, from all channels, in the order of the sends, with
// one evaluation of `window.__KESTRUNE_CHANNEL__(text)`, text being the JSON text of
// `[[id, message], ...]`. While the page
// is still running one batch, the next one gathers: a page that is busy drawing gets
// fewer, larger batches instead of a queue of evaluations that would keep it from
// drawing at all. The page relies on there being at most one batch with it at a time:
// a message posted before a command answers reaches the page at the latest in the second
// batch after that answer, so it closes the command's channel then (ui/src/lib/ipc.ts).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "call/call.h"

namespace kestrune::shell {

// The page's function that receives a batch of channel messages.
inline constexpr const char* kChannelFunction = "window.__KESTRUNE_CHANNEL__";

// One message waiting for the page: the channel's id and the message's JSON text.
using PendingMessage = std::pair<std::uint64_t, std::string>;

// The script that hands the page one batch, in the given order, as a JSON text.
std::string channel_batch_script(const std::vector<PendingMessage>& batch);

class ChannelOutbox : public std::enable_shared_from_this<ChannelOutbox> {
 public:
  // Runs a task once on the main thread, on a later turn of its loop (any thread may call).
  using Schedule = std::function<void(std::function<void()>)>;
  // Evaluates a script in the page (main thread) and calls `done` on the main thread once
  // the page has run it (or failed to); false, without calling `done`, when the page is
  // gone.
  using Evaluate = std::function<bool(const std::string& script, std::function<void()> done)>;

  ChannelOutbox(Schedule schedule, Evaluate evaluate);

  // Any thread. False once the outbox is closed (the message is dropped).
  bool post(std::uint64_t channel, std::string json_text);
  // Main thread: drops what is pending and refuses later messages.
  void close();

 private:
  void flush();
  void delivered();

  Schedule schedule_;
  Evaluate evaluate_;
  std::mutex mutex_;
  std::vector<PendingMessage> pending_;
  bool armed_ = false;      // a flush is scheduled
  bool in_flight_ = false;  // the page has not finished the last batch yet
  bool closed_ = false;
};

// The channel that a command sends on: its messages go to the view's outbox.
class OutboxChannel : public call::Channel {
 public:
  OutboxChannel(std::shared_ptr<ChannelOutbox> outbox, std::uint64_t id)
      : outbox_(std::move(outbox)), id_(id) {}
  bool send(std::string json_text) override { return outbox_->post(id_, std::move(json_text)); }

 private:
  std::shared_ptr<ChannelOutbox> outbox_;
  std::uint64_t id_;
};

// Schedule for the GLib main loop: an idle source on the default main context, so input
// and drawing go first and everything sent meanwhile joins the same batch.
void schedule_on_idle(std::function<void()> task);

}  // namespace kestrune::shell
