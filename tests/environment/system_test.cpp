/*
 * These tests drive System, which offers file status, delete, rename, disk, clock and directory
 * search calls on names given as padded fields. Most run against the real operating system in a
 * temporary folder and then look at the disk directly to see what was done. Where a failure or a
 * fixed time is needed, a TestEnv or FaultEnv takes the place of the real Env beneath both the
 * FileLayer and the System. Results are partly errno values and partly small status numbers of
 * System's own, so a test compares exact values. A search keeps its place inside the System
 * between MXF1ST and MXFNXT, and those calls must come in that order.
 */
#include "environment/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/forwarding_env.h"
#include "support/temp_dir.h"

namespace {

using environment::EntryInfo;
using environment::Env;
using environment::FileLayer;
using environment::FsKind;
using environment::System;
using support::file_exists;
using support::read_all;
using support::TempDir;
using support::write_all;

// The real Env with a few answers that a test can replace.
class TestEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  std::string fail_remove_of;  // remove of this path fails with EACCES
  std::string exdev_from;      // a rename from this path is across file systems
  bool fail_free_space = false;
  bool cd_rom = false;  // every path is on a CD-ROM
  int enters = 0;       // real_path and enter_dir calls

  // Only the source path is compared, so the later rename of a work copy onto the target still
  // goes through.
  int rename(const std::string& f, const std::string& t) override {
    return f == exdev_from ? EXDEV : base_.rename(f, t);
  }
  int remove(const std::string& p) override {
    return p == fail_remove_of ? EACCES : base_.remove(p);
  }
  int free_space(const std::string& p, std::uint64_t& bytes) override {
    return fail_free_space ? EIO : base_.free_space(p, bytes);
  }
  FsKind fs_kind(const std::string& p) override {
    return cd_rom ? FsKind::kCdRom : base_.fs_kind(p);
  }
  // Counted so that a test can show that a path was never resolved or entered.
  int real_path(const std::string& p, std::string& r) override {
    ++enters;
    return base_.real_path(p, r);
  }
  int enter_dir(const std::string& p) override {
    ++enters;
    return base_.enter_dir(p);
  }
};

// A System over the real operating system.
struct Fixture {
  // Members are initialised in the order they are declared, so env must stay ahead of files, and
  // files ahead of sys.
  Env& env = environment::default_env();
  FileLayer files{env};
  System sys{env, files};
};

// Gives an empty string when the folder cannot be told or does not fit the buffer; callers that
// depend on it check for that.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// Local time t as seconds since the epoch.
std::time_t local(int y, int mo, int d, int h, int mi, int s) {
  // The tm structure counts years from 1900 and months from 0, so March 2010 is stored as 110 and
  // 2.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // A negative value lets mktime work out whether summer time applies on that date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Sets access and modification time alike. A failed assertion here leaves only this helper, and
// the calling test goes on.
void set_mtime(const std::string& path, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Names, existence, attributes, delete.

TEST(System, NamesArePaddedFieldsWithAnOptionalEndMark) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("A.SRV"), "x");
  std::string padded = common::pad(dir.file("A.SRV"), 252);
  EXPECT_TRUE(f.sys.MXFLEX(padded));
  // Index 251 is the last character of the 252 wide field, so the end mark takes the place of one
  // blank.
  padded[251] = '\0';
  EXPECT_TRUE(f.sys.MXFLEX(padded));
  EXPECT_TRUE(f.sys.MXFLEX(dir.file("A.SRV")));
  EXPECT_FALSE(f.sys.MXFLEX(dir.file("B.SRV")));
  EXPECT_FALSE(f.sys.MXFLEX(dir.path()));  // a folder is no file
  EXPECT_FALSE(f.sys.MXFLEX(std::string(252, ' ')));
  EXPECT_EQ(f.sys.MXERAS(padded), 0);
  EXPECT_FALSE(file_exists(dir.file("A.SRV")));
}

