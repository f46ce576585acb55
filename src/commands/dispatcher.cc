#include "commands/dispatcher.h"

#include <array>
#include <exception>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "commands/commands.h"
#include "platform/thread_priority.h"

namespace kestrune::commands {
namespace {

enum class Kind { Immediate, Long };

struct Entry {
  std::string_view name;
  Kind kind;
};

constexpr std::array<Entry, 9> kTable{{
    {"init_rules", Kind::Immediate},
    {"get_category_metadata", Kind::Immediate},
    {"reset_allowed_paths", Kind::Immediate},
    {"save_results", Kind::Immediate},
    {"load_results", Kind::Immediate},
    {"scan", Kind::Long},
    {"clean", Kind::Long},
    {"clean_managed", Kind::Long},
    {"clean_elevated", Kind::Long},
}};

const Entry* find_entry(std::string_view name) {
  for (const Entry& entry : kTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Answer run_body(std::string_view name, const Arguments& args, AppState& state,
                const Environment& env) {
  if (name == "init_rules") return init_rules(state, env);
  if (name == "get_category_metadata") return get_category_metadata(state);
  if (name == "reset_allowed_paths") return reset_allowed_paths(state);
  if (name == "save_results") return save_results(args);
  if (name == "load_results") return load_results(args);
  if (name == "scan") return scan(args, state, env);
  if (name == "clean") return clean(args, state);
  if (name == "clean_managed") return clean_managed(args, state);
  return clean_elevated(args, state, env);
}

// The last answer left when even a failure text cannot be formatted: short enough to be
// held without any allocation.
constexpr std::string_view kOutOfMemory = "out of memory";
static_assert(kOutOfMemory.size() < sizeof(std::string));

Answer failure(std::string_view name, std::string_view what) noexcept {
  try {
    if (what.empty()) return std::unexpected(fmt::format("command {} failed", name));
    return std::unexpected(fmt::format("command {} failed: {}", name, what));
  } catch (...) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

// Runs one body; a failure inside it (a poisoned lock, memory running out, anything
// thrown) becomes the call's answer, so no caller is left waiting and nothing ends the
// program.
Answer run_guarded(std::string_view name, const nlohmann::json& json_args,
                   const ChannelResolver& channels, AppState& state,
                   const Environment& env) noexcept {
  try {
    const Arguments args(name, json_args, channels);
    return run_body(name, args, state, env);
  } catch (const PoisonedLockError& error) {
    try {
      return std::unexpected(std::string(error.what()));
    } catch (...) {
      return std::unexpected(std::string(kOutOfMemory));
    }
  } catch (const std::bad_alloc&) {
    return failure(name, "not enough memory");
  } catch (const std::exception& error) {
    return failure(name, error.what());
  } catch (...) {
    return failure(name, {});
  }
}

// Hands the answer on. Should that fail (memory again), the short text is tried once;
// a worker thread never lets anything escape, which would end the program.
void deliver(const Completion& done, Answer answer) noexcept {
  try {
    done(std::move(answer));
  } catch (...) {
    try {
      done(std::unexpected(std::string(kOutOfMemory)));
    } catch (...) {
    }
  }
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, Environment env)
    : state_(std::move(state)), env_(std::move(env)) {}

bool Dispatcher::has_command(std::string_view name) const { return find_entry(name) != nullptr; }

void Dispatcher::invoke(std::string_view name, const nlohmann::json& args, ChannelResolver channels,
                        Completion done) {
  const Entry* entry = find_entry(name);
  if (entry == nullptr) {
    done(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  if (entry->kind == Kind::Immediate) {
    deliver(done, run_guarded(entry->name, args, channels, *state_, env_));
    return;
  }
  std::shared_ptr<Completion> completion;
  try {
    completion = std::make_shared<Completion>(std::move(done));
    std::thread([entry, args, channels = std::move(channels), completion, state = state_,
                 env = env_] {
      // Long commands walk folders; the window's threads come first.
      platform::mark_thread_as_background();
      deliver(*completion, run_guarded(entry->name, args, channels, *state, env));
    }).detach();
  } catch (const std::exception& error) {
    // No worker (no thread, or no memory for the call's copy): the call is answered here.
    Answer answer = failure(entry->name, {});
    try {
      answer = std::unexpected(
          fmt::format("command {} could not start its worker: {}", entry->name, error.what()));
    } catch (...) {
    }
    deliver(completion ? *completion : done, std::move(answer));
  }
}

}  // namespace kestrune::commands
