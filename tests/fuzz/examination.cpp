// The read-only look at one survey: info, check and the terrain reader over the survey's master,
// triangle and text files (packed as the conversion target's, see fuzz_support.h; a file left
// out is missing), held in memory. Bits 3 to 5 of the presence byte say what lies beside them:
// a lock file, whether another run holds it, an interrupted run's staging folder.
// Whatever the files hold:
//  - every result is one of its routine's codes, a refusal says why, and every finding names a
//    file of the survey;
//  - nothing is written, created, removed, renamed or locked, and nothing outside the survey's
//    folder is touched: every file's bytes are as they were, and every descriptor is closed;
//  - info and check agree on whether the survey is there and on its version; a survey info could
//    not read in full is never clean to the check, and one the check finds clean is read in full
//    by info and by the terrain reader, whose point count is then the one info tells;
//  - a model the terrain reader returns refers only to its own points and triangles, and info
//    tells the layout and version of the file it was read from;
//  - info tells the lock and the staging folder as they are.

#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "conversion/transaction.h"
#include "examination/examiner.h"
#include "examination/terrain.h"
#include "fuzz/fuzz_support.h"
#include "support/forwarding_env.h"

namespace {

using environment::FileInfo;
using environment::OpenMode;

constexpr std::array<const char*, 3> kExtensions = {".SRV", ".TRI", ".TRX"};
constexpr char kName[] = "S";
constexpr unsigned kLockFileBit = 1u << 3;
constexpr unsigned kLockHeldBit = 1u << 4;
constexpr unsigned kStagingBit = 1u << 5;

bool in_folder(const std::string& p) {
  const std::string dir = fuzz::kMemDir;
  return p.size() > dir.size() + 1 && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
}

// Over the MemEnv: the survey's folder as a folder descriptor, its lock and its staging folder
// as the input sets them, and a fault at once (with the stack of the call) for every call that
// could change a file or reach beyond the folder.
class LookEnv final : public support::ForwardingEnv {
 public:
  LookEnv(fuzz::MemEnv& mem, bool lock_held, bool staging)
      // As an Env: a ForwardingEnv would be copied, and with it the MemEnv's own base, the disk.
      : ForwardingEnv(static_cast<environment::Env&>(mem)),
        lock_held_(lock_held),
        staging_(staging) {}

  int open_fds() const { return open_fds_; }

  int open(const std::string& p, OpenMode m, int& fd) override {
    fuzz::require(m == OpenMode::kRead, "a look opens files for reading only");
    fuzz::require(in_folder(p), "a look opens only files of the survey's folder");
    const int r = base_.open(p, m, fd);
    if (r == 0) ++open_fds_;
    return r;
  }
  int close(int fd) override {
    if (fd == kDirFd) {
      fuzz::require(dir_open_, "the survey's folder is closed once");
      dir_open_ = false;
      --open_fds_;
      return 0;
    }
    const int r = base_.close(fd);
    fuzz::require(r == 0, "a look closes only descriptors it opened");
    --open_fds_;
    return r;
  }
  int stat(const std::string& p, FileInfo& info) override {
    fuzz::require(in_folder(p) || p == fuzz::kMemDir, "a look stats only the survey's folder");
    return base_.stat(p, info);
  }
  int lstat(const std::string& p, FileInfo& info) override {
    fuzz::require(in_folder(p) || p == fuzz::kMemDir, "a look stats only the survey's folder");
    return base_.lstat(p, info);
  }
  int open_dir(const std::string& p, int& dfd) override {
    fuzz::require(p == fuzz::kMemDir, "a look opens only the survey's folder");
    fuzz::require(!dir_open_, "the survey's folder is opened once at a time");
    dir_open_ = true;
    ++open_fds_;
    dfd = kDirFd;
    return 0;
  }
  int open_at(int dfd, const std::string& n, OpenMode m, unsigned, int& fd) override {
    fuzz::require(dfd == kDirFd && dir_open_, "open_at in the survey's folder");
    return open(std::string(fuzz::kMemDir) + "/" + n, m, fd);
  }
  int stat_at(int dfd, const std::string& n, FileInfo& info) override {
    fuzz::require(dfd == kDirFd && dir_open_, "stat_at in the survey's folder");
    if (n == conversion::SurveyTransaction::stage_name_of(kName) && staging_) {
      info = FileInfo{};
      info.is_dir = true;
      info.mode = 0700;
      return 0;
    }
    return base_.lstat(std::string(fuzz::kMemDir) + "/" + n, info);
  }
  int lock_held(int fd, bool& held) override {
    FileInfo info;
    fuzz::require(base_.fstat(fd, info) == 0, "lock_held on an open file");
    held = lock_held_;
    return 0;
  }

