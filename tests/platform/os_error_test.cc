/*
 * Checks that os_error_text gives the system's description of an errno value followed by its
 * number, as in "(os error 2)".
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrune::platform {
namespace {

TEST(OsErrorText, SystemDescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kestrune::platform
