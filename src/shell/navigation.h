// Where the web view may go: the application's own origin stays in the window, outside
// links the user asked to open elsewhere go to the system's default handler, and every
// other address is refused.
#pragma once

#include <string_view>

namespace kestrune::shell {

inline constexpr const char* kScheme = "kestrune";
inline constexpr const char* kAppOrigin = "kestrune://localhost";

// Whether `uri` belongs to the application's own page: "kestrune://localhost/..." or, when
// `dev_server_url` is not empty (a development build), the development server's address.
bool is_local_origin(std::string_view uri, std::string_view dev_server_url);

enum class LinkDecision { Follow, OpenExternally, Refuse };

// `new_window`: the link asked for a new window (target "_blank") with the primary button;
// `modified`: control or shift was held. Only "http:", "https:", "mailto:" and "tel:"
// addresses are handed to the system.
LinkDecision decide_link(std::string_view uri, bool new_window, bool modified,
                         std::string_view dev_server_url);

}  // namespace kestrune::shell
