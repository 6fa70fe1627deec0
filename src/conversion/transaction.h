#pragma once
// One survey, one transaction. The stages of a conversion run on a staged copy of the survey's
// files in a hidden folder beside them (same file system), which is also their work folder.
//
//   lock      one run per survey: an exclusive lock on a lock file beside the survey, taken
//             before anything else is looked at and held until the commit or the discard is
//             done; a survey whose lock is held elsewhere is refused untouched;
//   recover   what an interrupted run of this user left is completed (a journal) or removed
//             (no journal); a staging folder that is a link, is another user's, or holds
//             anything but a run's own files is never entered, completed or removed;
//   begin     the survey's .SRV, .TRI and .TRX are copied into a fresh staging folder;
//   commit    every staged file that differs from (or is missing in) the survey gets its
//             original's permission bits, and its owner and group where the run may set them;
//             a journal in the staging folder names them with what each holds (SHA-256 and
//             size), and everything is made durable: on a file system whose own sync writes
//             back every file and folder and flushes the device, one sync of it; elsewhere
//             (network shares) each staged file, the journal, the staging folder and the
//             survey's folder in turn. Then the files are renamed into place and the folder
//             synced (in a folder run, one sync for up to 64 surveys, the settle, under the
//             locks the commits keep); the journal and the staging folder then go;
//   discard   a failed conversion throws the staging folder away: the survey is byte for byte
//             as it was.
//
// Why a power cut at any point leaves every survey whole. Nothing is renamed over an original
// before the sync that makes the staged files and the journal durable has ended. A journal is
// the commit decision only when it is whole (its last line sums it) and every file it names
// holds what it says, in the staging folder or, renamed, in the survey's folder: the sync of a
// whole file system writes its parts in no promised order, so a cut can leave the journal
// without its files, or a cut journal; neither is a decision, and nothing was renamed then, so
// the next run drops the copy and the survey is as it was. A decision is completed by the
// next run (the renames are repeatable: a file no longer staged must be in place as the
// journal has it). The journal goes only after the renames are durable.
//
// The survey's folder and the staging folder are reached through folder descriptors and no link
// inside them is ever followed. Only "no such file" counts as absent: any other error of a stat,
// a read or a listing fails the survey and leaves what is there alone.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/backup.h"
#include "environment/env.h"
#include "environment/folder_env.h"

namespace conversion {

// Results of the transaction itself (the stages keep their own codes).
inline constexpr int kNoSpace = -20;         // the copy ran out of disk space
inline constexpr int kStageFailed = -60;     // the survey's files could not be copied
inline constexpr int kCommitFailed = -61;    // the converted files could not be put in place
inline constexpr int kSurveyBusy = -62;      // another run holds the survey's lock
inline constexpr int kSurveyReadOnly = -63;  // a survey file the user may not replace
inline constexpr int kStageRefused = -64;    // a staging folder or journal no run of ours made
// A lock file the user cannot use that no run holds: left by a run of another user that ended.
inline constexpr int kStaleLock = -66;

// The survey files a transaction stages, in this order.
enum SurveyPart { kMasterPart = 0, kTrianglePart = 1, kTextPart = 2 };
inline constexpr std::array<const char*, 3> kPartExtensions = {".SRV", ".TRI", ".TRX"};

// What a journal may name besides the files renamed into place: the survey's files the commit
// removes, and the backup of the originals it made (a journal without them is one of a plain
// conversion, as every journal was before backups).
struct JournalExtra {
  // What each renamed file holds, as the commit staged it.
  struct Content {
    std::string name, sha256;
    std::uint64_t size = 0;
  };
  std::vector<Content> contents;
  std::vector<std::string> removed;
  BackupPlace kept;
  std::string manifest;  // the kept originals' manifest, where the journal carries it
};

// The text of a commit journal naming these files, and its reader: the names a journal of
// survey `name` lists, each of name.SRV, name.TRI and name.TRX at most once (renamed or removed)
// and at least one. 0; EBADMSG for a text that was cut or changed (its last line or its sum
// is not its own); EINVAL for anything else.
std::string format_journal(const std::vector<std::string>& names, const JournalExtra& extra = {});
[[nodiscard]] int parse_journal(std::string_view text, std::string_view name,
                                std::vector<std::string>& names, JournalExtra* extra = nullptr);

// What a survey refused with kStaleLock is told, naming the lock file of survey `name`:
// "lock file left by an ended run: .NAME.zetlock - remove it".
std::string stale_lock_text(const std::string& name);

class SurveyTransaction {
 public:
  // buffer is the transfer buffer of the copies and comparisons; the caller keeps it from one
  // survey to the next.
  SurveyTransaction(environment::Env& env, std::vector<char>& buffer)
      : env_(env), buffer_(buffer) {}
  ~SurveyTransaction();  // discards what was not committed and releases the lock
  SurveyTransaction(const SurveyTransaction&) = delete;
  SurveyTransaction& operator=(const SurveyTransaction&) = delete;