TEST(System, EraseMissingReadOnlyAndFolder) {
  Fixture f;
  TempDir dir;
  // Deleting what is not there counts as done, and so does an empty name.
  EXPECT_EQ(f.sys.MXERAS(dir.file("NONE.SRV")), 0);
  EXPECT_EQ(f.sys.MXERAS(""), 0);

  std::string ro = dir.file("RO.SRV");
  write_all(ro, "data");
  ASSERT_EQ(f.sys.MXFLAT(ro, environment::kAttrReadOnly), 0);
  int attr = 0;
  std::int64_t size = 0;
  // Shows that the file really is protected before the delete, which must succeed all the same.
  ASSERT_EQ(f.sys.MXFLRW(ro, attr, size), environment::kFileProtected);
  EXPECT_EQ(f.sys.MXERAS(ro), 0);
  EXPECT_FALSE(file_exists(ro));

  // A folder is not a file: nothing is deleted.
  ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0777), 0);
  // The status is 0 although the folder stays, so 0 does not prove that the name is gone.
  EXPECT_EQ(f.sys.MXERAS(dir.file("SUB")), 0);
  EXPECT_TRUE(file_exists(dir.file("SUB")));

  // A deletion the operating system refuses reports its error.
  TestEnv env(environment::default_env());
  FileLayer files(env);
  System sys(env, files);
  write_all(dir.file("KEEP.SRV"), "k");
  env.fail_remove_of = dir.file("KEEP.SRV");
  EXPECT_EQ(sys.MXERAS(dir.file("KEEP.SRV")), EACCES);
  EXPECT_TRUE(file_exists(dir.file("KEEP.SRV")));
}

TEST(System, FileStatusOfEveryKind) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("PLAIN.SRV"), "12345");
  write_all(dir.file("OPEN.SRV"), "");
  write_all(dir.file("RO.SRV"), "ro");
  ::chmod(dir.file("RO.SRV").c_str(), 0444);
  write_all(dir.file(".HIDDEN"), "h");
  ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0777), 0);
  // The file is opened as number 11 through the same FileLayer that the System uses, which is how
  // its status becomes 2.
  ASSERT_EQ(f.files.open(11, dir.file("OPEN.SRV"), environment::OpenStatus::kOld, 512), 0);

  // Expected status: 0 for a plain closed file, 2 for one that is open, 3 for a read-only, hidden
  // or special one, 1 for a folder or nothing usable. The attribute adds up 1 read-only, 2 hidden,
  // 4 for the pipe and 16 folder. A size of -1 in the table means that the size is not checked.
  struct Case {
    std::string name;
    int status, attr;
    std::int64_t size;
  } cases[] = {
      {dir.file("PLAIN.SRV"), 0, 0, 5},
      {dir.file("OPEN.SRV"), 2, 0, 0},
      {dir.file("RO.SRV"), 3, 1, 2},
      {dir.file(".HIDDEN"), 3, 2, 1},
      {dir.file("PIPE"), 3, 4, 0},
      {dir.file("SUB"), 1, 16, -1},
      {dir.file("SUB") + "/", 1, 16, -1},
      {dir.file("MISSING"), 1, 0, 0},
      {dir.file("PLAIN.SRV") + "/", 1, 0, 0},  // a file is no folder
      {"/", 1, 0, 0},                          // the root has no entry of its own
      {"", 1, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that the call sets both values even when nothing is found, where 0 is
    // expected.
    int attr = -1;
    std::int64_t size = -1;
    EXPECT_EQ(f.sys.MXFLRW(common::pad(c.name, 252), attr, size), c.status) << c.name;
    EXPECT_EQ(attr, c.attr) << c.name;
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size) << c.name;
    }
  }
  // The open file counts as open under any spelling of its name.
  int attr = 0;
  std::int64_t size = 0;
  EXPECT_EQ(f.sys.MXFLRW(dir.path() + "/SUB/../OPEN.SRV", attr, size), 2);
  EXPECT_EQ(f.files.close(11), 0);
  // Once closed, the same file goes back to status 0.
  EXPECT_EQ(f.sys.MXFLRW(dir.file("OPEN.SRV"), attr, size), 0);

  // "." and ".." are folders, not hidden ones.
  EXPECT_EQ(f.sys.MXFLRW(dir.file("SUB/.."), attr, size), 1);
  EXPECT_EQ(attr, 16);
}

