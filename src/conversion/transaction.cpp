#include "conversion/transaction.h"

#include "common/paths.h"
#include "environment/small_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace conversion {
namespace {

using environment::FileInfo;
using environment::OpenMode;

constexpr const char* kJournal = "JOURNAL";
constexpr const char* kJournalTmp = "JOURNAL.tmp";
constexpr std::string_view kJournalTag = "ZETVUPDT-COMMIT 1";
// Lines a journal of a commit with a backup or with removals adds after the renamed names.
constexpr std::string_view kRemovedTag = "REMOVE ";
// What each renamed file holds: the journal is a decision only when the files it names hold it.
constexpr std::string_view kContentTag = "CONTENT ";
constexpr std::string_view kKeptRootTag = "KEPT-IN ";
constexpr std::string_view kKeptAtTag = "KEPT-AT ";
constexpr std::string_view kKeptStagedTag = "KEPT-STAGED";
// The manifest of the kept originals, as "MANIFEST <bytes>" and its text on the lines after.
constexpr std::string_view kManifestTag = "MANIFEST ";
// The stages' own work files in the staging folder.
constexpr std::array<const char*, 2> kWorkFiles = {"BAPSYS.BAK", "OLDSRV.BAK"};
constexpr std::size_t kMaxName = 255;  // bytes of one name in a folder
// Far above the longest journal: three names, a backup's place and its manifest.
constexpr std::size_t kJournalMax = 1 << 17;
// The copies and comparisons go through a buffer this large: a few calls for a survey's
// files, and few pages for a program that makes it afresh each run.
constexpr std::size_t kTransferSize = 1 << 18;
constexpr int kLockAttempts = 4;
constexpr int kStageLeft = 1;  // complete(): converted, the staging folder not yet removed
constexpr int kNoStage = 2;    // open_stage(): no staging folder

using common::split_path;

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A simple checksum so that a journal is never taken half-written.
std::uint32_t checksum(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// ".NAME" + suffix, or, when that is longer than one name may be, a cut NAME with a hash of the
// whole so that two long names that share their start still get names of their own.
std::string beside_name(const std::string& name, std::string_view suffix) {
  std::string whole = "." + name + std::string(suffix);
  if (whole.size() <= kMaxName) return whole;
  const std::size_t keep = kMaxName - 1 - 1 - 8 - suffix.size();
  return fmt::format(".{}~{:08x}{}", name.substr(0, keep), checksum(name), suffix);
}

void close_fd(environment::Env& env, int& fd) {
  if (fd >= 0) (void)env.close(fd);
  fd = -1;
}

}  // namespace

// ---- The journal ------------------------------------------------------------------------------

std::string format_journal(const std::vector<std::string>& names, const JournalExtra& extra) {
  std::string body = std::string(kJournalTag) + "\n";
  for (const auto& n : names) body += n + "\n";
  for (const auto& c : extra.contents) {
    body += fmt::format("{}{} {} {}\n", kContentTag, c.sha256, c.size, c.name);
  }
  for (const auto& n : extra.removed) body += std::string(kRemovedTag) + n + "\n";
  if (!extra.kept.empty()) {
    body += std::string(kKeptRootTag) + extra.kept.root + "\n";
    body += std::string(kKeptAtTag) + extra.kept.at + "\n";
    if (extra.kept.staged) body += std::string(kKeptStagedTag) + "\n";
    if (!extra.manifest.empty()) {
      body += std::string(kManifestTag) + std::to_string(extra.manifest.size()) + "\n";
      body += extra.manifest + "\n";
    }
  }
  return body + "END " + std::to_string(checksum(body)) + "\n";
}

int parse_journal(std::string_view text, std::string_view name, std::vector<std::string>& names,
                  JournalExtra* extra) {
  names.clear();
  JournalExtra found;
  // A text without its last line, or whose sum is not its own, was cut or changed: EBADMSG.
  const auto end = text.rfind("END ");
  if (end == std::string_view::npos) return EBADMSG;
  const std::string_view body = text.substr(0, end);
  const std::string_view tail = text.substr(end + 4);
  std::uint32_t sum = 0;
  auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), sum);
  if (ec != std::errc() || p == tail.data() || std::string_view(p, tail.end() - p) != "\n" ||
      sum != checksum(body)) {
    return EBADMSG;
  }
  if (body.empty() || body.back() != '\n') return EINVAL;
  std::size_t pos = body.find('\n');
  if (body.substr(0, pos) != kJournalTag) return EINVAL;
  std::array<bool, 3> seen{};
  for (++pos; pos < body.size();) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with(kKeptRootTag) && found.kept.root.empty()) {
      found.kept.root = line.substr(kKeptRootTag.size());
      if (found.kept.root.empty() || pos >= body.size()) return EINVAL;
      const std::size_t next = body.find('\n', pos);
      const std::string_view at = body.substr(pos, next - pos);
      if (!at.starts_with(kKeptAtTag)) return EINVAL;
      found.kept.at = at.substr(kKeptAtTag.size());
      pos = next + 1;
      if (pos < body.size() &&
          body.substr(pos, kKeptStagedTag.size() + 1) == std::string(kKeptStagedTag) + "\n") {
        found.kept.staged = true;
        pos += kKeptStagedTag.size() + 1;
      }
      if (pos < body.size() && body.substr(pos).starts_with(kManifestTag)) {
        const std::size_t nl2 = body.find('\n', pos);
        const std::string_view count =
            body.substr(pos + kManifestTag.size(), nl2 - pos - kManifestTag.size());
        std::size_t bytes = 0;
        auto [q, e] = std::from_chars(count.data(), count.data() + count.size(), bytes);
        if (e != std::errc() || q != count.data() + count.size() || bytes == 0) return EINVAL;
        pos = nl2 + 1;
        if (bytes > body.size() - pos || body.size() - pos - bytes < 1 ||
            body[pos + bytes] != '\n') {
          return EINVAL;
        }
        found.manifest = body.substr(pos, bytes);
        pos += bytes + 1;
      }
      continue;
    }
    if (line.starts_with(kContentTag)) {
      // CONTENT <sha256> <size> <name>: what a file the journal renames holds.
      JournalExtra::Content c;
      std::string_view rest = line.substr(kContentTag.size());
      const std::size_t sp1 = rest.find(' ');
      if (sp1 != 64) return EINVAL;
      c.sha256 = rest.substr(0, sp1);
      rest.remove_prefix(sp1 + 1);
      const std::size_t sp2 = rest.find(' ');
      if (sp2 == std::string_view::npos) return EINVAL;
      auto [q, e] = std::from_chars(rest.data(), rest.data() + sp2, c.size);
      if (e != std::errc() || q != rest.data() + sp2) return EINVAL;
      c.name = rest.substr(sp2 + 1);
      found.contents.push_back(std::move(c));
      continue;
    }
    const bool removed = line.starts_with(kRemovedTag);
    if (removed) line.remove_prefix(kRemovedTag.size());
    bool known = false;
    for (std::size_t i = 0; i < kPartExtensions.size(); ++i) {
      const std::string_view ext = kPartExtensions[i];
      if (line.size() == name.size() + ext.size() && line.substr(0, name.size()) == name &&
          line.substr(name.size()) == ext && !seen[i]) {
        seen[i] = known = true;
      }
    }
    if (!known) {
      names.clear();
      return EINVAL;
    }
    (removed ? found.removed : names).emplace_back(line);
  }
  if (names.empty() && found.removed.empty()) return EINVAL;
  for (const auto& c : found.contents) {
    if (std::find(names.begin(), names.end(), c.name) == names.end()) {
      names.clear();
      return EINVAL;
    }
  }
  if (extra != nullptr) {
    *extra = std::move(found);
  } else if (!found.removed.empty() || !found.kept.empty() || !found.contents.empty()) {
    names.clear();
    return EINVAL;  // a caller that cannot complete all of it must not complete a part
  }
  return 0;
}

