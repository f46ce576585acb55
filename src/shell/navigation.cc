/*
 * Decides where the web view may go by matching a URI, without regard to letter case, against the
 * application's origin and the development server's address. A match counts only at a boundary,
 * and decide_link weighs it together with the scheme and how the link was opened.
 */
#include "shell/navigation.h"

#include "base/ascii.h"

namespace kestrune::shell {

namespace {

// True when `uri` is `origin` itself or lies below it ("origin/..", "origin?..", "origin#..").
bool within_origin(std::string_view uri, std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  if (origin.empty() || !base::starts_with_nocase(uri, origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool external_scheme(std::string_view uri) {
  return base::starts_with_nocase(uri, "http:") || base::starts_with_nocase(uri, "https:") ||
         base::starts_with_nocase(uri, "mailto:") || base::starts_with_nocase(uri, "tel:");
}

}  // namespace

bool is_local_origin(std::string_view uri, std::string_view dev_server_url) {
  return within_origin(uri, kAppOrigin) || within_origin(uri, dev_server_url);
}

LinkDecision decide_link(std::string_view uri, bool new_window, bool modified,
                         std::string_view dev_server_url) {
  bool local = is_local_origin(uri, dev_server_url);
  // A local address stays out of this branch even when it is http, so a development server link
  // opens in the window rather than outside it.
  if ((new_window || modified) && external_scheme(uri) && !local) {
    return LinkDecision::OpenExternally;
  }
  if (new_window) return LinkDecision::Refuse;  // the application has one window
  // A link that is neither local nor about:blank, including an external one clicked without a
  // modifier, is refused.
  if (local || uri == "about:blank") return LinkDecision::Follow;
  return LinkDecision::Refuse;
}

}  // namespace kestrune::shell