TEST(System, AttributeWordSetsAndClearsReadOnly) {
  Fixture f;
  TempDir dir;
  std::string name = dir.file("A.SRV");
  write_all(name, "a");
  ASSERT_EQ(f.sys.MXFLAT(name, 1), 0);
  environment::FileInfo info;
  ASSERT_EQ(f.env.stat(name, info), 0);
  EXPECT_FALSE(info.writable);
  ASSERT_EQ(f.sys.MXFLAT(name, 0), 0);
  ASSERT_EQ(f.env.stat(name, info), 0);
  EXPECT_TRUE(info.writable);
  // Unlike a delete, setting attributes on a missing file is an error.
  EXPECT_EQ(f.sys.MXFLAT(dir.file("NONE"), 0), ENOENT);
}

// ---------------------------------------------------------------------------------------------
// Rename.

TEST(System, RenameReplacesAnExistingTarget) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("OLD"), "new content");
  write_all(dir.file("NEW"), "old content");
  ::chmod(dir.file("NEW").c_str(), 0444);  // even a read-only target goes
  EXPECT_EQ(f.sys.MXFLRN(common::pad(dir.file("OLD"), 252), dir.file("NEW")), 0);
  EXPECT_FALSE(file_exists(dir.file("OLD")));
  EXPECT_EQ(read_all(dir.file("NEW")), "new content");

  // A missing source must fail without creating the target.
  EXPECT_EQ(f.sys.MXFLRN(dir.file("GONE"), dir.file("OTHER")), ENOENT);
  EXPECT_FALSE(file_exists(dir.file("OTHER")));
}

TEST(System, RenameKeepsTheSourceWhenTheTargetCannotBeDeleted) {
  TempDir dir;
  TestEnv env(environment::default_env());
  FileLayer files(env);
  System sys(env, files);
  write_all(dir.file("OLD"), "source");
  write_all(dir.file("NEW"), "target");
  // The refusal reaches the caller only if the target is deleted by a remove call before the
  // rename; a bare rename would simply replace it.
  env.fail_remove_of = dir.file("NEW");
  EXPECT_EQ(sys.MXFLRN(dir.file("OLD"), dir.file("NEW")), EACCES);
  EXPECT_EQ(read_all(dir.file("OLD")), "source");
  EXPECT_EQ(read_all(dir.file("NEW")), "target");
}

TEST(System, RenameOntoItsOwnNameKeepsTheFile) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("A.SRV"), "keep me");
  // Both names lead to one file. Deleting the target first, as for other renames, would destroy
  // the only copy, so this case has to be recognised beforehand.
  EXPECT_EQ(f.sys.MXFLRN(dir.file("A.SRV"), dir.path() + "/./A.SRV"), 0);
  EXPECT_EQ(read_all(dir.file("A.SRV")), "keep me");
}