// ---- Names and the lock -----------------------------------------------------------------------

std::string stale_lock_text(const std::string& name) {
  return "lock file left by an ended run: " + SurveyTransaction::lock_name_of(name) +
         " - remove it";
}

std::string SurveyTransaction::stage_name_of(const std::string& name) {
  return beside_name(name, ".zetstage");
}

std::string SurveyTransaction::lock_name_of(const std::string& name) {
  return beside_name(name, ".zetlock");
}

std::string SurveyTransaction::stage_dir_of(const std::string& base) {
  std::string dir, name;
  split_path(base, dir, name);
  return join(dir, stage_name_of(name));
}

SurveyTransaction::~SurveyTransaction() {
  release();
}

void SurveyTransaction::release() {
  if (active_) discard();
  close_fd(env_, stage_fd_);
  if (lock_fd_ >= 0) {
    // Removed while still held: a run that opened the old file meanwhile finds, once it holds
    // that lock, that the name no longer leads to it, and starts again.
    (void)env_.remove_at(dir_fd_, lock_name_);
    close_fd(env_, lock_fd_);
  }
  close_fd(env_, dir_fd_);
  survey_env_.reset();
}

environment::Env& SurveyTransaction::survey_env() {
  if (!survey_env_) survey_env_ = std::make_unique<environment::FolderEnv>(env_, dir_fd_);
  return *survey_env_;
}

