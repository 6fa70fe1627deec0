// Writing a picture file: a new file beside the name, then renamed over it, so that the name
// holds either what it held or the whole picture, whatever fails or crashes; links at the name
// are replaced, never followed; folders, fifos, devices, read-only files and missing folders
// are refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "environment/env.h"
#include "fixture.h"
#include "picture/picture.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace picture_test {
namespace {

using picture::kPictureDone;
using picture::kPictureWriteFailed;

// Drives picture::write_file against real files in a temporary folder and checks the result code,
// the reason text, the bytes on disk and the folder's full listing. The plain cases go through the
// fixture's write() on the default environment. The failure and crash cases wrap that same
// environment in a FaultEnv and call write_file directly. Listing the folder after a write is what
// reveals a temporary file left behind, which reading the target alone would miss.
class WriteFile : public ::testing::Test {
 protected:
  // Sorted because directory iteration has no defined order, so tests can compare with a fixed
  // list. Dot files are listed too, so a leftover such as ".pic.svg.part" shows up.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Uses lstat so that a link at the path reports its own mode, not its target's. The mask drops
  // the file type bits and keeps the permission, set-id and sticky bits, so a regular file with
  // mode 0640 compares equal to 0640u.
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Clears the reason first, so a message from an earlier call cannot satisfy a later check.
  int write(const std::string& path, const std::string& bytes) {
    why.clear();
    return picture::write_file(env, path, bytes, why);
  }

  // GoogleTest builds a new fixture for each test, so each starts with its own folder and the
  // exact listings hold.
  support::TempDir dir;
  environment::Env& env = environment::default_env();
  std::string why;
};

TEST_F(WriteFile, WritesANewFileAndReplacesAnOldOneKeepingItsMode) {
  const std::string pic = dir.file("pic.svg");
  ASSERT_EQ(write(pic, "first"), kPictureDone) << why;
  EXPECT_EQ(support::read_all(pic), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"pic.svg"});

  ::chmod(pic.c_str(), 0640);
  ASSERT_EQ(write(pic, "second, longer"), kPictureDone) << why;
  EXPECT_EQ(support::read_all(pic), "second, longer");
  EXPECT_EQ(mode_of(pic), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"pic.svg"});
}

TEST_F(WriteFile, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::string victim = dir.file("victim.txt");
  support::write_all(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("pic.png").c_str()), 0);
  ASSERT_EQ(write(dir.file("pic.png"), "picture"), kPictureDone) << why;
  EXPECT_EQ(support::read_all(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("pic.png")));
  EXPECT_EQ(support::read_all(dir.file("pic.png")), "picture");
}

TEST_F(WriteFile, ANameTakenForTheNewFileIsLeftAloneAndAnotherTaken) {
  // Another user's link at the first temporary name: neither followed nor removed.
  const std::string victim = dir.file("victim.txt");
  support::write_all(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), dir.file(".pic.svg.part").c_str()), 0);
  ASSERT_EQ(write(dir.file("pic.svg"), "picture"), kPictureDone) << why;
  EXPECT_EQ(support::read_all(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".pic.svg.part")));
  EXPECT_EQ(support::read_all(dir.file("pic.svg")), "picture");
  // The dot sorts before letters, so the planted link comes first.
  EXPECT_EQ(names(), (std::vector<std::string>{".pic.svg.part", "pic.svg", "victim.txt"}));
}

TEST_F(WriteFile, RefusesFoldersReadOnlyFilesAndMissingFolders) {
  std::filesystem::create_directory(dir.file("sub"));
  support::write_all(dir.file("ro.svg"), "old");
  ::chmod(dir.file("ro.svg").c_str(), 0444);
  const bool root = ::geteuid() == 0;  // root may write anything: the read-only case differs
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {dir.file("sub"), "is a folder"},
      {dir.file("sub/"), "names a folder"},
      {dir.file("missing/pic.svg"), "cannot open the folder"},
      {dir.file("ro.svg"), "is read-only"},
  };
  for (const auto& c : cases) {
    // The skipped case leaves ro.svg untouched, so the checks after the loop hold for root as
    // well.
    if (root && std::string(c.says) == "is read-only") continue;
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write(c.path, "new"), kPictureWriteFailed);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  EXPECT_EQ(support::read_all(dir.file("ro.svg")), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"ro.svg", "sub"}));
}

// A fifo or a device at the name is no place for a picture: it is refused and stays what it
// was (a rename over it would replace /dev/null with a file, as root). A device node needs
// root to be made; without it only the fifo is tried.
TEST_F(WriteFile, RefusesAFifoAndADeviceNodeAndLeavesThem) {
  std::vector<std::string> specials;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  specials.push_back(dir.file("fifo"));
  if (::geteuid() == 0 && ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    specials.push_back(dir.file("null"));
  }
  for (const std::string& path : specials) {
    SCOPED_TRACE(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    EXPECT_EQ(write(path, "picture"), kPictureWriteFailed);
    EXPECT_NE(why.find("is not a plain file"), std::string::npos) << why;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
  }
  std::vector<std::string> left = names();
  EXPECT_EQ(left.size(), specials.size()) << "no part file is left";
}

TEST_F(WriteFile, AFailedWriteSyncOrRenameLeavesTheOldFileAndNoOther) {
  const std::string pic = dir.file("pic.svg");
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    support::write_all(pic, "old");
    // A new wrapper each round keeps one round's fault and call counts out of the next.
    support::FaultEnv faults(env);
    if (fault == 0) faults.fail_write_at(1, ENOSPC);
    if (fault == 1) faults.fail_sync_at(1);
    if (fault == 2) faults.fail_rename_at(1);
    why.clear();
    EXPECT_EQ(picture::write_file(faults, pic, std::string(10000, 'x'), why), kPictureWriteFailed);
    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    EXPECT_EQ(support::read_all(pic), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"pic.svg"});
  }
}

TEST_F(WriteFile, ACrashAtAnySyncLeavesTheOldOrTheWholeNewFile) {
  const std::string pic = dir.file("pic.svg");
  const std::string picture(5000, 'p');
  support::write_all(pic, "old");
  int syncs = 0;
  {
    // A run without faults counts the syncs, which sets how many crash points the loop below
    // tries.
    support::FaultEnv count(env);
    ASSERT_EQ(picture::write_file(count, pic, picture, why), kPictureDone) << why;
    syncs = count.syncs();
  }
  ASSERT_GE(syncs, 2);  // the file, then its folder
  for (int n = 1; n <= syncs; ++n) {
    SCOPED_TRACE(n);
    // The round before may have left the whole new picture, so the old content is put back first.
    support::write_all(pic, "old");
    support::FaultEnv faults(env);
    faults.crash_at_sync(n);
    why.clear();
    (void)picture::write_file(faults, pic, picture, why);
    // Must come before the read: it discards what was not synced, so the check sees what a crash
    // would leave.
    faults.drop_unsynced();
    const std::string now = support::read_all(pic);
    // Either content passes, but a mix, a truncated picture or an empty file fails. The message is
    // cut to 20 characters because the picture has 5000.
    EXPECT_TRUE(now == "old" || now == picture) << now.substr(0, 20);
  }
}

}  // namespace
}  // namespace picture_test