TEST(System, RenameAcrossFileSystems) {
  Fixture f;
  TempDir disk;
  struct stat a, b;
  // Different device numbers show that the two folders lie on different file systems, where a
  // plain rename cannot work and the content must be copied.
  if (::stat("/dev/shm", &b) != 0 || ::stat(disk.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char tmpl[] = "/dev/shm/zettest.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string ram = tmpl;

  std::string big(200000, 'x');
  // Every seventh byte gets a changing letter: A at 0, H at 7, O at 14. A block that was lost,
  // repeated or misplaced in copying would then show up in the comparison.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('A' + i % 26);
  write_all(disk.file("A.SRV"), big);
  // An older file at the target makes this a replacement as well as a copy.
  write_all(ram + "/A.SRV", "older");
  EXPECT_EQ(f.sys.MXFLRN(disk.file("A.SRV"), ram + "/A.SRV"), 0);
  EXPECT_FALSE(file_exists(disk.file("A.SRV")));
  EXPECT_EQ(read_all(ram + "/A.SRV"), big);

  // And back, keeping the permission bits.
  ::chmod((ram + "/A.SRV").c_str(), 0444);
  EXPECT_EQ(f.sys.MXFLRN(ram + "/A.SRV", disk.file("B.SRV")), 0);
  EXPECT_FALSE(file_exists(ram + "/A.SRV"));
  EXPECT_EQ(read_all(disk.file("B.SRV")), big);
  environment::FileInfo info;
  ASSERT_EQ(f.env.stat(disk.file("B.SRV"), info), 0);
  EXPECT_FALSE(info.writable);
  EXPECT_EQ(info.mode, 0444u);

  // The folder must be empty, with neither the source nor a work file left, and only then can
  // rmdir remove it.
  std::vector<environment::DirEntry> left;
  f.env.list_dir(ram, left);
  EXPECT_TRUE(left.empty());
  ::rmdir(ram.c_str());
  f.env.list_dir(disk.path(), left);
  ASSERT_EQ(left.size(), 1u);  // no work file stays behind
  EXPECT_EQ(left[0].name, "B.SRV");
}

TEST(System, RenameAcrossFileSystemsFailingHalfWayKeepsTheSource) {
  TempDir dir;
  support::FaultEnv faults(environment::default_env());
  // The calls pass through TestEnv first, then FaultEnv, then the real Env.
  TestEnv env(faults);
  FileLayer files(env);
  System sys(env, files);
  write_all(dir.file("OLD"), "source");
  env.exdev_from = dir.file("OLD");

  // The copy is made durable and renamed in before the source is removed.
  EXPECT_EQ(sys.MXFLRN(dir.file("OLD"), dir.file("NEW")), 0);
  EXPECT_EQ(read_all(dir.file("NEW")), "source");
  EXPECT_FALSE(file_exists(dir.file("OLD")));
  // The rename from OLD is refused in TestEnv and never reaches FaultEnv, so the one counted is
  // that of the copy.
  EXPECT_EQ(faults.renames(), 1);
  EXPECT_EQ(faults.syncs(), 2);  // the copy and its folder

  // Each case plants one fault at a later step of the move. The lambdas capture nothing, as they
  // must to become plain function pointers, so the path of the source is passed in as an argument.
  struct Fault {
    const char* what;
    int status;
    void (*plan)(support::FaultEnv&, TestEnv&, const std::string&);
  } cases[] = {
      {"write", EIO,
       [](support::FaultEnv& f, TestEnv&, const std::string&) { f.fail_write_at(1); }},
      {"sync of the copy", EIO,
       [](support::FaultEnv& f, TestEnv&, const std::string&) { f.fail_sync_at(1); }},
      {"rename of the copy", EIO,
       [](support::FaultEnv& f, TestEnv&, const std::string&) { f.fail_rename_at(1); }},
      {"sync of the folder", EIO,
       [](support::FaultEnv& f, TestEnv&, const std::string&) { f.fail_sync_at(2); }},
      {"removal of the source", EACCES,
       [](support::FaultEnv&, TestEnv& t, const std::string& old) { t.fail_remove_of = old; }},
  };
  for (const auto& c : cases) {
    write_all(dir.file("OLD"), "source");
    ::unlink(dir.file("NEW").c_str());
    // Faults are planned by number, so the counts restart for each case; otherwise the first sync
    // of this case would not be number 1.
    faults.reset_counts();
    env.fail_remove_of.clear();
    c.plan(faults, env, dir.file("OLD"));
    EXPECT_EQ(sys.MXFLRN(dir.file("OLD"), dir.file("NEW")), c.status) << c.what;
    EXPECT_EQ(read_all(dir.file("OLD")), "source") << c.what;
    std::vector<environment::DirEntry> left;
    env.list_dir(dir.path(), left);
    // In the last two cases the copy already bears the name NEW when the fault strikes. Finding
    // OLD alone means that the copy was taken back, so a failed move leaves the folder as it was.
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(left[0].name, "OLD") << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Disks, folders, clock.

TEST(System, RamDiskKindAndFreeSpace) {
  Fixture f;
  struct statvfs sv;
  if (::statvfs("/dev/shm", &sv) != 0) GTEST_SKIP() << "no /dev/shm";
  // 5 is the answer for a RAM disk, -1 for a path that does not exist and -2 for a blank name.
  EXPECT_EQ(f.sys.MXGDRT("/dev/shm"), 5);
  EXPECT_EQ(f.sys.MXGDRT(common::pad("/dev/shm", 252)), 5);
  EXPECT_EQ(f.sys.MXGDRT("/dev/shm/no such file"), -1);
  EXPECT_EQ(f.sys.MXGDRT(std::string(252, ' ')), -2);
  EXPECT_EQ(f.sys.MXGDRT(""), -2);

  double free_mb = -1;
  // Set to 0 beforehand, since the call has to leave something other than 0 on success.
  f.sys.LastSystemResult = 0;
  ASSERT_EQ(f.sys.MXFMEM("/dev/shm", free_mb), 0);
  EXPECT_NE(f.sys.LastSystemResult, 0);
  // Free blocks times block size, in units of 1048576 bytes: 16384 blocks of 4096 bytes give 64.
  // The product is taken in double so that it cannot overflow an integer.
  double expected = static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize) / 1048576.0;
  EXPECT_NEAR(free_mb, expected, 64.0);  // others may use the RAM disk meanwhile
  // A file that does not exist yet is asked about through its folder.
  double missing_mb = -1;
  // Two levels of the path are missing, so looking at the direct parent is not enough; the nearest
  // folder that exists must be asked.
  EXPECT_EQ(f.sys.MXFMEM("/dev/shm/not/there/A.SRV", missing_mb), 0);
  EXPECT_NEAR(missing_mb, expected, 64.0);
}

TEST(System, FreeSpaceThatCannotBeAskedIsStatusThree) {
  TestEnv env(environment::default_env());
  FileLayer files(env);
  System sys(env, files);
  env.fail_free_space = true;
  // Both start values differ from what is expected, so the checks show that a failure resets the
  // amount and the system result to 0.
  double free_mb = 12.5;
  sys.LastSystemResult = 1;
  EXPECT_EQ(sys.MXFMEM("/anywhere", free_mb), environment::kFreeSpaceUnknown);
  EXPECT_EQ(free_mb, 0.0);
  EXPECT_EQ(sys.LastSystemResult, 0);
}

TEST(System, DateAndTimeStamp) {
  support::FaultEnv env(environment::default_env());
  FileLayer files(env);
  System sys(env, files);
  // The fixed time is built from local time and read back as local time, so the test gives the
  // same result in any time zone.
  env.set_now(local(2010, 3, 5, 9, 7, 41));
  int y, mo, d, h, mi, s;
  sys.MXDTME(y, mo, d, h, mi, s);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2010, 3, 5, 9, 7, 41}));
  std::string stamp;
  sys.BADTME(stamp);
  EXPECT_EQ(stamp, "2010.03.05 09:07");
  // The last second of a year shows that the stamp drops the seconds and does not round up to the
  // next minute.
  env.set_now(local(2023, 12, 31, 23, 59, 59));
  sys.BADTME(stamp);
  EXPECT_EQ(stamp, "2023.12.31 23:59");
}

