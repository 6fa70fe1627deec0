/*
 * Puts a converted survey's kept originals back over its current files. A restore takes the
 * survey's lock and finishes any interrupted run, reads the manifest through `find`, then lets
 * `check_survey` compare the files on disk with the manifest's two sets of hashes. Only after that
 * are the kept files copied into the transaction's staging folder, hashed on the way, and
 * committed together. A dry run follows the same path without lock, recovery or staging, and stops
 * after hashing the backup.
 */
#include "conversion/restore.h"

#include <cerrno>

#include "conversion/transaction.h"

namespace conversion {
namespace {

using environment::FileInfo;
using environment::OpenMode;

// "/data/jobs/S1" gives "/data/jobs" and "S1", "/S1" gives "/" and "S1", and a bare "S1" gives "."
// as its folder. A trailing slash leaves the name empty, which `find` answers with kNoBackup.
void split(const std::string& base, std::string& dir, std::string& name) {
  const auto slash = base.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = base;
  } else {
    dir = slash == 0 ? "/" : base.substr(0, slash);
    name = base.substr(slash + 1);
  }
}

// The index in kPartExtensions doubles as the SurveyPart number that `restore` hands to the
// transaction, so the two orders must agree.
int part_of(const std::string& file, const std::string& name) {
  for (std::size_t i = 0; i < kPartExtensions.size(); ++i) {
    if (file == name + kPartExtensions[i]) return static_cast<int>(i);
  }
  return -1;
}

// Owns one descriptor and closes it on every early return; copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(environment::Env& env) : env_(env) {}
  ~Fd() {
    if (fd_ >= 0) (void)env_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Meant for open calls to fill in. Storing over a descriptor already held would lose it
  // unclosed.
  int& get() { return fd_; }
  int value() const { return fd_; }
  // Closes, with the close's own result (a copy's last error may be reported only there).
  int close() {
    const int fd = fd_;
    // Forgotten before the close, so the destructor cannot close the number again, even when the
    // close fails.
    fd_ = -1;
    return fd >= 0 ? env_.close(fd) : 0;
  }

 private:
  environment::Env& env_;
  int fd_ = -1;
};

}  // namespace

std::string restore_text(int result) {
  switch (result) {
    case 0:
      return "restored";
    case kNoBackup:
      return "no backup of the survey in the backup folder";
    case kSurveyChanged:
      return "changed since its conversion (--force restores it all the same)";
    case kBackupDamaged:
      return "the backup does not match its manifest";
    case kBackupUnread:
      return "the backup could not be read";
    case kSurveyBusy:
      return "another run holds the survey";
    case kSurveyReadOnly:
      return "the survey's files may not be replaced";
    case kStageRefused:
      return "a staging folder or journal no run of ours made is in the way";
    case kStaleLock:
      return "lock file left by an ended run - remove it";
    case kNoSpace:
      return "no space left on the disk";
    case kStageFailed:
      return "the survey's files could not be staged";
    default:
      return "the originals could not be put in place";
  }
}

int Restorer::find(environment::Env& env, const std::string& base, const std::string& dir,
                   Manifest& m, BackupPlace* place) {
  m = Manifest{};
  std::string folder, name, resolved;
  split(base, folder, name);
  if (name.empty()) return kNoBackup;
  int r = env.real_path(folder, resolved);
  if (r == ENOENT) return kNoBackup;
  if (r != 0) return kBackupUnread;
  FileInfo info;
  r = env.lstat(dir, info);
  if (r == ENOENT) return kNoBackup;
  if (r != 0) return kBackupUnread;
  // `lstat` does not follow a link, so a backup folder that is itself a link is refused here,
  // before `real_path` would resolve it.
  if (info.is_link || !info.is_dir) return kBackupDamaged;
  std::string root;
  if (env.real_path(dir, root) != 0) return kBackupUnread;
  // The survey's absolute folder without its leading slash becomes a path below the backup root:
  // "/data/jobs" is looked up as "data/jobs".
  const BackupPlace at{root, resolved.substr(1)};
  int fd = -1;
  r = Backup::open_place(env, at, false, fd);
  if (r == ENOENT) return kNoBackup;
  if (r == ELOOP || r == ENOTDIR) return kBackupDamaged;
  if (r != 0) return kBackupUnread;
  r = Backup::read_manifest(env, fd, name, m);
  (void)env.close(fd);
  // Filled even when the manifest could not be read, but left untouched by the earlier returns.
  if (place != nullptr) *place = at;
  return r == 0        ? 0
         : r == ENOENT ? kNoBackup
         : r == ELOOP  ? kBackupDamaged
         : r == EINVAL ? kBackupDamaged
                       : kBackupUnread;
}

