// Once a survey is locked, a conversion reaches its files only through the folders it holds
// open: no call names a path under the survey's folder, a survey or staging folder swapped for
// a link meanwhile changes nothing outside the survey, and a failed open, read or look at a
// file fails the survey (which stays as it was) instead of sending the conversion another way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "fixture.h"
#include "surveys.h"

namespace {

namespace fs = std::filesystem;
using environment::OpenMode;
using Files = std::map<std::string, std::string>;

// Records every call that names a path once the survey's lock file has been opened, can fail
// the n-th open of any kind, and runs an action just before the first open of a master file
// for reading and writing (the stages' first open of the staged survey).
class Probe final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  void reset() {
    locked = false;
    paths.clear();
    opens = 0;
    fail_open = 0;
    names.clear();
    before_stages = nullptr;
  }
  bool locked = false;
  std::vector<std::string> paths;  // "call path", after the lock
  int opens = 0;
  int fail_open = 0;
  std::vector<std::string> names;  // of every open, as given
  std::function<void()> before_stages;

  int open(const std::string& p, OpenMode m, int& fd) override {
    named("open", p);
    if (int e = opened(p, m)) return e;
    return base_.open(p, m, fd);
  }
  int open_at(int dfd, const std::string& n, OpenMode m, unsigned perms, int& fd) override {
    if (n.size() > 8 && n.compare(n.size() - 8, 8, ".zetlock") == 0) locked = true;
    if (int e = opened(n, m)) return e;
    return base_.open_at(dfd, n, m, perms, fd);
  }
  int open_dir(const std::string& p, int& dfd) override {
    named("open_dir", p);
    if (int e = opened(p, OpenMode::kRead)) return e;
    return base_.open_dir(p, dfd);
  }
  int open_dir_at(int dfd, const std::string& n, int& sub) override {
    if (int e = opened(n, OpenMode::kRead)) return e;
    return base_.open_dir_at(dfd, n, sub);
  }
  int rename(const std::string& f, const std::string& t) override {
    named("rename", f);
    named("rename", t);
    return base_.rename(f, t);
  }
  int remove(const std::string& p) override { return named("remove", p), base_.remove(p); }
  int make_dir(const std::string& p, unsigned m) override {
    return named("make_dir", p), base_.make_dir(p, m);
  }
  int remove_dir(const std::string& p) override {
    return named("remove_dir", p), base_.remove_dir(p);
  }
  int sync_dir(const std::string& p) override { return named("sync_dir", p), base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override {
    return named("stat", p), base_.stat(p, i);
  }
  int lstat(const std::string& p, environment::FileInfo& i) override {
    return named("lstat", p), base_.lstat(p, i);
  }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return named("list_dir", p), base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override {
    return named("set_writable", p), base_.set_writable(p, w);
  }
  int set_mode(const std::string& p, unsigned m) override {
    return named("set_mode", p), base_.set_mode(p, m);
  }
  int free_space(const std::string& p, std::uint64_t& b) override {
    return named("free_space", p), base_.free_space(p, b);
  }
  environment::FsKind fs_kind(const std::string& p) override {
    return named("fs_kind", p), base_.fs_kind(p);
  }
  int real_path(const std::string& p, std::string& r) override {
    return named("real_path", p), base_.real_path(p, r);
  }
  int enter_dir(const std::string& p) override { return named("enter_dir", p), base_.enter_dir(p); }

 private:
  void named(const char* call, const std::string& p) {
    if (locked) paths.push_back(std::string(call) + " " + p);
  }
  int opened(const std::string& name, OpenMode m) {
    names.push_back(name);
    if (before_stages && m == OpenMode::kReadWrite && name.size() >= 5 &&
        name.compare(name.size() - 5, 5, "S.SRV") == 0) {
      auto action = std::move(before_stages);
      before_stages = nullptr;
      action();
    }
    return ++opens == fail_open ? EIO : 0;
  }
};

// The three kinds of survey whose conversions take different ways through the stages.
enum class Kind { kRebuilt, kTexts315, kTriangle20 };
const char* kind_name(Kind k) {
  return k == Kind::kRebuilt ? "rebuilt" : k == Kind::kTexts315 ? "3.15 with texts" : "1.60/2.0";
}

void write_survey(Kind kind, const std::string& base) {
  switch (kind) {
    case Kind::kRebuilt:  // early update, rebuild of the old triangle file, staged update
      cnvtest::write_survey125(base);
      break;
    case Kind::kTexts315: {  // the text model
      support::write_master(base + ".SRV", cnvtest::master(3.15));
      support::write_tri_file(base + ".TRI", cnvtest::current_tri({{0, 0, 0}, {5, 5, 1}}));
      support::TextFile x;
      x.texts.push_back(cnvtest::text(10, 10, {"PLAIN", "TWO LINES"}, 20));
      x.texts.push_back(cnvtest::text(20, 20, {"WIPED"}, 7));
      x.texts.push_back(cnvtest::text(30, 30, {"LAST"}, 19, 2));
      support::write_text_file(base + ".TRX", x);
      break;
    }
    case Kind::kTriangle20:  // a current-layout triangle file updated in place
      support::write_master(base + ".SRV", cnvtest::master(1.6));
      // Six points: read as an old-layout file, its header would pass for one.
      support::write_tri_file(
          base + ".TRI",
          cnvtest::current_tri(
              {{0, 0, 0}, {10, 0, 1}, {0, 10, 2}, {10, 10, 3}, {5, 5, 4}, {3, 7, 5}}, 2.0));
      break;
  }
}

void clear_folder(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

class StageFolder : public ::testing::Test {
 protected:
  StageFolder() : fault(environment::default_env()), probe(fault), env(probe, cwd.path()) {
    fs::create_directory(folder());
    restart();
  }
  void restart() {
    prog.reset();
    prog = std::make_unique<support::ConversionProgram>(env);
  }
  std::string folder() const { return root.file("d"); }
  std::string base() const { return folder() + "/S"; }
  int bato33() {
    const std::string b = base();
    return prog->cnv.BATO33(b, static_cast<int>(b.size()));
  }
  Files files() const { return cnvtest::snapshot(folder()); }
  void put(const Files& state) {
    clear_folder(folder());
    for (const auto& [name, data] : state) support::write_all(folder() + "/" + name, data);
    fault.forget_history();
    fault.reset_counts();
    probe.reset();
    restart();
  }
  // The survey as written, and as an undisturbed conversion leaves it.
  void prepare(Kind kind, Files& original, Files& converted) {
    clear_folder(folder());
    write_survey(kind, base());
    original = files();
    put(original);
    ASSERT_EQ(bato33(), 0) << kind_name(kind);
    converted = files();
    ASSERT_FALSE(converted == original);
  }

  support::TempDir root;  // the survey's folder is root/d
  support::TempDir cwd;
  support::TempDir elsewhere;  // a folder of somebody else's the run must never touch
  support::FaultEnv fault;
  Probe probe;
  cnvtest::CwdEnv env;
  std::unique_ptr<support::ConversionProgram> prog;
};

TEST_F(StageFolder, NoCallNamesAPathUnderTheSurveysFolderAfterTheLock) {
  for (Kind kind : {Kind::kRebuilt, Kind::kTexts315, Kind::kTriangle20}) {
    SCOPED_TRACE(kind_name(kind));
    Files original, converted;
    prepare(kind, original, converted);
    put(original);
    ASSERT_EQ(bato33(), 0);
    EXPECT_TRUE(probe.locked);
    EXPECT_GT(probe.opens, 8);  // the stages' opens were seen, through the folders held
    const std::string under = folder() + "/";
    for (const std::string& call : probe.paths) {
      const std::string path = call.substr(call.find(' ') + 1);
      EXPECT_FALSE(path == folder() || path.compare(0, under.size(), under) == 0) << call;
    }
    EXPECT_TRUE(files() == converted);
  }
}

// The staging folder is swapped for a link to another folder holding survey files, or the
// survey's folder for a link to such a folder, between the copy and the stages: nothing in the
// other folder changes, and the survey is converted right or left as it was.
TEST_F(StageFolder, AFolderSwappedForALinkAfterTheLockChangesNothingElsewhere) {
  const std::string victim = elsewhere.path();
  for (bool whole_folder : {false, true}) {
    SCOPED_TRACE(whole_folder ? "survey folder swapped" : "staging folder swapped");
    Files original, converted;
    prepare(Kind::kTriangle20, original, converted);
    clear_folder(victim);
    write_survey(Kind::kTriangle20, victim + "/S");
    fs::create_directory(victim + "/.S.zetstage");
    write_survey(Kind::kTriangle20, victim + "/.S.zetstage/S");
    const Files untouched = cnvtest::snapshot(victim);
    put(original);
    const std::string moved = whole_folder ? root.file("d.moved") : folder() + "/.S.moved";
    probe.before_stages = [&] {
      const std::string swapped = whole_folder ? folder() : folder() + "/.S.zetstage";
      fs::rename(swapped, moved);
      fs::create_directory_symlink(whole_folder ? victim : victim + "/.S.zetstage", swapped);
    };
    const int r = bato33();
    EXPECT_FALSE(probe.before_stages) << "the stages were not reached";
    EXPECT_TRUE(cnvtest::snapshot(victim) == untouched) << r;
    // The survey's own files, wherever its folder now is.
    const std::string real = whole_folder ? moved : folder();
    Files survey;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      if (support::file_exists(real + "/S" + ext))
        survey[std::string("S") + ext] = support::read_all(real + "/S" + ext);
    }
    Files want = r >= 0 ? converted : original;
    std::erase_if(want, [](const auto& e) { return e.first[0] == '.'; });
    EXPECT_TRUE(survey == want) << r;
    if (whole_folder) {
      fs::remove(folder());  // the link
      fs::rename(moved, folder());
    } else {
      fs::remove(folder() + "/.S.zetstage");  // the link
      fs::remove_all(moved);
    }
  }
}

// A co-user keeps exchanging the survey's folder with one whose staging folder is a link to
// another folder of survey files while conversions run: each run leaves that folder alone and
// the survey converted right or as it was.
TEST_F(StageFolder, RepeatedFolderSwapsDuringConversions) {
  const std::string victim = elsewhere.path();
  write_survey(Kind::kTriangle20, victim + "/S");
  const Files untouched = cnvtest::snapshot(victim);
  const std::string decoy = root.file("decoy");
  Files original, converted;
  prepare(Kind::kTriangle20, original, converted);
  support::write_all(folder() + "/MARK", "real");
  original["MARK"] = converted["MARK"] = "real";
  fs::create_directory(decoy);
  fs::create_directory_symlink(victim, decoy + "/.S.zetstage");
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    put(original);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        (void)::renameat2(AT_FDCWD, folder().c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
      }
    });
    const int r = bato33();
    stop = true;
    swapper.join();
    if (!support::file_exists(folder() + "/MARK")) {
      ASSERT_EQ(::renameat2(AT_FDCWD, folder().c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE),
                0);
    }
    EXPECT_TRUE(cnvtest::snapshot(victim) == untouched) << r;
    Files survey = files();
    std::erase_if(survey, [](const auto& e) { return e.first[0] == '.'; });
    Files want = r >= 0 ? converted : original;
    std::erase_if(want, [](const auto& e) { return e.first[0] == '.'; });
    EXPECT_TRUE(survey == want) << r;
    // The decoy keeps nothing but its link (a lock file of a run that took it is removed).
    std::vector<environment::DirEntry> left;
    ASSERT_EQ(environment::default_env().list_dir(decoy, left), 0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, ".S.zetstage");
  }
}