TEST(System, CurrentDirectoryFitsTheFieldOrIsBlank) {
  Fixture f;
  std::string here = cwd();
  ASSERT_FALSE(here.empty());
  std::string out = "junk";
  f.sys.MXCDIR(out);
  EXPECT_EQ(out, here);
  // A limit equal to the length still fits; one less gives an empty result instead of a shortened
  // path, which would name another folder.
  f.sys.MXCDIR(out, here.size());
  EXPECT_EQ(out, here);
  f.sys.MXCDIR(out, here.size() - 1);
  EXPECT_EQ(out, "");  // never cut off
}

TEST(System, EnteringFolders) {
  Fixture f;
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0777), 0);
  write_all(dir.file("FILE"), "f");
  std::string here = cwd();
  char resolved[4096];
  // The expected path is resolved as well, since the temporary folder itself may be reached
  // through a link.
  ASSERT_NE(::realpath(dir.file("SUB").c_str(), resolved), nullptr);

  // On success this receives the resolved folder; on failure it receives the current folder, which
  // the checks below compare with here.
  std::string full;
  EXPECT_EQ(f.sys.MXDROK(common::pad(dir.path() + "/./SUB/", 252), full), 0);
  EXPECT_EQ(full, resolved);
  EXPECT_EQ(f.sys.MXDROK("/", full), 0);
  EXPECT_EQ(full, "/");
  EXPECT_EQ(f.sys.MXDROK(dir.file("FILE"), full), ENOTDIR);
  EXPECT_EQ(full, here);
  EXPECT_EQ(f.sys.MXDROK(dir.file("MISSING"), full), ENOENT);
  EXPECT_EQ(full, here);
  // A blank name gives System's own status 1, not an errno value chosen by the operating system.
  EXPECT_EQ(f.sys.MXDROK(std::string(252, ' '), full), 1);
  EXPECT_EQ(full, here);
  EXPECT_EQ(cwd(), here);  // the process never moved

  // A CD-ROM is answered without being touched.
  TestEnv env(environment::default_env());
  FileLayer files(env);
  System sys(env, files);
  env.cd_rom = true;
  EXPECT_EQ(sys.MXDROK(dir.file("SUB"), full), 1);
  EXPECT_EQ(env.enters, 0);
  EXPECT_EQ(full, here);
}