int SurveyTransaction::lock(const std::string& base) {
  release();
  committed_.clear();
  originals_ = {};
  base_ = base;
  split_path(base, dir_, name_);
  stage_name_ = stage_name_of(name_);
  lock_name_ = lock_name_of(name_);
  stage_dir_ = join(dir_, stage_name_);
  staged_base_ = join(stage_dir_, name_);
  if (name_.empty()) return EINVAL;
  if (int r = env_.open_dir(dir_, dir_fd_); r != 0) {
    dir_fd_ = -1;
    return r;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = -1;
    int r = env_.open_at(dir_fd_, lock_name_, OpenMode::kAppend, 0666, fd);
    if (r == ELOOP || r == EISDIR || r == EINVAL) return kStageRefused;
    if (r == EACCES || r == EPERM) {
      // Without a lock file, the folder is not writable. A lock file of somebody else that
      // this user cannot open is a run in progress when a run holds it (asked without taking
      // it); when none does, or whether one does cannot be told, it is left alone all the same
      // (it cannot be taken from a run that is just starting), but is not called a run.
      FileInfo info;
      if (env_.stat_at(dir_fd_, lock_name_, info) == ENOENT) return kSurveyReadOnly;
      bool held = true;
      int rfd = -1;
      if (env_.open_at(dir_fd_, lock_name_, OpenMode::kRead, 0, rfd) == 0) {
        if (env_.lock_held(rfd, held) != 0) held = true;
        (void)env_.close(rfd);  // only read
      }
      return held ? kSurveyBusy : kStaleLock;
    }
    if (r == EROFS) return kSurveyReadOnly;
    if (r != 0) return kStageFailed;
    r = env_.lock_exclusive(fd);
    if (r == EWOULDBLOCK || r == EAGAIN) {
      (void)env_.close(fd);
      return kSurveyBusy;
    }
    if (r != 0) {
      (void)env_.close(fd);
      return kStageFailed;
    }
    FileInfo held, named;
    if (env_.fstat(fd, held) == 0 && env_.stat_at(dir_fd_, lock_name_, named) == 0 &&
        held.inode == named.inode && held.device == named.device) {
      lock_fd_ = fd;
      return 0;
    }
    (void)env_.close(fd);  // the file was removed by the run that held it: try again
  }
  return kSurveyBusy;
}

// ---- Recovery ---------------------------------------------------------------------------------

// Whether every entry of a staging folder is a run's own: the survey's files, the stages' work
// files and the journal, each a regular file of this user.
int SurveyTransaction::check_stage(int stage_fd, bool& has_journal) {
  has_journal = false;
  std::vector<environment::DirEntry> entries;
  if (env_.list_dir_at(stage_fd, entries) != 0) return kCommitFailed;
  const std::uint32_t me = env_.user_id();
  for (const auto& e : entries) {
    bool own =
        e.name == kJournal || e.name == kJournalTmp || e.name == Backup::manifest_name_of(name_);
    for (const char* ext : kPartExtensions) {
      own = own || e.name == name_ + ext || e.name == Backup::staged_name_of(name_ + ext);
    }
    for (const char* w : kWorkFiles) own = own || e.name == w;
    if (!own || e.is_link || e.is_dir) return kStageRefused;
    FileInfo info;
    int r = env_.stat_at(stage_fd, e.name, info);
    if (r == ENOENT) continue;
    if (r != 0) return kCommitFailed;
    // A replacement a root run staged carries the original's owner already (the folder, root's
    // own and private, is what shows the run's): it is still the run's to complete.
    if (!info.is_regular || (info.uid != me && me != 0)) return kStageRefused;
    if (e.name == kJournal) has_journal = true;
  }
  return 0;
}

int SurveyTransaction::read_journal(int stage_fd, std::vector<std::string>& names,
                                    JournalExtra& extra) {
  names.clear();
  std::string text;
  if (int r = environment::read_small_at(env_, stage_fd, kJournal, kJournalMax, text); r != 0)
    return r;
  return parse_journal(text, name_, names, &extra);
}

int SurveyTransaction::decided(int stage_fd, const JournalExtra& extra) {
  if (extra.contents.empty()) return 0;  // a journal named only once its files were durable
  bool in_place = false, missing = false;
  for (const auto& c : extra.contents) {
    std::string sha;
    std::uint64_t size = 0;
    int r = Backup::hash_file(env_, stage_fd, c.name, buffer_, sha, size);
    if (r == ENOENT) {
      // Renamed already, then it is in the survey's folder as it was staged.
      r = Backup::hash_file(env_, dir_fd_, c.name, buffer_, sha, size);
      if (r != 0 && r != ENOENT) return kCommitFailed;
      if (r == 0 && sha == c.sha256 && size == c.size) {
        in_place = true;
        continue;
      }
      missing = true;
      continue;
    }
    if (r != 0) return kCommitFailed;
    if (sha != c.sha256 || size != c.size) missing = true;
  }
  if (!missing) return 0;
  return in_place ? kCommitFailed : ENOENT;
}