  // Names beside a survey NAME: its staging folder ".NAME.zetstage" and its lock file
  // ".NAME.zetlock"; a NAME too long for that gets a cut name with a hash of the whole.
  static std::string stage_name_of(const std::string& name);
  static std::string lock_name_of(const std::string& name);
  // The staging folder of a survey base name (folder/NAME -> folder/.NAME.zetstage).
  static std::string stage_dir_of(const std::string& base);

  // Takes the survey's lock. 0; kSurveyBusy when another run holds it; kStaleLock when the
  // user cannot open the lock file that is there and no run holds it (it is left alone: never
  // two runs on one survey); kStageRefused when the lock's name is not a plain file;
  // kSurveyReadOnly when the user may not write the folder (the survey's files can still be
  // looked at); kStageFailed, or a positive error when the folder cannot be opened.
  [[nodiscard]] int lock(const std::string& base);
  // Completes or removes what an interrupted run left. 0, kCommitFailed or kStageRefused.
  [[nodiscard]] int recover();
  // Whether no staging folder is there (a failed look counts as one being there).
  [[nodiscard]] bool nothing_staged();

  // What the survey's own files are, as found without following links.
  struct Original {
    enum State { kAbsent, kRegular, kOther } state = kAbsent;
    environment::FileInfo info;
  };
  // 0, or the error of a look that failed for another reason than "no such file".
  [[nodiscard]] int inspect(std::array<Original, 3>& files);
  // Opens one of the survey's own files for reading, never through a link.
  [[nodiscard]] int open_original(SurveyPart part, int& fd);
  // Whether the user may replace a file of the survey: write permission on the file (its
  // owner's write bit, whoever runs the program) and on the folder, and on a folder with the
  // sticky bit the file or the folder is the user's.
  [[nodiscard]] bool may_replace(const environment::FileInfo& file);

  // Copies the survey's files (those that exist) into a fresh staging folder.
  // 0, kNoSpace or kStageFailed (nothing is left behind on failure).
  [[nodiscard]] int begin();
  // The survey's base name inside the staging folder, and the folder itself (work folder), as
  // paths: for messages only, since a path resolves through folders somebody else may swap.
  const std::string& staged_base() const { return staged_base_; }
  const std::string& work_dir() const { return stage_dir_; }
  // The staged survey as the stages reach it, from begin() until the commit or the discard: an
  // Env bound to the staging folder's descriptor (bare names in that folder, no link
  // followed), and the survey's base name to use with it (its files are NAME.SRV, ...).
  environment::Env& staged_env() { return *staged_env_; }
  const std::string& staged_name() const { return name_; }
  // The survey's own folder the same way, from the lock until the transaction ends: its
  // files are looked at through the descriptor held since the lock, never by a path.
  environment::Env& survey_env();
  // The survey's base name as it was given (for messages).
  const std::string& base() const { return base_; }
  // Puts every staged file that changed or was created in place of its original.
  // 0; kSurveyReadOnly or kCommitFailed before the commit decision (the survey stays as it
  // was); kCommitFailed after it (a later recover() completes the commit).
  // With leave_journal, the survey's folder is not synced after the renames and the journal
  // and staging folder stay (take_unsettled() hands them over): the commit is decided and durable,
  // and settle() finishes several of them with one sync of their folder.
  [[nodiscard]] int commit(bool leave_journal = false);
  // Throws the staged copy away.
  void discard();

  // With a backup, the originals a commit replaces are kept there before its decision; one that
  // cannot be kept fails the commit with kBackupFailed, the survey as it was.
  void keep_originals(Backup* backup) { backup_ = backup; }
  // For a restore: a staged file removed is removed from the survey by the commit, and a file
  // gets this mode and owner (where the run may set it) instead of its original's.
  void allow_removals(bool on) { removals_ = on; }
  void set_commit_like(SurveyPart part, unsigned mode, std::uint32_t uid, std::uint32_t gid) {
    environment::FileInfo like;
    like.mode = mode;
    like.uid = uid;
    like.gid = gid;
    likes_[part] = like;
  }
  // The open staging folder (after begin()), for what is put into it by hand.
  int stage_fd() const { return stage_fd_; }

