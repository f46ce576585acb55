// Deleting the request file acts only on the file that was read.
#include "helper/request_input.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kestrune::helper {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(RequestInput, DeletesTheRequestFileOnlyWhileItIsTheFileThatWasRead) {
  TempDir t;
  const auto path = t.file("dir/.tmpabc123", 3);
  auto read = read_request_file(path.c_str(), getuid());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bytes, "xxx");

  // Another file put under the same name in the meantime stays.
  stdfs::rename(path, t / "dir/moved");
  t.file("dir/.tmpabc123", 5);
  delete_request_file(path.c_str(), *read);
  EXPECT_TRUE(stdfs::exists(path));

  // So does the file itself once its folder is swapped for a link to another folder.
  stdfs::remove(path);
  stdfs::rename(t / "dir/moved", path);
  stdfs::rename(t / "dir", t / "real");
  t.link("dir", t / "other");
  t.file("other/.tmpabc123", 1);
  delete_request_file(path.c_str(), *read);
  EXPECT_TRUE(stdfs::exists(t / "other/.tmpabc123"));
  EXPECT_TRUE(stdfs::exists(t / "real/.tmpabc123"));

  delete_request_file((t / "real/.tmpabc123").c_str(), *read);
  EXPECT_FALSE(stdfs::exists(t / "real/.tmpabc123"));
}

}  // namespace
}  // namespace kestrune::helper