// Renames the journal's files into the survey's folder, syncs it, and removes the staging
// folder. A file no longer in the staging folder was renamed by the interrupted run; it must
// then be in the survey's folder. 0; kStageLeft when the survey is converted but what is left of
// the staging folder could not be removed (the next run removes it); kCommitFailed.
int SurveyTransaction::complete(int stage_fd, const std::vector<std::string>& names,
                                const JournalExtra& extra, bool sync_folder) {
  for (const auto& n : names) {
    FileInfo info;
    int r = env_.stat_at(stage_fd, n, info);
    if (r == ENOENT) {
      if (env_.stat_at(dir_fd_, n, info) != 0) return kCommitFailed;
      continue;
    }
    if (r != 0 || env_.rename_at(stage_fd, n, dir_fd_, n) != 0) return kCommitFailed;
  }
  for (const auto& n : extra.removed) {
    const int r = env_.remove_at(dir_fd_, n);
    if (r != 0 && r != ENOENT) return kCommitFailed;
  }
  if (!sync_folder) return kStageLeft;
  if (env_.sync(dir_fd_) != 0) return kCommitFailed;
  // Once the survey is durably converted, the originals its commit replaced, kept before the
  // decision, take their place in the backup folder.
  if (!extra.kept.empty() &&
      Backup::publish(env_, extra.kept, name_, stage_fd, extra.manifest) != 0) {
    return kCommitFailed;
  }
  return remove_committed(stage_fd);
}

// Once the renames of a commit are durable: the journal, then what is left of the staging
// folder. Without the journal, what is left is a staging folder without a commit decision, which
// this run or the next one removes. 0 or kStageLeft.
int SurveyTransaction::remove_committed(int stage_fd) {
  int r = env_.remove_at(stage_fd, kJournal);
  if (r != 0 && r != ENOENT) return kStageLeft;
  if (remove_stage(stage_fd) != 0) return kStageLeft;
  r = env_.remove_dir_at(dir_fd_, stage_name_);
  return r == 0 || r == ENOENT ? 0 : kStageLeft;
}

int SurveyTransaction::remove_stage(int stage_fd) {
  std::vector<environment::DirEntry> entries;
  if (int r = env_.list_dir_at(stage_fd, entries); r != 0) return r;
  for (const auto& e : entries) {
    if (e.is_dir && !e.is_link) return ENOTEMPTY;  // never a run's own: left alone
    int r = env_.remove_at(stage_fd, e.name);
    if (r != 0 && r != ENOENT) return r;
  }
  return 0;
}

bool SurveyTransaction::nothing_staged() {
  FileInfo info;
  return dir_fd_ >= 0 && env_.stat_at(dir_fd_, stage_name_, info) == ENOENT;
}

// Opens the staging folder beside the survey, never through a link: 0 with sfd open and named
// describing it; kNoStage; kStageRefused when it is not a folder of this user's; kCommitFailed.
int SurveyTransaction::open_stage(FileInfo& named, int& sfd) {
  sfd = -1;
  int r = env_.stat_at(dir_fd_, stage_name_, named);
  if (r == ENOENT) return kNoStage;
  if (r != 0) return kCommitFailed;
  const std::uint32_t me = env_.user_id();
  if (named.is_link || !named.is_dir || named.uid != me) return kStageRefused;
  r = env_.open_dir_at(dir_fd_, stage_name_, sfd);
  if (r == ELOOP || r == ENOTDIR) return kStageRefused;
  if (r != 0) return kCommitFailed;
  FileInfo opened;
  r = env_.fstat(sfd, opened) != 0 ? kCommitFailed
      : opened.inode != named.inode || opened.device != named.device || opened.uid != me
          ? kStageRefused
          : 0;
  if (r != 0) close_fd(env_, sfd);
  return r;
}

int SurveyTransaction::recover() {
  if (lock_fd_ < 0) return kCommitFailed;
  FileInfo named;
  int sfd = -1;
  int result = open_stage(named, sfd);
  if (result == kNoStage) return 0;
  if (result != 0) return result;
  bool has_journal = false;
  if ((result = check_stage(sfd, has_journal)) == 0) {
    std::vector<std::string> names;
    JournalExtra extra;
    int r = has_journal ? read_journal(sfd, names, extra) : ENOENT;
    // A journal cut short, or one whose files do not hold what it says, was being made durable
    // when the run stopped: no decision, and nothing was renamed (that waits for it).
    if (r == EBADMSG) r = ENOENT;
    if (r == 0) r = decided(sfd, extra);
    if (r == 0) {
      result = complete(sfd, names, extra) == 0 ? 0 : kCommitFailed;
    } else if (r == EINVAL) {
      result = kStageRefused;
    } else if (r != ENOENT) {
      result = kCommitFailed;
    } else {
      // No commit was decided: the survey's own files are intact; drop the copy.
      int e = remove_stage(sfd);
      if (e == 0) e = env_.remove_dir_at(dir_fd_, stage_name_);
      if (e == 0) e = env_.sync(dir_fd_);
      result = e == 0 ? 0 : kCommitFailed;
    }
  }
  close_fd(env_, sfd);
  return result;
}