  // Every call that changes a file, a folder or a lock.
  int pwrite(int, const void*, std::size_t, std::uint64_t) override { return refuse("pwrite"); }
  int append(int, const void*, std::size_t) override { return refuse("append"); }
  int sync(int) override { return refuse("sync"); }
  int try_lock(int) override { return refuse("try_lock"); }
  int lock_exclusive(int) override { return refuse("lock_exclusive"); }
  int rename(const std::string&, const std::string&) override { return refuse("rename"); }
  int remove(const std::string&) override { return refuse("remove"); }
  int make_dir(const std::string&, unsigned) override { return refuse("make_dir"); }
  int remove_dir(const std::string&) override { return refuse("remove_dir"); }
  int sync_dir(const std::string&) override { return refuse("sync_dir"); }
  int set_writable(const std::string&, bool) override { return refuse("set_writable"); }
  int set_mode(const std::string&, unsigned) override { return refuse("set_mode"); }
  int set_mode_fd(int, unsigned) override { return refuse("set_mode_fd"); }
  int open_dir_at(int, const std::string&, int&) override { return refuse("open_dir_at"); }
  int make_dir_at(int, const std::string&, unsigned) override { return refuse("make_dir_at"); }
  int remove_at(int, const std::string&) override { return refuse("remove_at"); }
  int remove_dir_at(int, const std::string&) override { return refuse("remove_dir_at"); }
  int rename_at(int, const std::string&, int, const std::string&) override {
    return refuse("rename_at");
  }
  int list_dir(const std::string&, std::vector<environment::DirEntry>&) override {
    return refuse("list_dir");
  }
  int list_dir_at(int, std::vector<environment::DirEntry>&) override {
    return refuse("list_dir_at");
  }
  int read_dir_at(int, bool, std::vector<environment::DirEntry>&) override {
    return refuse("read_dir_at");
  }
  int enter_dir(const std::string&) override { return refuse("enter_dir"); }
  int real_path(const std::string&, std::string&) override { return refuse("real_path"); }

 private:
  static constexpr int kDirFd = 1 << 29;  // apart from the MemEnv's descriptors
  static int refuse(const char* call) {
    std::fprintf(stderr, "zetfuzz: a look called %s\n", call);
    fuzz::require(false, "a look changes nothing and stays in the survey's folder");
    return EPERM;
  }

  bool lock_held_, staging_;
  bool dir_open_ = false;
  int open_fds_ = 0;
};

// One value read twice: equal, or both not a number.
bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

bool in_range(int i, std::size_t n) {
  return i >= 0 && static_cast<std::size_t>(i) < n;
}

void check_model(const examination::TerrainModel& m) {
  const std::size_t np = m.points.size(), nt = m.triangles.size();
  for (const auto& t : m.triangles) {
    for (int k = 0; k < 3; ++k) {
      fuzz::require(in_range(t.v[k], np), "a model's vertices are its points");
      fuzz::require(t.n[k] == examination::kTerrainNone || in_range(t.n[k], nt),
                    "a model's neighbours are its triangles or none");
    }
  }
  for (const auto& l : m.links) {
    fuzz::require(in_range(l.a, np) && in_range(l.b, np) && l.a < l.b,
                  "a model's links join two of its points, each once");
  }
  fuzz::require(m.frame_triangles >= 0, "a model's frame triangles are counted");
  for (const auto& p : m.points)
    fuzz::require(p.model >= 1 && p.model <= 16, "a model's points are of models 1 to 16");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned mask = size > 0 ? data[0] : 0u;
  const auto parts = fuzz::unpack_files(data, size, 3);
  const std::string dir = fuzz::kMemDir;
  const std::string base = dir + "/" + kName;
  const std::string lock = dir + "/" + conversion::SurveyTransaction::lock_name_of(kName);

  fuzz::MemEnv mem;
  std::array<std::optional<std::string>, 3> before;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    before[i] = std::string(*parts[i]);
    mem.put(base + kExtensions[i], *parts[i]);
  }
  const bool lock_file = (mask & kLockFileBit) != 0;
  if (lock_file) mem.put(lock, "");
  LookEnv env(mem, (mask & kLockHeldBit) != 0, (mask & kStagingBit) != 0);

