/*
 * Builds the script that hands the page one batch and runs each outbox's cycle. post queues a
 * message and arms a flush through Schedule only when none is armed and no batch is with the page.
 * flush takes everything pending and gives it to Evaluate, and delivered, run once the page has
 * finished that batch, arms a flush again only if messages gathered meanwhile. armed_ and
 * in_flight_, read and written under the mutex, keep it to one scheduled flush and one batch in
 * the page at a time.
 */
#include "shell/channel.h"

#include <glib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::shell {

std::string channel_batch_script(const std::vector<PendingMessage>& batch) {
  // 2 covers the outer brackets; 24 per message covers the longest uint64 id (20 digits) plus that
  // message's two brackets and two commas.
  std::size_t size = 2;
  for (const auto& [id, text] : batch) size += text.size() + 24;
  std::string array;
  array.reserve(size);
  array += '[';
  bool first = true;
  for (const auto& [id, text] : batch) {
    if (!first) array += ',';
    first = false;
    array += '[';
    array += std::to_string(id);
    array += ',';
    // The text goes in unescaped, so it must already be valid JSON: {(3, "{\"a\":1}"), (5,
    // "null")} gives [[3,{"a":1}],[5,null]].
    array += text;
    array += ']';
  }
  array += ']';
  // The array goes over as a string that the page parses as JSON: for a large batch the
  // JSON reader is much quicker than compiling the same text as a script literal.
  std::string literal = nlohmann::json(std::move(array))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The function's name appears twice, as a guard and as the call, so a page that has not defined
  // it yet skips the call instead of throwing.
  return fmt::format("{0} && {0}({1});", kChannelFunction, literal);
}

ChannelOutbox::ChannelOutbox(Schedule schedule, Evaluate evaluate)
    : schedule_(std::move(schedule)), evaluate_(std::move(evaluate)) {}

bool ChannelOutbox::post(std::uint64_t channel, std::string json_text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.emplace_back(channel, std::move(json_text));
    // A message posted while a flush is armed or a batch is in flight joins the next batch, which
    // delivered arms later.
    if (armed_ || in_flight_) return true;
    armed_ = true;
  }
  // Scheduled outside the lock; shared_from_this keeps the outbox alive until the flush runs, so
  // the outbox must be owned by a shared_ptr.
  schedule_([self = shared_from_this()] { self->flush(); });
  return true;
}

void ChannelOutbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // armed_ is left as it is: a flush that is already scheduled sees closed_ and returns.
  pending_.clear();
}

void ChannelOutbox::flush() {
  std::vector<PendingMessage> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping leaves pending_ empty for the next batch; an empty batch returns with in_flight_
    // still false, so the next post can arm again.
    batch.swap(pending_);
    armed_ = false;
    if (closed_ || batch.empty()) return;
    in_flight_ = true;
  }
  // False means the page is gone and done will not run; closing keeps later posts from queueing
  // messages that would never leave.
  if (!evaluate_(channel_batch_script(batch), [self = shared_from_this()] { self->delivered(); }))
    close();
}

void ChannelOutbox::delivered() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    if (closed_ || pending_.empty() || armed_) return;
    armed_ = true;
  }
  schedule_([self = shared_from_this()] { self->flush(); });
}

void schedule_on_idle(std::function<void()> task) {
  // GLib carries a plain pointer, so the task lives on the heap; the destroy callback deletes it
  // when the source is destroyed.
  auto* heap = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Returning G_SOURCE_REMOVE makes the task run once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The context keeps its own reference after attach; dropping ours lets the source be freed once
  // it has run.
  g_source_unref(source);
}

}  // namespace kestrune::shell