// ---- The survey's own files -------------------------------------------------------------------

int SurveyTransaction::inspect(std::array<Original, 3>& files) {
  originals_ = {};
  if (dir_fd_ < 0) return EBADF;
  for (std::size_t i = 0; i < kPartExtensions.size(); ++i) {
    Original& o = originals_[i];
    int r = env_.stat_at(dir_fd_, name_ + kPartExtensions[i], o.info);
    if (r == ENOENT) {
      o.state = Original::kAbsent;
    } else if (r != 0) {
      files = originals_;
      return r;
    } else {
      o.state = o.info.is_regular && !o.info.is_link ? Original::kRegular : Original::kOther;
    }
  }
  files = originals_;
  return 0;
}

int SurveyTransaction::open_original(SurveyPart part, int& fd) {
  if (dir_fd_ < 0) return EBADF;
  return env_.open_at(dir_fd_, name_ + kPartExtensions[part], OpenMode::kRead, 0, fd);
}

bool SurveyTransaction::may_replace(const FileInfo& file) {
  FileInfo folder;
  return dir_fd_ >= 0 && env_.stat_at(dir_fd_, ".", folder) == 0 && replaceable(file, folder);
}

bool SurveyTransaction::replaceable(const FileInfo& file, const FileInfo& folder) {
  if (!folder.writable || !file.writable) return false;
  const std::uint32_t me = env_.user_id();
  if ((folder.mode & 01000) != 0 && me != 0 && file.uid != me && folder.uid != me) return false;
  return true;
}

// ---- Staging ----------------------------------------------------------------------------------

int SurveyTransaction::copy_original(SurveyPart part) {
  const std::string name = name_ + kPartExtensions[part];
  int in = -1, out = -1;
  int r = open_original(part, in);
  if (r != 0) return r;
  FileInfo info;
  r = env_.fstat(in, info);
  if (r == 0 && info.inode != originals_[part].info.inode) r = ESTALE;  // replaced meanwhile
  if (r == 0) r = env_.open_at(stage_fd_, name, OpenMode::kCreateExclusive, 0600, out);
  if (r != 0) {
    (void)env_.close(in);
    return r;
  }
  if (buffer_.size() < kTransferSize) buffer_.resize(kTransferSize);
  for (std::uint64_t off = 0;;) {
    std::size_t got = 0;
    r = env_.pread(in, buffer_.data(), buffer_.size(), off, got);
    if (r != 0 || got == 0) break;
    r = env_.pwrite(out, buffer_.data(), got, off);
    if (r != 0) break;
    off += got;
  }
  (void)env_.close(in);
  int c = env_.close(out);
  return r != 0 ? r : c;
}

int SurveyTransaction::begin() {
  if (lock_fd_ < 0) return kStageFailed;
  if (active_) discard();
  committed_.clear();
  int r = env_.make_dir_at(dir_fd_, stage_name_, 0700);
  if (r != 0) return r == ENOSPC ? kNoSpace : kStageFailed;
  r = env_.open_dir_at(dir_fd_, stage_name_, stage_fd_);
  if (r != 0) {
    stage_fd_ = -1;
    (void)env_.remove_dir_at(dir_fd_, stage_name_);
    return kStageFailed;
  }
  active_ = true;
  FileInfo info;
  if (env_.fstat(stage_fd_, info) != 0 || info.uid != env_.user_id()) {
    discard();
    return kStageFailed;
  }
  stage_inode_ = info.inode;
  staged_env_ = std::make_unique<environment::FolderEnv>(env_, stage_fd_);
  for (std::size_t i = 0; i < originals_.size(); ++i) {
    if (originals_[i].state == Original::kAbsent) continue;
    r = originals_[i].state == Original::kRegular ? copy_original(static_cast<SurveyPart>(i))
                                                  : EINVAL;
    if (r != 0) {
      discard();
      return r == ENOSPC ? kNoSpace : kStageFailed;
    }
  }
  return 0;
}

// ---- Commit -----------------------------------------------------------------------------------

