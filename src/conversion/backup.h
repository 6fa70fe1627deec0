#pragma once
// The originals a conversion replaces, kept under a backup folder DIR so that a survey can be
// put back as it was. A survey in folder /a/b is kept in DIR/a/b: its replaced files under their
// own names beside a manifest NAME.zetbackup (JSON) that tells, for every file the conversion
// replaced or created, its size, mode, owner and the SHA-256 of the original and of the
// converted file.
//
// Keeping is part of the survey's transaction. Before the commit is decided, the originals are
// kept where they wait for the decision: on the survey's own file system linked into the
// staging folder (made durable by the commit's own syncs of it), with the manifest carried in
// the commit's journal; on another copied and synced, with the manifest, into a hidden pending
// folder DIR/a/b/.NAME.zetkeep, made durable; the journal then names them. After the decision they
// are renamed into place, the manifest last, so that a manifest in DIR always stands for a whole
// backup; a later run that completes the journal completes this too. Without a decision they go
// with the staging folder, or, for a pending folder, with the next backup of that survey.
//
// The backup folder and everything below it are reached through folder descriptors; DIR
// itself, a folder below it, a kept file or a manifest that is a link is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "environment/env.h"

namespace conversion {

inline constexpr int kBackupFailed = -68;  // the survey's originals could not be kept

// Where a survey's backup is: the resolved backup folder and the survey folder's absolute path
// below it (without its leading "/"; empty for the root folder).
struct BackupPlace {
  std::string root, at;
  bool staged = false;  // the kept files wait in the survey's staging folder, not beside
  bool empty() const { return root.empty(); }
};

// One file of a manifest.
struct KeptFile {
  std::string name;   // NAME.SRV, NAME.TRI or NAME.TRX
  bool kept = false;  // the survey had it before the conversion (false: the conversion made it)
  std::uint64_t size = 0;
  unsigned mode = 0;
  std::uint32_t uid = 0, gid = 0;
  std::string sha256;  // of the original (kept only)
  std::uint64_t converted_size = 0;
  std::string converted_sha256;
};

struct Manifest {
  std::string survey;  // folder and name of the survey, absolute
  std::string program_version;
  std::string time;  // UTC, ISO 8601
  std::optional<double> version_from, version_to;
  std::vector<KeptFile> files;
};

// The manifest's JSON text, and its reader for survey `name`: 0, or EINVAL for a text that is
// not a manifest of that survey (each of its files at most once).
std::string format_manifest(const Manifest& m);
[[nodiscard]] int parse_manifest(const std::string& text, const std::string& name, Manifest& m);

class Backup {
 public:
  // dir is the backup folder as the user named it; program_version goes into the manifests.
  Backup(environment::Env& env, std::string dir, std::string program_version)
      : env_(env), dir_(std::move(dir)), version_(std::move(program_version)) {}
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  // Forgets what earlier surveys' backups found of DIR and their folders (a new run).
  void forget() { known_ = {}; }

  // Names in a survey's backup folder.
  static std::string manifest_name_of(const std::string& name) { return name + ".zetbackup"; }
  static std::string pending_name_of(const std::string& name) { return "." + name + ".zetkeep"; }
  // The name under which a kept file waits in the staging folder.
  static std::string staged_name_of(const std::string& file) { return file + ".kept"; }

  // Resolves DIR (which must be a folder and not a link) and the place of the survey folder
  // whose absolute path is folder. 0, ELOOP for a link, ENOTDIR, or the error of the look.
  // DIR is resolved once a run, and looked at again each time: one replaced since (a link
  // among them) is resolved anew or refused.
  [[nodiscard]] int place_of(const std::string& folder, BackupPlace& place);
  // The absolute path of the survey folder `dir`, which must lead to the open folder dir_fd
  // (the one a run holds); the last answer is kept for the next survey of that folder. 0,
  // ESTALE when the path leads elsewhere, or the error of the look.
  [[nodiscard]] int folder_path(const std::string& dir, int dir_fd, std::string& folder);

  // What a commit does to one of the survey's files.
  struct Change {
    std::string name;
    bool had = false;  // an original is replaced (false: the file is created)
    environment::FileInfo original;
    // The converted file's fingerprint where the caller has it (else it is hashed here).
    std::string converted_sha256;
    std::uint64_t converted_size = 0;
  };
  // Keeps the originals of the survey `name` in the folder dir_fd (path folder) that a commit
  // of the staged files in stage_fd replaces, in a durable pending folder. 0 with `pending`
  // naming it; 0 with `pending` empty when the survey already has a backup there (its first
  // originals stay); ENOSPC, or another error: nothing is left that a run would take for a
  // backup. Where the kept files wait in the staging folder, the manifest is not written but
  // handed back in `manifest`, for the commit's journal to carry (made durable with the
  // decision, it needs no sync of its own); elsewhere it is written and synced beside them.
  [[nodiscard]] int keep(int dir_fd, const std::string& folder, int stage_fd,
                         const std::string& name, const std::vector<Change>& changes,
                         std::vector<char>& buffer, BackupPlace& pending, std::string& manifest);

  // After the commit decision: the pending folder's files into place, the manifest last, and
  // the folder synced. Repeatable: what a run already moved is not looked for again. 0 or an
  // error (the journal that names it stays, and a later run completes it).
  // `manifest` is the text the journal carries (empty for a backup whose manifest waits
  // beside its files): it is written out, or written again where what is in place differs.
  // Without sync neither the manifest nor the folder is synced: the caller makes them
  // durable (sync_kept(), or a sync of their file system) before the journal goes.
  [[nodiscard]] static int publish(environment::Env& env, const BackupPlace& place,
                                   const std::string& name, int stage_fd,
                                   const std::string& manifest, bool sync = true);
  // Syncs the manifests of the surveys `names` published at `place` without a sync, and the
  // folder.
  [[nodiscard]] static int sync_kept(environment::Env& env, const BackupPlace& place,
                                     const std::vector<std::string>& names);

  // Opens the folder at `place` (created with create), never through a link. 0, ENOENT when
  // it is not there, ELOOP when a part is a link, or another error.
  [[nodiscard]] static int open_place(environment::Env& env, const BackupPlace& place, bool create,
                                      int& fd);

  // Reads a manifest NAME.zetbackup in the open folder fd: 0; ENOENT; ELOOP when it is a link;
  // EINVAL when it is not a manifest of survey `name`; another error.
  [[nodiscard]] static int read_manifest(environment::Env& env, int fd, const std::string& name,
                                         Manifest& m);

  // The SHA-256 and size of the file `name` in folder fd, read through buffer (never through
  // a link). With a copy_to descriptor, what is read is also written there.
  [[nodiscard]] static int hash_file(environment::Env& env, int fd, const std::string& name,
                                     std::vector<char>& buffer, std::string& sha256,
                                     std::uint64_t& size, int copy_to = -1);

 private:
  [[nodiscard]] int clear_pending(int folder_fd, const std::string& pending);
  [[nodiscard]] int keep_file(int dir_fd, int to_fd, const std::string& to, const Change& c,
                              std::vector<char>& buffer, KeptFile& k);

  environment::Env& env_;
  std::string dir_, version_;
  // What the last survey's backup found, kept for the next one of its folder: DIR resolved
  // (and the folder it was), the survey folder's path, and whether the kept files can wait in
  // the staging folder (one file system and one mount with DIR's place).
  struct Known {
    std::string root;
    std::uint64_t root_device = 0, root_inode = 0;
    std::string dir, folder;
    std::uint64_t folder_device = 0, folder_inode = 0;
    std::string staged_at;
    bool staged = false;
  } known_;
};

}  // namespace conversion