  examination::Examiner examiner(env);
  examination::SurveyInfo info;
  const int ri = examiner.info(base, info);
  fuzz::require(env.open_fds() == 0, "info closes what it opens");
  examination::CheckReport report;
  const int rc = examiner.check(base, report);
  fuzz::require(env.open_fds() == 0, "check closes what it opens");
  examination::TerrainModel model;
  std::string why;
  const int rt = examination::read_terrain(env, base, model, why);
  fuzz::require(env.open_fds() == 0, "read_terrain closes what it opens");

  // Documented codes, and what each says.
  using namespace examination;
  fuzz::require(fuzz::one_of(ri, {kExamined, kNoSurvey, kNotRead}), "info: a documented result");
  fuzz::require(fuzz::one_of(rc, {kExamined, kNoSurvey, kProblems}), "check: a documented result");
  fuzz::require(fuzz::one_of(rt, {0, kTerrainMissing, kTerrainDamaged, kTerrainReadFailed}),
                "read_terrain: a documented result");
  const bool master = before[0].has_value();
  fuzz::require((ri == kNoSurvey) == !master && info.exists == master,
                "info: no survey exactly when there is no master file");
  fuzz::require((rc == kNoSurvey) == !master && report.exists == master,
                "check: no survey exactly when there is no master file");
  fuzz::require((ri == kNotRead) == !info.error.empty(), "info: not read exactly when it says why");
  fuzz::require(rc != kProblems || !report.problems.empty(), "check: problems are listed");
  fuzz::require(rc != kExamined || report.problems.empty(), "check: a clean survey has none");
  for (const Finding& f : report.problems) {
    fuzz::require((f.file == ".SRV" || f.file == ".TRI" || f.file == ".TRX") && !f.where.empty() &&
                      !f.what.empty(),
                  "check: a finding names a file of the survey, where and what");
  }
  fuzz::require((rt == kTerrainMissing) == !before[1].has_value(),
                "read_terrain: missing exactly when there is no triangle file");
  fuzz::require((rt == 0) == why.empty(), "read_terrain: a refusal says why");

  // Nothing changed.
  for (std::size_t i = 0; i < 3; ++i) {
    fuzz::require(mem.get(base + kExtensions[i]) == before[i],
                  "a look leaves every file as it was");
  }
  fuzz::require(mem.get(lock) == (lock_file ? std::optional<std::string>("") : std::nullopt),
                "a look leaves the lock file as it was");

  // info and check agree.
  fuzz::require(same(info.version, report.version), "info and check read one version");
  if (ri == kNotRead) fuzz::require(rc == kProblems, "a survey info cannot read is not clean");
  if (master) {
    fuzz::require(info.text_file == before[2].has_value(), "info: the text file is there");
    fuzz::require(info.triangle_file == before[1].has_value(), "info: the triangle file is there");
    fuzz::require(info.locked == std::optional<bool>(lock_file && (mask & kLockHeldBit) != 0),
                  "info: the lock as it is");
    fuzz::require(info.staging_folder == std::optional<bool>((mask & kStagingBit) != 0),
                  "info: the staging folder as it is");
  }
  if (rc == kExamined) {
    fuzz::require(ri == kExamined, "a survey the check finds clean is read by info");
    fuzz::require(rt == 0, "a survey the check finds clean has a terrain model");
    fuzz::require(info.triangle_points.has_value() &&
                      *info.triangle_points == static_cast<int>(model.points.size()),
                  "a clean survey's model has the points info counts");
  }

  // The model.
  if (rt == 0) {
    check_model(model);
    if (master) {
      fuzz::require(info.triangle_layout == (model.old_layout ? "old" : "current") &&
                        same(info.triangle_version, model.version),
                    "info tells the layout and version of the model's file");
    }
  }
  return 0;
}