int SurveyTransaction::same_content(const std::string& name, bool& same) {
  same = false;
  int fa = -1, fb = -1;
  int r = env_.open_at(stage_fd_, name, OpenMode::kRead, 0, fa);
  if (r != 0) return r;
  r = env_.open_at(dir_fd_, name, OpenMode::kRead, 0, fb);
  if (r != 0) {
    (void)env_.close(fa);
    return r;
  }
  std::uint64_t sa = 0, sb = 0;
  r = env_.size(fa, sa);
  if (r == 0) r = env_.size(fb, sb);
  if (r == 0 && sa == sb) {
    if (buffer_.size() < kTransferSize) buffer_.resize(kTransferSize);
    const std::size_t half = buffer_.size() / 2;
    char* a = buffer_.data();
    char* b = buffer_.data() + half;
    same = true;
    for (std::uint64_t off = 0; r == 0 && same && off < sa;) {
      std::size_t ga = 0, gb = 0;
      r = env_.pread(fa, a, half, off, ga);
      if (r == 0) r = env_.pread(fb, b, half, off, gb);
      if (r == 0 && (ga != gb || ga == 0)) r = EIO;  // the file changed under the comparison
      if (r == 0) same = std::memcmp(a, b, ga) == 0;
      off += ga;
    }
    if (r != 0) same = false;
  }
  (void)env_.close(fa);
  (void)env_.close(fb);
  return r;
}

// The owner and group of the original go with its replacement where the run may give them:
// root always (a survey it converts stays its owner's), a plain user only within its own
// files and groups, so that a refusal there leaves the replacement the user's, as a copy by
// hand would.
int SurveyTransaction::keep_owner(int fd, const FileInfo& like) {
  FileInfo staged;
  int r = env_.fstat(fd, staged);
  if (r != 0) return r;
  if (staged.uid == like.uid && staged.gid == like.gid) return 0;
  r = env_.set_owner_fd(fd, like.uid, like.gid);
  if (r != EPERM || env_.user_id() == 0) return r;
  // A plain user cannot give a file away, but keeps the original's group when a member of it.
  if (staged.gid == like.gid) return 0;
  r = env_.set_owner_fd(fd, staged.uid, like.gid);
  return r == EPERM ? 0 : r;
}

int SurveyTransaction::prepare_staged(const std::string& name, const FileInfo& like) {
  int fd = -1;
  int r = env_.open_at(stage_fd_, name, OpenMode::kRead, 0, fd);
  if (r != 0) return r;
  // The owner first: a change of owner may clear permission bits the mode then sets.
  r = keep_owner(fd, like);
  if (r == 0) r = env_.set_mode_fd(fd, like.mode & 0777);
  int c = env_.close(fd);
  return r != 0 ? r : c;
}

int SurveyTransaction::sync_named(const std::string& name) {
  int fd = -1;
  int r = env_.open_at(stage_fd_, name, OpenMode::kRead, 0, fd);
  if (r != 0) return r;
  r = env_.sync(fd);
  int c = env_.close(fd);
  return r != 0 ? r : c;
}

int SurveyTransaction::write_journal(const std::vector<std::string>& names,
                                     const JournalExtra& extra) {
  int r = environment::write_new_at(env_, stage_fd_, kJournal, format_journal(names, extra), false);
  // Then everything the decision rests on is made durable: the staged files, the kept
  // originals waiting beside them, the journal, the staging folder's entries and its own name
  // in the survey's folder. Where the file system can do that in one go, one sync of it does
  // (in what order its parts reach the disk does not matter: nothing is renamed before it has
  // ended, and a journal whose files do not hold what it says is no decision); elsewhere each
  // file and folder is synced.
  if (r == 0) r = env_.sync_file_system(stage_fd_);
  if (r != ENOSYS) return r;
  r = 0;
  for (const auto& n : names) {
    if (r == 0) r = sync_named(n);
  }
  if (r == 0) r = sync_named(kJournal);
  if (r == 0) r = env_.sync(stage_fd_);
  // The staging folder's own name in the survey's folder: without it the journal could vanish
  // with the folder after the first rename reached the disk.
  if (r == 0) r = env_.sync(dir_fd_);
  return r;
}