// ---------------------------------------------------------------------------------------------
// Directory search.

TEST(System, WildcardMatching) {
  // A "?" stands for exactly one character, case counts, and brackets are ordinary characters. A
  // ".*" at the end may match nothing once another wildcard precedes it, so "*.*" takes NODOT and
  // "A27.*.*" takes A27.SRV, yet "A27.*" refuses A27X. For "A*B*C" the matcher has to try again
  // from a later B: in AxxBxxBxC the stars can cover "xx" and "xxBx".
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "NODOT", true},
      {"*.*", "A.SRV", true},
      {"*.SRV", "A.SRV", true},
      {"*.SRV", "A.srv", false},
      {"*.SRV", "A.SRV.BAK", false},
      {"A?.SRV", "A2.SRV", true},
      {"A?.SRV", "A.SRV", false},
      {"A27.*.*", "A27.SRV", true},
      {"A27.*.*", "A27.X.Y", true},
      {"A27.*", "A27X", false},
      {"[x].SRV", "[x].SRV", true},
      {"[x].SRV", "x.SRV", false},
      {"A*B*C", "AxxBxxBxC", true},
      {"A*B*C", "AxxBxx", false},
      {"WESTLEA", "WESTLEA", true},
      {"*", ".hidden", true},
      {"", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(environment::wildcard_match(c.pattern, c.name), c.match)
        << c.pattern << " ~ " << c.name;
  }
}

// The names a search returns until it reports no more, and that status.
std::vector<std::string> search(System& sys, const std::string& pattern, bool folders,
                                int& first_status, int& last_status) {
  std::vector<std::string> found;
  // The first element goes in as the wanted kind, 16 for folders and 0 for files, and comes back
  // as the attributes of the entry found. The same variable is passed on to the next call.
  EntryInfo info{folders ? 16 : 0, 0, 0, 0};
  std::string name;
  first_status = sys.MXF1ST(common::pad(pattern, 252), name, info);
  int status = first_status;
  while (status == 0) {
    found.push_back(name);
    status = sys.MXFNXT(name, info);
  }
  last_status = status;
  // The name is emptied when a search ends, whether on its first call or a later one.
  EXPECT_EQ(name, "");
  return found;
}