// Which of the survey's files are not those the conversion made, and whether they are all the
// originals already (a restore completed by a later run's recovery).
int Restorer::check_survey(int dir_fd, const std::string& name, Outcome& out) {
  (void)name;
  out.differing.clear();
  out.already = true;
  for (const KeptFile& f : out.manifest.files) {
    std::string sha;
    std::uint64_t size = 0;
    FileInfo info;
    int r = env_.stat_at(dir_fd, f.name, info);
    // A link or a non-regular file counts as differing, not as a read failure, so force can still
    // replace it.
    if (r == 0 && (info.is_link || !info.is_regular)) r = EINVAL;
    if (r == 0) r = Backup::hash_file(env_, dir_fd, f.name, buffer_, sha, size);
    if (r != 0 && r != ENOENT && r != EINVAL) return kBackupUnread;
    if (r != 0 || size != f.converted_size || sha != f.converted_sha256) {
      out.differing.push_back(f.name);
    }
    // A kept file must match the original's size and hash; a file the conversion added must be
    // absent. One mismatch clears `already` for the whole survey.
    const bool original = f.kept ? r == 0 && size == f.size && sha == f.sha256 : r == ENOENT;
    out.already = out.already && original;
  }
  return 0;
}

int Restorer::restore(const std::string& base, const std::string& dir, bool force, bool dry_run,
                      Outcome& out) {
  out = Outcome{};
  std::string folder, name;
  split(base, folder, name);
  SurveyTransaction tx(env_, buffer_);
  if (!dry_run) {
    // Nothing is looked at while another run may be changing the survey, and what an
    // interrupted run left is finished first.
    if (int r = tx.lock(base); r != 0) return r > 0 ? kStageFailed : r;
    // Must come before `find` and `check_survey`, since recovery can change the very files they
    // judge.
    if (int r = tx.recover(); r != 0) return r;
  }
  BackupPlace place;
  if (int r = find(env_, base, dir, out.manifest, &place); r != 0) return r;
  int ffd = -1;
  if (Backup::open_place(env_, place, false, ffd) != 0) return kBackupUnread;
  Fd backup_fd(env_);
  backup_fd.get() = ffd;

  {
    Fd dfd(env_);
    if (env_.open_dir(folder, dfd.get()) != 0) return kBackupUnread;
    if (int r = check_survey(dfd.value(), name, out); r != 0) return r;
  }
  // Tested before the changed-survey refusal, because originals already back in place normally
  // differ from the converted files and would otherwise be refused.
  if (out.already) {
    out.differing.clear();
    return 0;  // nothing to put back
  }
  // `differing` stays filled on this return, so the caller can name the changed files.
  if (!out.differing.empty() && !force) return kSurveyChanged;
  // Listed before anything is staged: after a dry run or a later failure these are the files
  // planned, not the files done.
  for (const KeptFile& f : out.manifest.files) {
    (f.kept ? out.restored : out.removed).push_back(f.name);
  }

  if (dry_run) {
    // The kept files are checked as a restore would check them.
    for (const KeptFile& f : out.manifest.files) {
      if (!f.kept) continue;
      std::string sha;
      std::uint64_t size = 0;
      const int r = Backup::hash_file(env_, backup_fd.value(), f.name, buffer_, sha, size);
      if (r == ELOOP || r == ENOENT) return kBackupDamaged;
      if (r != 0) return kBackupUnread;
      if (sha != f.sha256 || size != f.size) return kBackupDamaged;
    }
    return 0;
  }

  std::array<SurveyTransaction::Original, 3> files;
  if (tx.inspect(files) != 0) return kStageFailed;
  if (int r = tx.begin(); r != 0) return r;
  tx.allow_removals(true);
  for (const KeptFile& f : out.manifest.files) {
    const int part = part_of(f.name, name);
    if (part < 0) return kBackupDamaged;  // parse_manifest takes only the survey's names
    if (!f.kept) {
      // Removed from the staging folder only; the survey's own file goes at the commit, which
      // `allow_removals` permits. ENOENT means it was not staged at all.
      const int r = env_.remove_at(tx.stage_fd(), f.name);
      if (r != 0 && r != ENOENT) return kStageFailed;
      continue;
    }
    Fd staged(env_);
    // Private to the owner while staged; the recorded mode is applied through `set_commit_like`.
    int r = env_.open_at(tx.stage_fd(), f.name, OpenMode::kCreateTruncate, 0600, staged.get());
    if (r != 0) return r == ENOSPC ? kNoSpace : kStageFailed;
    std::string sha;
    std::uint64_t size = 0;
    // The copy is the check: what is put back is what was read and hashed.
    r = Backup::hash_file(env_, backup_fd.value(), f.name, buffer_, sha, size, staged.value());
    // A file the manifest names but the folder lacks, or one that is a link, is damage, not a read
    // error.
    if (r == ELOOP || r == ENOENT) return kBackupDamaged;
    if (r == ENOSPC) return kNoSpace;
    if (r != 0) return kBackupUnread;
    if (sha != f.sha256 || size != f.size) return kBackupDamaged;
    if ((r = staged.close()) != 0) return r == ENOSPC ? kNoSpace : kStageFailed;
    // The commit gives it the original's mode, and its owner where the run may.
    tx.set_commit_like(static_cast<SurveyPart>(part), f.mode & 0777, f.uid, f.gid);
  }
  return tx.commit(false);
}

}  // namespace conversion