int SurveyTransaction::commit(bool leave_journal) {
  if (!active_) return kCommitFailed;
  committed_.clear();
  unsettled_.reset();
  auto fail = [this](int code) {
    discard();
    return code;
  };
  // The staging folder is still the one this run made.
  FileInfo info;
  if (env_.stat_at(dir_fd_, stage_name_, info) != 0 || info.is_link || info.inode != stage_inode_) {
    return fail(kCommitFailed);
  }
  std::vector<std::size_t> parts, removed;
  for (std::size_t i = 0; i < originals_.size(); ++i) {
    const std::string name = name_ + kPartExtensions[i];
    const bool had = originals_[i].state == Original::kRegular;
    int r = env_.stat_at(stage_fd_, name, info);
    if (r == ENOENT) {
      // A file the stages removed or never made: a staged copy that vanished is a failure,
      // unless the commit is one that removes files.
      if (had && !removals_) return fail(kCommitFailed);
      if (had) removed.push_back(i);
      continue;
    }
    if (r != 0 || !info.is_regular) return fail(kCommitFailed);
    if (had) {
      bool same = false;
      if (same_content(name, same) != 0) return fail(kCommitFailed);
      if (same) continue;
    }
    parts.push_back(i);
  }
  if (parts.empty() && removed.empty()) {
    discard();
    return 0;
  }
  // Only originals this run copied are replaced, and only where the user may replace them.
  FileInfo folder;
  if (env_.stat_at(dir_fd_, ".", folder) != 0 || !folder.writable) return fail(kSurveyReadOnly);
  std::vector<std::size_t> touched = parts;
  touched.insert(touched.end(), removed.begin(), removed.end());
  for (std::size_t i : touched) {
    const Original& o = originals_[i];
    int r = env_.stat_at(dir_fd_, name_ + kPartExtensions[i], info);
    if (o.state == Original::kRegular) {
      if (r != 0 || !info.is_regular || info.inode != o.info.inode) return fail(kCommitFailed);
      if (!replaceable(info, folder)) return fail(kSurveyReadOnly);
    } else if (r != ENOENT) {
      return fail(kCommitFailed);  // made by somebody else meanwhile
    }
  }

  // 1. The new contents get the original's permission bits, owner and group (a new file gets
  // the master's); they reach the disk with the journal's text, below.
  std::vector<std::string> names;
  for (std::size_t i : parts) {
    const Original& o =
        originals_[i].state == Original::kRegular ? originals_[i] : originals_[kMasterPart];
    const std::string name = name_ + kPartExtensions[i];
    if (prepare_staged(name, likes_[i] ? *likes_[i] : o.info) != 0) return fail(kCommitFailed);
    names.push_back(name);
  }
  JournalExtra extra;
  for (std::size_t i : removed) extra.removed.push_back(name_ + kPartExtensions[i]);
  // What each file holds goes into the journal: after a power cut it is a decision only where
  // the files it names hold that (the journal may reach the disk before they do).
  for (const auto& n : names) {
    JournalExtra::Content c;
    c.name = n;
    if (Backup::hash_file(env_, stage_fd_, n, buffer_, c.sha256, c.size) != 0)
      return fail(kCommitFailed);
    extra.contents.push_back(std::move(c));
  }
  if (backup_ != nullptr) {
    // The originals are kept, durably, before the decision that replaces them.
    std::vector<Backup::Change> changes;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::size_t i = parts[k];
      changes.push_back({name_ + kPartExtensions[i], originals_[i].state == Original::kRegular,
                         originals_[i].info, extra.contents[k].sha256, extra.contents[k].size});
    }
    // The survey folder's absolute path, still the folder this run holds.
    std::string folder;
    if (backup_->folder_path(dir_, dir_fd_, folder) != 0 ||
        backup_->keep(dir_fd_, folder, stage_fd_, name_, changes, buffer_, extra.kept,
                      extra.manifest) != 0) {
      return fail(kBackupFailed);
    }
  }
  // 2. The commit decision. Should the journal have reached the disk all the same when this
  // fails, and its removal not, the next run completes the commit; either way the survey is
  // whole.
  if (write_journal(names, extra) != 0) return fail(kCommitFailed);
  // 3. and 4. Files into place, then the journal and the staging folder go.
  active_ = false;
  const int r = complete(stage_fd_, names, extra, !leave_journal);
  if (r < 0) return kCommitFailed;
  if (leave_journal) {
    FileInfo stage;
    if (env_.fstat(stage_fd_, stage) == 0) {
      // The lock goes with it: the settle is this run's.
      Unsettled u;
      u.base = base_;
      u.device = stage.device;
      u.inode = stage.inode;
      u.dir_fd = std::exchange(dir_fd_, -1);
      u.lock_fd = std::exchange(lock_fd_, -1);
      unsettled_ = std::move(u);
    }
  }
  close_fd(env_, stage_fd_);
  committed_ = names;
  return 0;
}

SurveyTransaction::Unsettled& SurveyTransaction::Unsettled::operator=(Unsettled&& o) noexcept {
  if (this != &o) {
    base = std::move(o.base);
    device = o.device;
    inode = o.inode;
    std::swap(dir_fd, o.dir_fd);
    std::swap(lock_fd, o.lock_fd);
  }
  return *this;
}

std::optional<SurveyTransaction::Unsettled> SurveyTransaction::take_unsettled() {
  std::optional<Unsettled> u = std::move(unsettled_);
  unsettled_.reset();
  return u;
}

void SurveyTransaction::resume(Unsettled& u) {
  release();
  base_ = u.base;
  split_path(base_, dir_, name_);
  stage_name_ = stage_name_of(name_);
  lock_name_ = lock_name_of(name_);
  stage_dir_ = join(dir_, stage_name_);
  staged_base_ = join(stage_dir_, name_);
  dir_fd_ = std::exchange(u.dir_fd, -1);
  lock_fd_ = std::exchange(u.lock_fd, -1);
}