TEST(System, SearchOrderFoldersAndStatuses) {
  Fixture f;
  TempDir dir;
  // The files are made out of order, so a sorted result is the work of the search. Order is by
  // character code: "." comes before digits, digits before capitals, capitals before small
  // letters, which puts A.SRV ahead of A27.SRV.
  for (const char* n : {"C.SRV", "A.SRV", "B.SRV", "A27.SRV", "readme", ".hidden"})
    write_all(dir.file(n), n);
  for (const char* n : {"SUB", "NODOT", "X.DIR"}) ::mkdir(dir.file(n).c_str(), 0777);
  const std::string d = dir.path() + "/";
  int first = 0, last = 0;

  EXPECT_EQ(search(f.sys, d + "*.SRV", false, first, last),
            std::vector<std::string>({d + "A.SRV", d + "A27.SRV", d + "B.SRV", d + "C.SRV"}));
  EXPECT_EQ(first, 0);
  // 18 reports that the list has run out.
  EXPECT_EQ(last, 18);

  EXPECT_EQ(search(f.sys, d + "*.*", true, first, last),
            std::vector<std::string>({d + "NODOT", d + "SUB", d + "X.DIR"}));
  EXPECT_EQ(search(f.sys, d + "*.*", false, first, last),
            std::vector<std::string>({d + ".hidden", d + "A.SRV", d + "A27.SRV", d + "B.SRV",
                                      d + "C.SRV", d + "readme"}));
  EXPECT_EQ(search(f.sys, d + "A27.*.*", false, first, last),
            std::vector<std::string>({d + "A27.SRV"}));

  // Nothing matches: 1. Matches, but none of the wanted kind: 18.
  EXPECT_TRUE(search(f.sys, d + "Z*", false, first, last).empty());
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(search(f.sys, d + "*.SRV", true, first, last).empty());
  EXPECT_EQ(first, 18);
  EXPECT_TRUE(search(f.sys, d + "NOWHERE/*.*", false, first, last).empty());
  EXPECT_EQ(first, 1);
  // A pattern that ends in "/" has no name part and finds nothing, not even the folder itself.
  EXPECT_TRUE(search(f.sys, d, true, first, last).empty());
  EXPECT_EQ(first, 1);

  // A folder named exactly is found by a folders-only search.
  EXPECT_EQ(search(f.sys, d + "SUB", true, first, last), std::vector<std::string>({d + "SUB"}));

  // Only the first LPATT characters are the pattern.
  std::string name;
  EntryInfo info{0, 0, 0, 0};
  std::string longer = d + "C.SRV and more";
  // Five characters after the folder are just "C.SRV"; the rest of the string must be ignored.
  EXPECT_EQ(f.sys.MXF1ST(longer, name, info, static_cast<int>(d.size() + 5)), 0);
  EXPECT_EQ(name, d + "C.SRV");

  // A continuation without a search, and after the end, has nothing.
  System fresh(f.env, f.files);
  // The place in a search belongs to one System object, so a new one has nothing to continue even
  // though f.sys is in the middle of a search.
  EXPECT_EQ(fresh.MXFNXT(name, info), 18);
  EXPECT_EQ(f.sys.MXFNXT(name, info), 18);
  EXPECT_EQ(f.sys.MXFNXT(name, info), 18);
}

TEST(System, SearchNeverCutsAFoundPath) {
  // Cut at 252 characters, X.SRV.BAK would be found as X.SRV, another file.
  Fixture f;
  TempDir dir;
  // The path, its "/" and the x letters make 248 characters. With a path of 20 that is 20 + 1 +
  // 227, so ".SRV" fills positions 248 to 251 and ".BAK" starts at 252, just where a cut would
  // fall.
  std::string name = std::string(247 - dir.path().size(), 'x') + ".SRV.BAK";
  ASSERT_EQ(dir.file(name).substr(248, 4), ".SRV");
  write_all(dir.file(name), "old");
  int first = 0, last = 0;
  EXPECT_EQ(search(f.sys, dir.path() + "/*.*", false, first, last),
            std::vector<std::string>({dir.file(name)}));
}