  // Names (without folder) committed by the last commit(), for the caller's information.
  const std::vector<std::string>& committed() const { return committed_; }

  // A staging folder that commit(true) left, the folder it was made as, and the survey's lock
  // and folder, still held: the settle is the same run's, so no other run can come between
  // (and the lock file is not made again). It owns the two descriptors (move only).
  struct Unsettled {
    std::string base;
    std::uint64_t device = 0, inode = 0;
    int dir_fd = -1, lock_fd = -1;
    Unsettled() = default;
    Unsettled(Unsettled&& o) noexcept { *this = std::move(o); }
    Unsettled& operator=(Unsettled&& o) noexcept;
    Unsettled(const Unsettled&) = delete;
    Unsettled& operator=(const Unsettled&) = delete;
  };
  // What commit(true) left, handed over with the lock; nullopt after any other commit. The
  // transaction is then done with the survey.
  std::optional<Unsettled> take_unsettled();
  // Syncs each folder of these surveys once, then removes the journals and staging folders
  // that are still the ones left, under the locks they hold (one changed since is completed as
  // an interrupted run's would be), and releases the locks. Nothing here can fail a survey:
  // what is not removed is completed by a later run.
  static void settle(environment::Env& env, std::vector<char>& buffer,
                     std::vector<Unsettled>& surveys);

 private:
  [[nodiscard]] int copy_original(SurveyPart part);
  [[nodiscard]] int same_content(const std::string& name, bool& same);
  [[nodiscard]] int prepare_staged(const std::string& name, const environment::FileInfo& like);
  [[nodiscard]] int sync_named(const std::string& name);
  [[nodiscard]] int keep_owner(int fd, const environment::FileInfo& like);
  [[nodiscard]] int write_journal(const std::vector<std::string>& names, const JournalExtra& extra);
  // Whether a journal read back after an interruption is a decision: every file it renames
  // holds what it says, in the staging folder or (renamed) in the survey's folder. 0 when it
  // is; ENOENT when it is not and nothing of it was acted on (no file it names is in place);
  // kCommitFailed when that cannot be told or it was acted on in part.
  [[nodiscard]] int decided(int stage_fd, const JournalExtra& extra);
  [[nodiscard]] int read_journal(int stage_fd, std::vector<std::string>& names,
                                 JournalExtra& extra);
  [[nodiscard]] int check_stage(int stage_fd, bool& has_journal);
  [[nodiscard]] int complete(int stage_fd, const std::vector<std::string>& names,
                             const JournalExtra& extra, bool sync_folder = true);
  // Settles a survey left by commit(true) in two calls: without finish, the kept originals are
  // renamed into place (kept tells where, for the caller to sync); with it, the journal and
  // staging folder go. Whether that call's part was done.
  [[nodiscard]] bool settle_one(const Unsettled& u, bool finish, BackupPlace& kept);
  // Takes over the lock and folder an Unsettled holds (for the settle).
  void resume(Unsettled& u);
  [[nodiscard]] int remove_stage(int stage_fd);
  [[nodiscard]] int remove_committed(int stage_fd);
  [[nodiscard]] int open_stage(environment::FileInfo& named, int& sfd);
  [[nodiscard]] bool replaceable(const environment::FileInfo& file,
                                 const environment::FileInfo& folder);
  void release();

  environment::Env& env_;
  std::vector<char>& buffer_;
  std::string base_, dir_, name_, stage_name_, lock_name_, stage_dir_, staged_base_;
  int dir_fd_ = -1, lock_fd_ = -1, stage_fd_ = -1;
  std::uint64_t stage_inode_ = 0;
  std::array<Original, 3> originals_{};
  // Made by begin() over stage_fd_; kept to the end, as channels opened through it are closed
  // by their owners after the commit or discard.
  std::unique_ptr<environment::FolderEnv> staged_env_;
  std::unique_ptr<environment::FolderEnv> survey_env_;
  bool active_ = false;
  std::vector<std::string> committed_;
  std::optional<Unsettled> unsettled_;
  Backup* backup_ = nullptr;
  bool removals_ = false;
  std::array<std::optional<environment::FileInfo>, 3> likes_{};
};

}  // namespace conversion