void SurveyTransaction::settle(environment::Env& env, std::vector<char>& buffer,
                               std::vector<Unsettled>& surveys) {
  std::vector<bool> done(surveys.size(), false);
  for (std::size_t i = 0; i < surveys.size(); ++i) {
    if (done[i]) continue;
    std::string dir, name;
    split_path(surveys[i].base, dir, name);
    // The group's transactions take over the locks their commits held; they are released
    // when the group is done with, settled or not.
    std::vector<std::pair<std::size_t, std::unique_ptr<SurveyTransaction>>> group;
    for (std::size_t j = i; j < surveys.size(); ++j) {
      std::string d, n;
      split_path(surveys[j].base, d, n);
      if (done[j] || d != dir) continue;
      done[j] = true;
      auto tx = std::make_unique<SurveyTransaction>(env, buffer);
      tx->resume(surveys[j]);
      group.emplace_back(j, std::move(tx));
    }
    // The originals the group's commits kept are renamed into place first and their
    // manifests written out (a journal stays until all of it is durable, so this may come
    // before the renames into the survey folder are).
    std::vector<std::pair<BackupPlace, std::vector<std::string>>> places;
    for (auto& [j, tx] : group) {
      BackupPlace kept;
      if (tx->settle_one(surveys[j], false, kept) && !kept.empty()) {
        auto p = std::find_if(places.begin(), places.end(), [&](const auto& known) {
          return known.first.root == kept.root && known.first.at == kept.at;
        });
        if (p == places.end()) p = places.insert(places.end(), {kept, {}});
        p->second.push_back(tx->name_);
      }
    }
    // Then it is all made durable at once: one sync of the survey folder's file system, which
    // holds the renames and the backups kept on it; where that cannot be had, one sync of the
    // folder. A backup elsewhere (copied to another file system) is synced there, once for
    // its folder: one sync of that file system, or each manifest and the folder.
    int r = env.sync_file_system(group.front().second->dir_fd_);
    const bool whole = r == 0;
    if (r == ENOSYS) r = env.sync(group.front().second->dir_fd_);
    for (const auto& [p, names] : places) {
      if (r != 0) break;
      if (whole && p.staged) continue;  // on the survey's file system
      int fd = -1;
      r = Backup::open_place(env, p, false, fd);
      if (r == 0) r = env.sync_file_system(fd);
      if (fd >= 0) (void)env.close(fd);
      if (r == ENOSYS) r = Backup::sync_kept(env, p, names);
    }
    if (r != 0) continue;  // the next run completes them
    for (auto& [j, tx] : group) {
      BackupPlace kept;
      (void)tx->settle_one(surveys[j], true, kept);
    }
  }
  surveys.clear();
}

bool SurveyTransaction::settle_one(const Unsettled& u, bool finish, BackupPlace& kept) {
  kept = {};
  FileInfo named;
  int sfd = -1;
  const int r = open_stage(named, sfd);
  if (r == kNoStage) return false;  // settled by another run
  if (r != 0 || named.device != u.device || named.inode != u.inode) {
    close_fd(env_, sfd);
    if (finish) (void)recover();  // not the folder left: treated as any other run's
    return false;
  }
  bool settled = false;
  bool has_journal = false;
  std::vector<std::string> names;
  JournalExtra extra;
  if (check_stage(sfd, has_journal) == 0 && has_journal && read_journal(sfd, names, extra) == 0) {
    // Every file the journal names is in place, renamed before the folder's sync.
    bool renamed = true;
    for (const auto& n : names) {
      FileInfo info;
      renamed =
          renamed && env_.stat_at(sfd, n, info) == ENOENT && env_.stat_at(dir_fd_, n, info) == 0;
    }
    for (const auto& n : extra.removed) {
      FileInfo info;
      renamed = renamed && env_.stat_at(dir_fd_, n, info) == ENOENT;
    }
    // The folder is synced: the kept originals take their place (their folder synced by the
    // caller between the two calls) before the journal goes.
    if (renamed && !finish) {
      settled = extra.kept.empty() ||
                Backup::publish(env_, extra.kept, name_, sfd, extra.manifest, false) == 0;
      if (settled) kept = extra.kept;
    } else if (renamed && (extra.kept.empty() || Backup::publish(env_, extra.kept, name_, sfd,
                                                                 extra.manifest, true) == 0)) {
      settled = remove_committed(sfd) == 0;
    }  // what is left goes with a later run
  }
  close_fd(env_, sfd);
  return settled;
}

void SurveyTransaction::discard() {
  active_ = false;
  if (stage_fd_ < 0) return;
  if (remove_stage(stage_fd_) == 0) (void)env_.remove_dir_at(dir_fd_, stage_name_);
  close_fd(env_, stage_fd_);
}

}  // namespace conversion
