/*
 * Checks an Env confined to one folder, which finds bare names through a descriptor held open and
 * not through a path. The fixture lays out a file, a link leading outside and a subfolder, then
 * builds the FolderEnv on the open descriptor. Names that are more than a bare name are expected
 * to give EINVAL, and links that would have to be followed ELOOP. The last test binds the
 * FolderEnv to a FileLayer, whose channels then obey the same rules.
 */
#include "environment/folder_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "environment/file_layer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using environment::Env;
using environment::FileInfo;
using environment::FolderEnv;
using environment::OpenMode;

// Has to be the same object on every call: a test below compares its address with that of the
// layer's Env.
Env& real() {
  return environment::default_env();
}

// A folder held open, with a file "a", a link "l" to a file outside, and a folder "sub".
class BoundFolder : public ::testing::Test {
 protected:
  BoundFolder() {
    fs::create_directory(folder());
    support::write_all(folder() + "/a", "inside");
    support::write_all(outside.file("secret"), "outside");
    fs::create_symlink(outside.file("secret"), folder() + "/l");
    fs::create_directory(folder() + "/sub");
    support::write_all(folder() + "/sub/x", "below");
    // EXPECT, because the ASSERT macros return from the function and cannot stand in a
    // constructor. The folder must be open before env is built on its descriptor.
    EXPECT_EQ(real().open_dir(folder(), dfd), 0);
    env = std::make_unique<FolderEnv>(real(), dfd);
  }
  // Runs before the members are destroyed, so env still exists here but its descriptor is gone:
  // nothing may go through env afterwards.
  ~BoundFolder() override { (void)real().close(dfd); }
  std::string folder() const { return root.file("f"); }
  // Gives the content, at most 64 bytes, or "error " and the code, so one comparison covers both
  // success and failure.
  std::string read(const std::string& name) {
    int fd = -1;
    if (int r = env->open(name, OpenMode::kRead, fd); r != 0) return "error " + std::to_string(r);
    std::string data(64, '\0');
    std::size_t got = 0;
    EXPECT_EQ(env->pread(fd, data.data(), data.size(), 0, got), 0);
    EXPECT_EQ(env->close(fd), 0);
    return data.substr(0, got);
  }

  // The bound folder is "f" inside root and not root itself, so that a test can rename it and put
  // something else under its name.
  support::TempDir root, outside;
  int dfd = -1;
  std::unique_ptr<FolderEnv> env;
};

TEST_F(BoundFolder, TakesOnlyBareNamesAndNeverFollowsALink) {
  EXPECT_EQ(read("a"), "inside");
  EXPECT_EQ(read("l"), "error " + std::to_string(ELOOP));
  for (const char* name : {"sub/x", "../f/a", "..", ".", "", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    int fd = -1;
    EXPECT_EQ(env->open(name, OpenMode::kRead, fd), EINVAL);
    EXPECT_EQ(fd, -1);
    FileInfo info;
    // stat takes "." for the folder itself, as shown further down, so the refusal is not expected
    // for it, nor checked for the empty name.
    if (std::string(name) != "." && std::string(name) != "") {
      EXPECT_EQ(env->stat(name, info), EINVAL);
    }
    EXPECT_EQ(env->remove(name), EINVAL);
    // The old name is a good one, so the refusal is due to the new name, and "a" stays in place
    // for the checks below.
    EXPECT_EQ(env->rename("a", name), EINVAL);
    EXPECT_EQ(env->set_mode(name, 0600), EINVAL);
    std::string resolved;
    EXPECT_EQ(env->real_path(name, resolved), EINVAL);
  }
  FileInfo info;
  ASSERT_EQ(env->stat("l", info), 0);
  EXPECT_TRUE(info.is_link);
  ASSERT_EQ(env->stat(".", info), 0);
  EXPECT_TRUE(info.is_dir);
  // stat describes the link itself, but a change of mode would land on the file outside, so it is
  // refused.
  EXPECT_EQ(env->set_mode("l", 0666), ELOOP);
  EXPECT_EQ(env->set_writable("l", false), ELOOP);
  EXPECT_EQ(support::read_all(outside.file("secret")), "outside");
  // A link is removed as itself; what it leads to stays.
  EXPECT_EQ(env->remove("l"), 0);
  EXPECT_TRUE(support::file_exists(outside.file("secret")));
  std::string resolved;
  ASSERT_EQ(env->real_path("a", resolved), 0);
  EXPECT_EQ(resolved, "a");
  std::vector<environment::DirEntry> entries;
  ASSERT_EQ(env->list_dir(".", entries), 0);
  // With "l" removed, "a" and "sub" are left; "." and ".." are not listed.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  std::uint64_t bytes = 0;
  EXPECT_EQ(env->free_space(".", bytes), 0);
  EXPECT_GT(bytes, 0u);
}

TEST_F(BoundFolder, WorksInTheFolderHeldWhenItsNameNowLeadsElsewhere) {
  fs::rename(folder(), root.file("moved"));
  fs::create_directory_symlink(outside.path(), folder());
  support::write_all(outside.file("a"), "decoy");
  // The descriptor stays with the folder, now called "moved". A lookup by path would go through
  // the new link and find "decoy".
  EXPECT_EQ(read("a"), "inside");
  int fd = -1;
  ASSERT_EQ(env->open("new", OpenMode::kCreateExclusive, fd), 0);
  EXPECT_EQ(env->close(fd), 0);
  EXPECT_EQ(env->rename("new", "b"), 0);
  EXPECT_EQ(env->set_writable("b", false), 0);
  EXPECT_TRUE(support::file_exists(root.file("moved/b")));
  EXPECT_FALSE(support::file_exists(outside.file("b")));
  EXPECT_FALSE(support::file_exists(outside.file("new")));
  EXPECT_EQ(support::read_all(outside.file("a")), "decoy");
}

// Channels opened while the layer is bound go through the folder, and keep its Env after
// the layer is unbound; the layer's own names are paths again.
TEST_F(BoundFolder, AFileLayerBoundToTheFolder) {
  environment::FileLayer files(real());
  // The layer is handed a plain pointer and channel 1 goes on using it after the unbinding, so the
  // FolderEnv must outlive the channels opened through it.
  files.bind(env.get());
  EXPECT_EQ(&files.env(), env.get());
  ASSERT_EQ(files.open(1, "a", environment::OpenStatus::kOld, 2), 0);
  EXPECT_EQ(files.open(2, "l", environment::OpenStatus::kOld, 2), ELOOP);
  // Not kChannelInUse: the failed open just before left channel 2 free.
  EXPECT_EQ(files.open(2, folder() + "/a", environment::OpenStatus::kOld, 2), EINVAL);
  bool exists = false, connected = false;
  int ch = 0;
  ASSERT_EQ(files.inquire_name("a", exists, connected, ch), 0);
  EXPECT_TRUE(exists && connected && ch == 1);
  ASSERT_EQ(files.inquire_name("gone", exists, connected, ch), 0);
  EXPECT_FALSE(exists || connected);
  // A null pointer brings back the Env the layer was constructed with.
  files.bind(nullptr);
  EXPECT_EQ(&files.env(), &real());
  std::uint8_t rec[2] = {};
  // With records of 2 bytes, "inside" gives "in" as record 1, read through the folder although the
  // layer is unbound.
  EXPECT_EQ(files.read(1, 1, rec), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 2), "in");
  EXPECT_EQ(files.close(1), 0);
  ASSERT_EQ(files.open(1, folder() + "/sub/x", environment::OpenStatus::kOld, 5), 0);
  EXPECT_EQ(files.close(1), 0);
}

}  // namespace