// Each open, read and look at a file of a conversion fails in turn: the run converts right or
// leaves the survey as it was, and a second run converts it right.
TEST_F(StageFolder, EachFailedOpenReadAndStatFailsTheSurveyOrConvertsItRight) {
  for (Kind kind : {Kind::kRebuilt, Kind::kTexts315, Kind::kTriangle20}) {
    Files original, converted;
    prepare(kind, original, converted);
    put(original);
    ASSERT_EQ(bato33(), 0);
    const int counts[3] = {probe.opens, fault.reads(), fault.stats()};
    for (int what = 0; what < 3; ++what) {
      for (int n = 1; n <= counts[what]; ++n) {
        static const char* const kWhat[3] = {"open", "read", "stat"};
        SCOPED_TRACE(testing::Message() << kind_name(kind) << ": " << kWhat[what] << " " << n);
        put(original);
        if (what == 0) probe.fail_open = n;
        if (what == 1) fault.fail_read_at(n);
        if (what == 2) fault.fail_stat_at(n);
        const int r = bato33();
        const bool decided = support::file_exists(folder() + "/.S.zetstage/JOURNAL");
        // A current-layout triangle file is updated, never taken for an old one and rebuilt
        // in a work file, whatever failed.
        if (kind == Kind::kTriangle20) {
          EXPECT_EQ(std::count(probe.names.begin(), probe.names.end(), "BAPSYS.BAK"), 0) << r;
        }
        if (r >= 0) {
          EXPECT_TRUE(files() == converted) << r;
        } else if (!decided) {
          EXPECT_TRUE(files() == original) << r;
        }
        probe.reset();
        fault.reset_counts();
        restart();
        const int again = bato33();
        EXPECT_TRUE(again == 0 || ((r >= 0 || decided) && again == 3)) << r << " then " << again;
        EXPECT_TRUE(files() == converted) << r << " then " << again;
      }
    }
  }
}

}  // namespace
