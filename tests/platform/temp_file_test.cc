// Temporary files and folders: unique, exclusive, owner-only, gone on every way out, and
// told apart from a dead process's leftovers by their lock.
#include "platform/temp_file.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  kestrune::testing::TempDir temp_;
  const fsys::path& dir_ = temp_.path();
};

TEST_F(TempFileTest, CreatesOwnerOnlyFilesWithUniqueNamesAndRemovesThem) {
  std::set<fsys::path> names;
  fsys::path kept;
  {
    auto file = TempFile::create(dir_);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(
        std::regex_match(file->path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
    struct stat info {};
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(file->write_all("request bytes"));
    file->close();
    std::ifstream in(file->path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "request bytes");
    kept = file->path();
    for (int i = 0; i < 50; ++i) {
      auto other = TempFile::create(dir_);
      ASSERT_TRUE(other);
      EXPECT_TRUE(names.insert(other->path()).second);
    }
  }
  EXPECT_FALSE(fsys::exists(kept));
  EXPECT_TRUE(fsys::is_empty(dir_));
}

TEST_F(TempFileTest, RemoveIsIdempotentAndSurvivesAFileAlreadyDeleted) {
  auto file = TempFile::create(dir_);
  ASSERT_TRUE(file);
  fsys::remove(file->path());
  file->remove();
  file->remove();
  EXPECT_TRUE(fsys::is_empty(dir_));
  // A moved-from file removes nothing; the moved-to one owns the path.
  auto first = TempFile::create(dir_);
  ASSERT_TRUE(first);
  TempFile moved = std::move(*first);
  EXPECT_TRUE(fsys::exists(moved.path()));
}

TEST_F(TempFileTest, FailureNamesTheErrorAndTheTriedPath) {
  auto missing = TempFile::create(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::regex_match(
      missing.error(),
      std::regex(
          R"(No such file or directory \(os error 2\) at path ".*/absent/\.tmp[A-Za-z0-9]{6}")")))
      << missing.error();
}

TEST_F(TempFileTest, DefaultsToTmpdir) {
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto file = TempFile::create();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path().parent_path(), dir_);
}

std::set<std::string> names_in(const fsys::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fsys::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A file under a temporary name is a leftover only once no process holds its lock; an
// unnamed one has no name until it is given one.
TEST_F(TempFileTest, TemporaryNamesAreLeftoversOnlyOnceTheirLockIsFree) {
  auto scratch = TempFile::create_unlinked(dir_);
  ASSERT_TRUE(scratch);
  ASSERT_TRUE(scratch->write_all("scratch"));
  EXPECT_TRUE(fsys::is_empty(dir_));

  auto named = TempFile::create_named(dir_, ".r.", 0600);
  ASSERT_TRUE(named);
  EXPECT_TRUE(
      std::regex_match(named->path().filename().string(), std::regex(R"(\.r\.[A-Za-z0-9]{6})")));
  remove_leftovers(dir_, ".r.");
  EXPECT_TRUE(fsys::exists(named->path()));
  UniqueFd held = named->release();  // the file stays, and so does the lock
  remove_leftovers(dir_, ".r.");
  EXPECT_EQ(names_in(dir_).size(), 1u);
  held.reset();
  remove_leftovers(dir_, ".r.");
  EXPECT_TRUE(fsys::is_empty(dir_));

  auto unnamed = TempFile::create_unnamed(dir_);
  if (!unnamed && TempFile::no_unnamed_files(unnamed.error())) GTEST_SKIP();
  ASSERT_TRUE(unnamed) << unnamed.error();
  ASSERT_TRUE(unnamed->write_all("text"));
  EXPECT_TRUE(fsys::is_empty(dir_));
  ASSERT_TRUE(unnamed->link_named(".r."));
  remove_leftovers(dir_, ".r.");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{unnamed->path().filename()});
  ASSERT_TRUE(unnamed->rename_over(dir_ / "final"));
  unnamed->remove();
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"final"});

  auto second = TempFile::create_unnamed(dir_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->link_as(dir_ / "final").error(), EEXIST);
  ASSERT_TRUE(second->link_as(dir_ / "other"));
  second->remove();
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"final", "other"}));
}

// A temporary folder goes with everything in it (a link inside is removed, not followed);
// a kept, marked one is a leftover once its lock is free.
TEST_F(TempFileTest, TemporaryFoldersGoWholeOrStayAsMarkedLeftovers) {
  std::ofstream(dir_ / "outside") << "stays";
  UniqueFd parent(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string kept_name;
  {
    auto gone = TempFolder::create(dir_, ".w-");
    ASSERT_TRUE(gone);
    EXPECT_EQ(fsys::status(gone->path()).permissions(), fsys::perms::owner_all);
    fsys::create_directories(gone->path() / "a" / "b");
    fsys::create_symlink(dir_ / "outside", gone->path() / "a" / "link");
    auto kept = TempFolder::create(dir_, ".w-");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->mark(".marker"));
    kept_name = kept->path().filename();
    EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), kept_name, ".marker"));
    kept->keep();
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"outside", kept_name}));
  EXPECT_TRUE(TempFolder::claim_leftover(parent.get(), kept_name, ".marker"));
  EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), "outside", ".marker"));
}

