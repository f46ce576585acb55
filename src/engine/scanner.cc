/*
 * Finds regenerable caches and hands them to sizing. `Scanner::scan` counts the applicable global
 * rules and the project directories, then emits Started. It then checks each global rule as a
 * literal directory or as a glob on its last path component, and asks each managed-cache strategy
 * for its cleanup options. Finally it walks each project directory, matching artifact rules
 * against directory names. Every find goes through `Discovery`, which emits a Found event and
 * records the roots of `recursive_scan` rules; `measure_and_relate` then fills in sizes, the
 * parent map and uncovered sizes.
 */
#include "engine/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "engine/fs/glob.h"
#include "engine/fs/home.h"
#include "engine/fs/walker.h"
#include "engine/sizes.h"
#include "engine/strategies/strategy.h"
#include "platform/dirent_reader.h"
#include "platform/file_io.h"
#include "platform/long_path.h"
#include "platform/unique_fd.h"

namespace kestrune::engine {
namespace {

// During project walks a directory with one of these names is pruned with its whole subtree, so
// artifacts inside it are never reported.
constexpr std::array<std::string_view, 5> kSkippedNames = {".git", ".svn", ".hg", ".DS_Store",
                                                           "__pycache__"};

// A rule with no platform list applies everywhere. With a list, only an exact, case-sensitive
// match of the running name counts, so an empty list matches nothing.
bool applies(const std::optional<std::vector<std::string>>& platforms, const std::string& name) {
  if (!platforms) return true;
  return std::find(platforms->begin(), platforms->end(), name) != platforms->end();
}

// Metadata following links says "directory".
bool is_directory(const std::string& path) {
  struct stat st {};
  return platform::stat_any_length(path, &st, true) == 0 && S_ISDIR(st.st_mode);
}

// join("/a", "b") and join("/a/", "b") both give "/a/b"; an empty parent gives "/b".
std::string join(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The fields a found location takes from any kind of rule.
template <class Rule>
CacheLocation rule_location(const Rule& rule, std::filesystem::path path, std::string name,
                            std::string category) {
  CacheLocation loc;
  loc.path = std::move(path);
  loc.name = std::move(name);
  // Risk text goes through `parse_risk`, so an unknown or misspelled value becomes MEDIUM rather
  // than failing.
  loc.risk = Scanner::parse_risk(rule.risk);
  loc.description = rule.description;
  loc.exists = true;
  loc.glob_pattern = rule.glob_pattern;
  loc.category = std::move(category);
  return loc;
}

// Adds the fields that only global rules carry on top of the shared ones.
CacheLocation global_location(const GlobalCacheRule& rule, const std::string& category,
                              std::string path, std::string name) {
  CacheLocation loc = rule_location(rule, std::move(path), std::move(name), category);
  loc.platforms = rule.platforms;
  loc.requires_elevation = rule.requires_elevation;
  loc.preserve_root = rule.preserve_root;
  return loc;
}

// Collects the locations of one scan and announces each as it is appended.
struct Discovery {
  // Held by reference, so a Discovery must not outlive the throttle passed to `scan`.
  ScanThrottle& throttle;
  std::vector<CacheLocation> locations;
  // Paths of found locations whose rule asks for `recursive_scan`; `build_parent_map` later nests
  // other locations under them.
  std::vector<std::filesystem::path> recursive_roots;
  std::uint64_t visited = 0;

  void add(CacheLocation loc) {
    throttle.emit(scan_event::Found{loc});
    locations.push_back(std::move(loc));
  }
  // Counts one event per applied global rule and per existing project directory, so `visited` can
  // end below the Started total when a project directory cannot be read.
  void searching(std::string path) {
    ++visited;
    throttle.emit(scan_event::Searching{std::move(path), visited});
  }
};

// Searching is emitted before the path is checked, so every applied rule advances the count even
// when nothing is found.
void scan_global_rule(const GlobalCacheRule& rule, const std::string& category, Discovery& d) {
  const std::string path = fs::expand_tilde(rule.path);
  d.searching(base::lossy_text(path));

  // A '*' anywhere in the unexpanded rule path makes it a glob even when the flag is false.
  const bool is_glob = rule.glob_pattern || rule.path.find('*') != std::string::npos;
  if (!is_glob) {
    if (!is_directory(path)) return;
    if (rule.recursive_scan) d.recursive_roots.emplace_back(path);
    d.add(global_location(rule, category, path, rule.name));
    return;
  }

  // Only the last component is a pattern; the rest is taken literally.
  const auto parent = fs::parent_of(path);
  const auto pattern_text = fs::last_component(path);
  // An empty or missing parent, or a pattern that is not valid UTF-8, yields no matches.
  if (!parent || !pattern_text || parent->empty() || !base::is_valid_utf8(*pattern_text)) return;
  const std::string parent_dir(*parent);
  const fs::GlobPattern pattern(*pattern_text);

  // Matches are gathered first so the directory handle is closed before any Found event goes out.
  std::vector<std::pair<std::string, std::string>> matches;  // path, entry name
  {
    const platform::UniqueFd dir(platform::open_any_length(parent_dir, O_RDONLY | O_DIRECTORY));
    if (!dir) return;
    std::vector<char> buffer(32 * 1024);
    platform::DirentReader reader(dir.get(), buffer.data(), buffer.size());
    while (auto entry = reader.next()) {
      if (!base::is_valid_utf8(entry->name) || !pattern.matches(entry->name)) continue;
      struct stat st {};
      const std::string name(entry->name);
      // Flags 0 follows links, so a link to a directory matches like a directory.
      if (::fstatat(dir.get(), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string entry_path = join(parent_dir, entry->name);
      matches.emplace_back(std::move(entry_path), std::string(entry->name));
    }
    // An entry that cannot be read ends the listing; what was matched before it counts.
  }
  for (auto& [match_path, entry_name] : matches) {
    if (rule.recursive_scan) d.recursive_roots.emplace_back(match_path);
    // For example, rule name "Caches" and entry "tmp" give the name "Caches (tmp)".
    d.add(global_location(rule, category, std::move(match_path),
                          rule.name + " (" + entry_name + ")"));
  }
}

void scan_managed_rule(const ManagedCacheRule& rule, Discovery& d) {
  auto strategy = strategies::get_strategy(rule.strategy);
  // An unknown strategy name, an Unavailable probe or no options all yield nothing for this rule.
  if (!strategy) return;
  const auto probe = strategy->probe();
  if (probe == strategies::ProbeResult::Unavailable) return;
  auto options = strategy->get_cleanup_options();
  if (!options) return;
  for (const CleanupOption& option : *options) {
    CacheLocation loc;
    loc.path = "managed://" + rule.strategy + "/" + option.id;
    loc.name = rule.name + ": " + option.name;
    loc.risk = option.risk;
    loc.description = option.description;
    loc.size = option.size;
    loc.exists = true;
    loc.platforms = rule.platforms;
    // Any probe result other than NeedsElevation leaves elevation off.
    loc.requires_elevation = probe == strategies::ProbeResult::NeedsElevation;
    loc.category = "managed_caches";
    loc.managed_strategy = rule.strategy;
    loc.managed_option_id = option.id;
    d.add(std::move(loc));
  }
}

// Whether `indicator`, taken relative to the directory that holds the entry, names
// something whose metadata can be read (links followed). That directory is `parent_fd`
// when it is open, else the path's parent.
bool indicator_present(const std::string& indicator, int parent_fd,
                       const std::filesystem::path& entry) {
  struct stat st {};
  // An indicator containing NUL cannot be passed to the system call, so it counts as absent.
  if (platform::has_nul(indicator)) return false;
  if (parent_fd >= 0) return ::fstatat(parent_fd, indicator.c_str(), &st, 0) == 0;
  const auto parent = fs::parent_of(entry.native());
  const std::filesystem::path base = parent ? std::filesystem::path(std::string(*parent)) : entry;
  return platform::stat_any_length((base / indicator).native(), &st, true) == 0;
}

bool artifact_matches(const ProjectArtifactRule& rule, std::string_view name,
                      const fs::GlobPattern* pattern, const std::filesystem::path& entry,
                      int parent_fd) {
  // `pattern` must be non-null whenever `glob_pattern` is true; `scan` builds `rule_patterns` to
  // keep that.
  const bool name_ok = rule.glob_pattern ? pattern->matches(name) : name == rule.pattern;
  if (!name_ok) return false;
  // No indicators means the name alone decides; otherwise one readable indicator is enough.
  if (!rule.indicators) return true;
  return std::any_of(
      rule.indicators->begin(), rule.indicators->end(),
      [&](const std::string& indicator) { return indicator_present(indicator, parent_fd, entry); });
}

// First component of `entry` below `root`; none for the root itself or a non-UTF-8 name.
std::optional<std::string> project_root_of(const std::string& root, const std::string& entry) {
  // Compares by byte length only and assumes `entry` starts with `root`: root "/p" and entry
  // "/p/app/build" give "app".
  if (entry.size() <= root.size()) return std::nullopt;
  std::string_view rest = std::string_view(entry).substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::string_view first = rest.substr(0, rest.find('/'));
  if (first.empty() || !base::is_valid_utf8(first)) return std::nullopt;
  return std::string(first);
}

void scan_project(const std::filesystem::path& root, std::uint32_t max_depth,
                  fs::GlobMatcher& excludes, const CacheRules& rules,
                  const std::vector<std::optional<fs::GlobPattern>>& rule_patterns, Discovery& d) {
  {
    struct stat st {};
    // A project directory whose metadata cannot be read is skipped without a Searching or Error
    // event.
    if (platform::stat_any_length(root.native(), &st, true) != 0) return;
  }
  d.searching(base::lossy_text(root));

  fs::Walker walker(root, max_depth);
  while (auto item = walker.next()) {
    // A walk error becomes an Error event and the walk goes on with the next entry.
    if (!item->has_value()) {
      const fs::WalkError& error = item->error();
      d.throttle.emit(scan_event::Error{
          error.path ? std::optional<std::string>(base::lossy_text(*error.path)) : std::nullopt,
          error.message()});
      continue;
    }
    const fs::WalkEntry& entry = **item;
    const std::string& path = entry.path.native();
    std::string_view name = fs::last_component(path).value_or(path);
    // A non-UTF-8 name is compared as an empty name.
    if (!base::is_valid_utf8(name)) name = {};

    const bool is_dir = entry.type == fs::EntryType::Directory;
    const bool skipped =
        std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end() ||
        excludes.matches(name);
    if (skipped) {
      // Skipped files are just ignored; a skipped directory also has its subtree pruned.
      if (is_dir) walker.skip_subtree();
      continue;
    }
    if (!is_dir) continue;

    // The first matching rule in catalogue order wins. Its subtree is pruned, so artifacts nested
    // inside a found one are not reported separately.
    for (std::size_t r = 0; r < rules.project_artifacts.size(); ++r) {
      const ProjectArtifactRule& rule = rules.project_artifacts[r];
      const fs::GlobPattern* pattern = rule_patterns[r] ? &*rule_patterns[r] : nullptr;
      if (!artifact_matches(rule, name, pattern, entry.path, walker.parent_fd())) continue;
      CacheLocation loc = rule_location(rule, entry.path, rule.name, "project");
      loc.pattern = rule.pattern;
      loc.can_regenerate = rule.can_regenerate;
      loc.indicators = rule.indicators;
      loc.project_root = project_root_of(root.native(), path);
      d.add(std::move(loc));
      walker.skip_subtree();
      break;
    }
  }
}

}  // namespace

ScanResult Scanner::scan(const std::optional<std::vector<std::filesystem::path>>& project_dirs,
                         std::uint32_t max_depth, const std::vector<std::string>& exclude_patterns,
                         ScanThrottle& throttle) const {
  Discovery d{throttle, {}, {}, 0};

  // 1. Count and start.
  const auto globals = rules_.global_rules_with_category();
  // The total counts the project directories as given, including any that later turn out
  // unreadable.
  std::uint64_t total = 0;
  for (const auto& [rule, category] : globals) {
    if (applies(rule->platforms, platform_)) ++total;
  }
  if (project_dirs) total += project_dirs->size();
  throttle.emit(scan_event::Started{total});

  // 2. Global rules.
  for (const auto& [rule, category] : rules_.global_rules_with_category()) {
    if (applies(rule->platforms, platform_)) scan_global_rule(*rule, category, d);
  }

  // 3. Managed caches.
  for (const ManagedCacheRule& rule : rules_.managed_caches) {
    if (applies(rule.platforms, platform_)) scan_managed_rule(rule, d);
  }

  // 4. Project directories.
  if (project_dirs && !project_dirs->empty()) {
    // All patterns as one: each name is matched once, whatever the list holds.
    fs::GlobMatcher excludes(fs::GlobPattern::any_of(exclude_patterns));
    // Compiled once per scan, by position parallel to `project_artifacts`; literal rules hold
    // nullopt.
    std::vector<std::optional<fs::GlobPattern>> rule_patterns;
    for (const auto& rule : rules_.project_artifacts) {
      rule_patterns.push_back(rule.glob_pattern ? std::optional<fs::GlobPattern>(rule.pattern)
                                                : std::nullopt);
    }
    for (const auto& dir : *project_dirs) {
      scan_project(dir, max_depth, excludes, rules_, rule_patterns, d);
    }
  }

  // 5. Sizes, parent map, uncovered sizes.
  ScanResult result;
  // Sizes are written into `d.locations` here, so the move into the result must come after.
  measure_and_relate(d.locations, d.recursive_roots, throttle, result);
  result.locations = std::move(d.locations);

  // 6. Done.
  throttle.emit(scan_event::Completed{});
  return result;
}

RiskLevel Scanner::parse_risk(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale makes casing independent of the user's locale, so "high" maps to HIGH
  // everywhere.
  s.toUpper(icu::Locale::getRoot());
  std::string upper;
  s.toUTF8String(upper);
  if (upper == "LOW") return RiskLevel::LOW;
  if (upper == "HIGH") return RiskLevel::HIGH;
  return RiskLevel::MEDIUM;
}

// Chosen at compile time: every non-Apple build reports "linux".
std::string_view running_platform_name() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace kestrune::engine
