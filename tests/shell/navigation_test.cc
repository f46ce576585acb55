/*
 * Tests the origin check and the link decision that keep the window on the application's own page.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

// Scheme and host match case-insensitively with any path, query or fragment, but a longer host
// such as localhost.evil.com does not. With an empty second argument no http origin counts, and a
// given development origin matches only on the same port, so 14200 is not 1420.
TEST(Navigation, LocalOriginIsTheSchemeHostOrTheDevelopmentServer) {
  for (const char* uri : {"kestrune://localhost", "kestrune://localhost/",
                          "kestrune://localhost/a?b#c", "KESTRUNE://LOCALHOST/index.html"}) {
    EXPECT_TRUE(is_local_origin(uri, "")) << uri;
  }
  for (const char* uri : {"kestrune://localhost.evil.com/", "kestrune://other/",
                          "https://localhost/", "http://localhost:1420/", "about:blank", ""}) {
    EXPECT_FALSE(is_local_origin(uri, "")) << uri;
  }
  EXPECT_TRUE(is_local_origin("http://localhost:1420/src/main.tsx", "http://localhost:1420"));
  EXPECT_FALSE(is_local_origin("http://localhost:14200/", "http://localhost:1420"));
}

TEST(Navigation, LinkDecisions) {
  struct Case {
    const char* uri;
    bool new_window;
    bool modified;
    LinkDecision expected;
  };
  // Local pages and about:blank are followed in place. Web, mailto and tel links open outside only
  // on a new-window or modified click. File and javascript links are always refused, and so is a
  // local page asked for in a new window.
  for (const Case& c : std::initializer_list<Case>{
           {"kestrune://localhost/index.html", false, false, LinkDecision::Follow},
           {"about:blank", false, false, LinkDecision::Follow},
           {"https://example.com/", true, false, LinkDecision::OpenExternally},
           {"mailto:help@kestrune.app", true, false, LinkDecision::OpenExternally},
           {"tel:+1555", false, true, LinkDecision::OpenExternally},
           {"http://example.com/", false, true, LinkDecision::OpenExternally},
           // A plain click on an outside link never leaves the application's page.
           {"https://example.com/", false, false, LinkDecision::Refuse},
           {"file:///etc/passwd", true, false, LinkDecision::Refuse},
           {"javascript:alert(1)", false, true, LinkDecision::Refuse},
           {"kestrune://localhost/other", true, false, LinkDecision::Refuse},
       }) {
    EXPECT_EQ(decide_link(c.uri, c.new_window, c.modified, ""), c.expected) << c.uri;
  }
}

}  // namespace
}  // namespace kestrune::shell