// The handle form: a new folder opened through its parent's handle and marked through its
// own; it is a leftover only once its lock is free, only for its owner, and a claimed
// leftover's lock stays with the claim.
TEST_F(TempFileTest, FoldersMadeOnHandlesAreMarkedAndClaimedOnlyWhenTheirLockIsFree) {
  UniqueFd parent(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto made = TempFolder::create_at(parent.get(), ".w-", ".marker");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::regex_match(made->name, std::regex(R"(\.w-[A-Za-z0-9]{6})")));
  struct stat by_handle {
  }, by_name{}, marker{};
  ASSERT_EQ(::fstat(made->dir.get(), &by_handle), 0);
  ASSERT_EQ(::lstat((dir_ / made->name).c_str(), &by_name), 0);
  EXPECT_EQ(by_handle.st_ino, by_name.st_ino);
  EXPECT_EQ(by_name.st_mode & 07777, 0700u);
  ASSERT_EQ(::fstatat(made->dir.get(), ".marker", &marker, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(marker.st_mode));

  EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), made->name, ".marker"));
  made->marker.reset();
  EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), made->name, ".marker", ::geteuid() + 1));
  auto claimed = TempFolder::claim_leftover(parent.get(), made->name, ".marker", ::geteuid());
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), made->name, ".marker"));
  claimed.reset();
  EXPECT_TRUE(TempFolder::claim_leftover(parent.get(), made->name, ".marker"));

  // A link to a marked folder is no leftover.
  fsys::create_directory_symlink(dir_ / made->name, dir_ / ".w-linked");
  EXPECT_FALSE(TempFolder::claim_leftover(parent.get(), ".w-linked", ".marker"));
}

// Runs `call` on a thread of its own whose mkdirat is not carried out: `instead` gets its
// folder handle and name and does what another process could do to that name, and the
// call is told its folder was made. Empty when the system cannot intercept calls.
std::optional<std::expected<TempFolder::Opened, int>> with_name_taken(
    const std::function<std::expected<TempFolder::Opened, int>()>& call,
    const std::function<void(int dir, const char* name)>& instead) {
  std::promise<int> listener_made;
  auto listener_future = listener_made.get_future();
  std::optional<std::expected<TempFolder::Opened, int>> result;
  std::thread worker([&] {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdirat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    const int listener =
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            ? -1
            : static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                         SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    listener_made.set_value(listener);
    if (listener >= 0) result = call();
  });
  UniqueFd listener(listener_future.get());
  if (listener) {
    seccomp_notif request{};
    if (::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) {
      // The same process: the handle and the name are this process's own.
      instead(static_cast<int>(request.data.args[0]),
              reinterpret_cast<const char*>(request.data.args[1]));
      seccomp_notif_resp answer{};
      answer.id = request.id;
      ::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }
  worker.join();
  return result;
}

// What the folder's name holds when it is opened is used only when it is the new folder.
TEST_F(TempFileTest, AFolderMadeOnHandlesIsRefusedWhenItsNameWasTakenOver) {
  const fsys::path outside = dir_ / "outside";
  fsys::create_directory(outside);
  struct Case {
    const char* what;
    std::function<void(int, const char*)> take;
    std::set<int> errors;
  };
  const Case cases[] = {
      {"a link to another folder",
       [&](int dir, const char* name) { ::symlinkat(outside.c_str(), dir, name); },
       {ELOOP, ENOTDIR}},
      {"another user's folder",
       [](int dir, const char* name) {
         ::mkdirat(dir, name, 0700);
         ::fchownat(dir, name, 65534, 65534, AT_SYMLINK_NOFOLLOW);
       },
       {EPERM}},
      {"a folder others may enter",
       [](int dir, const char* name) {
         ::mkdirat(dir, name, 0700);
         ::fchmodat(dir, name, 0755, 0);
       },
       {EPERM}},
  };
  UniqueFd parent(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const Case& c : cases) {
    std::string taken;
    auto made = with_name_taken([&] { return TempFolder::create_at(parent.get(), ".w-", ".m"); },
                                [&](int dir, const char* name) {
                                  taken = name;
                                  c.take(dir, name);
                                });
    if (!made) GTEST_SKIP() << "system calls cannot be intercepted here";
    ASSERT_FALSE(taken.empty()) << c.what;
    ASSERT_FALSE(*made) << c.what;
    EXPECT_TRUE(c.errors.contains(made->error())) << c.what << ": " << made->error();
    // Nothing was put into what took the name, and it stays.
    struct stat left {};
    EXPECT_EQ(::fstatat(parent.get(), taken.c_str(), &left, AT_SYMLINK_NOFOLLOW), 0) << c.what;
    EXPECT_TRUE(fsys::is_empty(outside)) << c.what;
    if (!S_ISLNK(left.st_mode)) {
      EXPECT_TRUE(fsys::is_empty(dir_ / taken)) << c.what;
    }
  }
}

}  // namespace
}  // namespace kestrune::platform