TEST(System, SearchWithoutFolderGivesBareNames) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("B.SRV"), "b");
  write_all(dir.file("A.SRV"), "a");
  std::string here = cwd();
  // The pattern has no folder, so the search looks in the current folder. That belongs to the
  // whole process, so it is put back before the result is checked and before the temporary folder
  // goes away.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  int first = 0, last = 0;
  auto found = search(f.sys, "*.SRV", false, first, last);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  EXPECT_EQ(found, std::vector<std::string>({"A.SRV", "B.SRV"}));
}

TEST(System, SearchEntryInformation) {
  Fixture f;
  TempDir dir;
  write_all(dir.file("A.SRV"), "12345");
  // An odd second is chosen because the MS-DOS time format stores seconds in steps of two.
  set_mtime(dir.file("A.SRV"), local(2010, 3, 5, 9, 7, 31));
  write_all(dir.file("B.SRV"), "b");
  ::chmod(dir.file("B.SRV").c_str(), 0444);
  write_all(dir.file("OLD.SRV"), "");
  set_mtime(dir.file("OLD.SRV"), local(1975, 6, 1, 12, 0, 0));
  write_all(dir.file("Z.SRV"), "z");
  ::mkdir(dir.file(".GIT.SRV").c_str(), 0777);

  // Only the low 32 bits of a large size (a sparse file takes no room).
  bool big = ::truncate(dir.file("Z.SRV").c_str(), (1LL << 32) + 7) == 0;

  std::string name;
  EntryInfo info{0, 0, 0, 0};
  // The folder .GIT.SRV also fits the pattern and sorts first, but a search for files passes it
  // over.
  ASSERT_EQ(f.sys.MXF1ST(dir.path() + "/*.SRV", name, info), 0);
  EXPECT_EQ(name, dir.file("A.SRV"));
  // The elements are attributes, time, date and size. Time is hours * 2048 + minutes * 32 + half
  // the seconds: 9:07:31 gives 18432 + 224 + 15 = 18671. Date is years since 1980 * 512 + month *
  // 32 + day: 15360 + 96 + 5 = 15461.
  EXPECT_EQ(info, (EntryInfo{0, 9 * 2048 + 7 * 32 + 15, 30 * 512 + 3 * 32 + 5, 5}));
  ASSERT_EQ(f.sys.MXFNXT(name, info), 0);
  EXPECT_EQ(name, dir.file("B.SRV"));
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[3], 1);
  // A time before the MS-DOS era is no end of the search.
  ASSERT_EQ(f.sys.MXFNXT(name, info), 0);
  EXPECT_EQ(name, dir.file("OLD.SRV"));
  // 1975 lies before 1980, where the date format starts, so time and date are both 0 and the
  // search goes on.
  EXPECT_EQ(info[1], 0);
  EXPECT_EQ(info[2], 0);
  EXPECT_EQ(f.sys.LastSystemResult, 0);
  ASSERT_EQ(f.sys.MXFNXT(name, info), 0);
  EXPECT_EQ(name, dir.file("Z.SRV"));
  // The size is 4294967296 + 7, of which the low 32 bits are 7. It is checked only if the file
  // system accepted so large a file.
  if (big) {
    EXPECT_EQ(info[3], 7);
  }
  EXPECT_EQ(f.sys.MXFNXT(name, info), 18);

  info = {16, 0, 0, 0};
  ASSERT_EQ(f.sys.MXF1ST(dir.path() + "/*.SRV", name, info), 0);
  EXPECT_EQ(name, dir.file(".GIT.SRV"));
  // The leading dot makes the folder hidden, so the attributes are folder plus hidden.
  EXPECT_EQ(info[0], 16 | 2);
}

}  // namespace
