#include "conversion/backup.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/codec.h"
#include "common/sha256.h"
#include "conversion/transaction.h"
#include "environment/small_files.h"

namespace conversion {
namespace {

using environment::FileInfo;
using environment::OpenMode;

constexpr std::string_view kSchema = "zetvupdt-backup-1";
constexpr std::uint64_t kManifestMax = 1 << 16;  // far above a manifest of three files
constexpr std::size_t kTransferSize = 1 << 18;

class Fd {
 public:
  explicit Fd(environment::Env& env) : env_(env) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int& get() { return fd_; }
  int value() const { return fd_; }
  void reset() {
    if (fd_ >= 0) (void)env_.close(fd_);
    fd_ = -1;
  }
  // Closes it, with the close's result (a write may fail only there).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? env_.close(fd) : EBADF;
  }

 private:
  environment::Env& env_;
  int fd_ = -1;
};

// The errors of a hard link that a copy can stand in for: another file system, or one that
// has no hard links or will not give this user one.
bool copy_instead(int r) {
  return r == EXDEV || r == EPERM || r == EMLINK || r == ENOTSUP || r == EOPNOTSUPP || r == ENOSYS;
}

bool survey_file_name(const std::string& entry, const std::string& name) {
  for (const char* ext : kPartExtensions) {
    if (entry == name + ext) return true;
  }
  return false;
}

// The version in a master file's header, when it can be read.
std::optional<double> master_version(environment::Env& env, int dfd, const std::string& name) {
  Fd fd(env);
  if (env.open_at(dfd, name, OpenMode::kRead, 0, fd.get()) != 0) return std::nullopt;
  std::uint8_t head[16] = {};
  std::size_t got = 0;
  if (env.pread(fd.value(), head, sizeof head, 0, got) != 0 || got < sizeof head) {
    return std::nullopt;
  }
  return common::get_f64(head, 8);
}

std::string utc_time(std::time_t t) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char out[32];
  return std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0 ? out : std::string();
}

bool is_sha256(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string mode_text(unsigned mode) {
  char out[8];
  std::snprintf(out, sizeof out, "%04o", mode & 07777);
  return out;
}

}  // namespace

// ---- The manifest -----------------------------------------------------------------------------

std::string format_manifest(const Manifest& m) {
  auto version = [](const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const KeptFile& f : m.files) {
    nlohmann::ordered_json j = {{"name", f.name}, {"kept", f.kept}};
    if (f.kept) {
      j["size"] = f.size;
      j["mode"] = mode_text(f.mode);
      j["uid"] = f.uid;
      j["gid"] = f.gid;
      j["sha256"] = f.sha256;
    }
    j["converted_size"] = f.converted_size;
    j["converted_sha256"] = f.converted_sha256;
    files.push_back(std::move(j));
  }
  const nlohmann::ordered_json j = {{"schema", kSchema},
                                    {"survey", m.survey},
                                    {"program_version", m.program_version},
                                    {"time", m.time},
                                    {"version_from", version(m.version_from)},
                                    {"version_to", version(m.version_to)},
                                    {"files", files}};
  return j.dump(2) + "\n";
}

int parse_manifest(const std::string& text, const std::string& name, Manifest& m) {
  m = Manifest{};
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return EINVAL;
  try {
    if (j.at("schema").get<std::string>() != kSchema) return EINVAL;
    m.survey = j.at("survey").get<std::string>();
    if (m.survey.size() <= name.size() ||
        m.survey.compare(m.survey.size() - name.size() - 1, std::string::npos, "/" + name) != 0) {
      return EINVAL;
    }
    m.program_version = j.at("program_version").get<std::string>();
    m.time = j.at("time").get<std::string>();
    for (const char* key : {"version_from", "version_to"}) {
      const auto& v = j.at(key);
      std::optional<double> value;
      if (!v.is_null()) value = v.get<double>();
      (std::string_view(key) == "version_from" ? m.version_from : m.version_to) = value;
    }
    const auto& files = j.at("files");
    if (!files.is_array() || files.empty() || files.size() > kPartExtensions.size()) return EINVAL;
    for (const auto& f : files) {
      KeptFile k;
      k.name = f.at("name").get<std::string>();
      k.kept = f.at("kept").get<bool>();
      if (!survey_file_name(k.name, name)) return EINVAL;
      for (const KeptFile& other : m.files) {
        if (other.name == k.name) return EINVAL;
      }
      if (k.kept) {
        k.size = f.at("size").get<std::uint64_t>();
        const std::string mode = f.at("mode").get<std::string>();
        char* end = nullptr;
        const unsigned long bits = std::strtoul(mode.c_str(), &end, 8);
        if (mode.empty() || *end != '\0' || bits > 07777) return EINVAL;
        k.mode = static_cast<unsigned>(bits);
        k.uid = f.at("uid").get<std::uint32_t>();
        k.gid = f.at("gid").get<std::uint32_t>();
        k.sha256 = f.at("sha256").get<std::string>();
        if (!is_sha256(k.sha256)) return EINVAL;
      }
      k.converted_size = f.at("converted_size").get<std::uint64_t>();
      k.converted_sha256 = f.at("converted_sha256").get<std::string>();
      if (!is_sha256(k.converted_sha256)) return EINVAL;
      m.files.push_back(std::move(k));
    }
  } catch (const nlohmann::json::exception&) {
    return EINVAL;  // a key missing or of another type
  }
  return 0;
}

// ---- Places -----------------------------------------------------------------------------------

int Backup::place_of(const std::string& folder, BackupPlace& place) {
  place = {};
  if (folder.empty() || folder.front() != '/') return EINVAL;
  FileInfo info;
  int r = env_.lstat(dir_, info);
  if (r == ENOENT) {
    // A backup folder not yet there is made (its parent must be).
    r = env_.make_dir(dir_, 0700);
    if (r == 0 || r == EEXIST) r = env_.lstat(dir_, info);
  }
  if (r != 0) return r;
  if (info.is_link) return ELOOP;
  if (!info.is_dir) return ENOTDIR;
  if (known_.root.empty() || known_.root_device != info.device || known_.root_inode != info.inode) {
    known_ = {};
    std::string root;
    if (int e = env_.real_path(dir_, root); e != 0) return e;
    known_.root = root;
    known_.root_device = info.device;
    known_.root_inode = info.inode;
  }
  place.root = known_.root;
  place.at = folder.substr(1);
  while (!place.at.empty() && place.at.back() == '/') place.at.pop_back();
  return 0;
}

int Backup::folder_path(const std::string& dir, int dir_fd, std::string& folder) {
  FileInfo held;
  if (int r = env_.fstat(dir_fd, held); r != 0) return r;
  if (known_.dir != dir || known_.folder_device != held.device ||
      known_.folder_inode != held.inode) {
    std::string path;
    FileInfo resolved;
    if (int r = env_.real_path(dir, path); r != 0) return r;
    if (int r = env_.stat(path, resolved); r != 0) return r;
    if (resolved.inode != held.inode || resolved.device != held.device) return ESTALE;
    known_.dir = dir;
    known_.folder = path;
    known_.folder_device = held.device;
    known_.folder_inode = held.inode;
    known_.staged_at.clear();
  }
  folder = known_.folder;
  return 0;
}

int Backup::open_place(environment::Env& env, const BackupPlace& place, bool create, int& fd) {
  fd = -1;
  int cur = -1;
  FileInfo info;
  if (int r = env.lstat(place.root, info); r != 0) return r;
  if (info.is_link) return ELOOP;
  if (int r = env.open_dir(place.root, cur); r != 0) return r;
  for (std::size_t pos = 0; pos < place.at.size();) {
    std::size_t slash = place.at.find('/', pos);
    if (slash == std::string::npos) slash = place.at.size();
    const std::string part = place.at.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    int sub = -1;
    int r = env.open_dir_at(cur, part, sub);
    if (r == ENOENT && create) {
      r = env.make_dir_at(cur, part, 0700);
      // The new folder's name is made durable before anything is put in it.
      if (r == 0) r = env.sync(cur);
      if (r == 0 || r == EEXIST) r = env.open_dir_at(cur, part, sub);
    }
    if (r == ENOTDIR || r == ELOOP) {
      FileInfo what;
      r = env.stat_at(cur, part, what) == 0 && what.is_link ? ELOOP : ENOTDIR;
    }
    (void)env.close(cur);
    cur = -1;
    if (r != 0) return r;
    cur = sub;
  }
  fd = cur;
  return 0;
}

// ---- Files ------------------------------------------------------------------------------------

int Backup::hash_file(environment::Env& env, int fd, const std::string& name,
                      std::vector<char>& buffer, std::string& sha256, std::uint64_t& size,
                      int copy_to) {
  size = 0;
  Fd in(env);
  if (int r = env.open_at(fd, name, OpenMode::kRead, 0, in.get()); r != 0) return r;
  if (buffer.size() < kTransferSize) buffer.resize(kTransferSize);
  common::Sha256 h;
  for (;;) {
    std::size_t got = 0;
    if (int r = env.pread(in.value(), buffer.data(), buffer.size(), size, got); r != 0) return r;
    if (got == 0) break;
    if (copy_to >= 0) {
      if (int r = env.pwrite(copy_to, buffer.data(), got, size); r != 0) return r;
    }
    h.update(buffer.data(), got);
    size += got;
  }
  sha256 = h.finish_hex();
  return 0;
}

int Backup::sync_kept(environment::Env& env, const BackupPlace& place,
                      const std::vector<std::string>& names) {
  Fd ffd(env);
  if (int r = open_place(env, place, false, ffd.get()); r != 0) return r;
  for (const auto& name : names) {
    Fd in(env);
    int r = env.open_at(ffd.value(), manifest_name_of(name), OpenMode::kRead, 0, in.get());
    if (r == 0) r = env.sync(in.value());
    if (r != 0) return r;
  }
  return env.sync(ffd.value());
}

int Backup::read_manifest(environment::Env& env, int fd, const std::string& name, Manifest& m) {
  std::string text;
  if (int r = environment::read_small_at(env, fd, manifest_name_of(name), kManifestMax, text);
      r != 0) {
    return r;
  }
  return parse_manifest(text, name, m);
}

// ---- Keeping ----------------------------------------------------------------------------------

// Removes what an interrupted run left in a survey's pending folder (no journal names it: the
// survey's lock is held and its recovery done). Only this user's plain folder of plain files is
// removed; anything else there refuses the backup.
int Backup::clear_pending(int folder_fd, const std::string& pending) {
  FileInfo info;
  int r = env_.stat_at(folder_fd, pending, info);
  if (r == ENOENT) return 0;
  if (r != 0) return r;
  if (info.is_link || !info.is_dir || info.uid != env_.user_id()) return EEXIST;
  Fd pfd(env_);
  if ((r = env_.open_dir_at(folder_fd, pending, pfd.get())) != 0) return r;
  std::vector<environment::DirEntry> entries;
  if ((r = env_.list_dir_at(pfd.value(), entries)) != 0) return r;
  for (const auto& e : entries) {
    if (e.is_dir && !e.is_link) return EEXIST;
    r = env_.remove_at(pfd.value(), e.name);
    if (r != 0 && r != ENOENT) return r;
  }
  pfd.reset();
  return env_.remove_dir_at(folder_fd, pending);
}

int Backup::keep_file(int dir_fd, int to_fd, const std::string& to, const Change& c,
                      std::vector<char>& buffer, KeptFile& k) {
  k.size = c.original.size;
  k.mode = c.original.mode & 07777;
  k.uid = c.original.uid;
  k.gid = c.original.gid;
  int r = env_.link_at(dir_fd, c.name, to_fd, to);
  FileInfo info;
  if (r == 0) {
    // The name still led to the original this run staged.
    if ((r = env_.stat_at(to_fd, to, info)) != 0) return r;
    if (info.inode != c.original.inode || info.device != c.original.device) return ESTALE;
    std::uint64_t size = 0;
    if ((r = hash_file(env_, to_fd, to, buffer, k.sha256, size)) != 0) return r;
    return size == c.original.size ? 0 : ESTALE;
  }
  if (!copy_instead(r)) return r;
  Fd out(env_);
  if ((r = env_.open_at(to_fd, to, OpenMode::kCreateExclusive, 0600, out.get())) != 0) return r;
  std::uint64_t size = 0;
  if ((r = hash_file(env_, dir_fd, c.name, buffer, k.sha256, size, out.value())) != 0) return r;
  if (size != c.original.size) return ESTALE;
  if ((r = env_.sync(out.value())) != 0) return r;
  return out.close();
}

int Backup::keep(int dir_fd, const std::string& folder, int stage_fd, const std::string& name,
                 const std::vector<Change>& changes, std::vector<char>& buffer,
                 BackupPlace& pending, std::string& manifest) {
  pending = {};
  manifest.clear();
  if (name.find('\n') != std::string::npos || folder.find('\n') != std::string::npos) {
    return EINVAL;  // a journal line could not name it
  }
  BackupPlace place;
  if (int r = place_of(folder, place); r != 0) return r;
  Fd ffd(env_);
  if (int r = open_place(env_, place, true, ffd.get()); r != 0) return r;
  FileInfo info;
  int r = env_.stat_at(ffd.value(), manifest_name_of(name), info);
  if (r == 0) return info.is_link ? ELOOP : info.is_regular ? 0 : EINVAL;
  if (r != ENOENT) return r;
  const std::string master = name + kPartExtensions[kMasterPart];

  // Where the backup folder can take a rename from the staging folder (one file system, one
  // mount), the kept files and the manifest wait in the staging folder: the syncs the commit
  // makes of it make them durable with the journal, and putting them in place is a rename and
  // one sync of the backup folder. Elsewhere they wait in a pending folder of their own beside
  // their place, synced before the decision. A probe link tells which.
  // The answer holds for every survey of the folder (the staging folders are made beside
  // them): asked once.
  bool staged = known_.staged;
  if (known_.staged_at.empty() || known_.staged_at != place.at) {
    const std::string probe = "." + name + ".zetprobe";
    r = env_.remove_at(ffd.value(), probe);  // left by a run that stopped between the two calls
    if (r != 0 && r != ENOENT) return r;
    r = env_.link_at(stage_fd, master, ffd.value(), probe);
    if (r == 0) r = env_.remove_at(ffd.value(), probe);
    staged = r == 0;
    if (!staged && !copy_instead(r)) return r;
    known_.staged_at = place.at;
    known_.staged = staged;
  }

  const std::string pname = pending_name_of(name);
  Fd pfd(env_);
  if (!staged) {
    if ((r = clear_pending(ffd.value(), pname)) != 0) return r;
    if ((r = env_.make_dir_at(ffd.value(), pname, 0700)) != 0) return r;
    r = env_.open_dir_at(ffd.value(), pname, pfd.get());
  } else {
    // Nothing of an earlier run's pending folder can be taken for this run's.
    r = clear_pending(ffd.value(), pname);
  }
  const int to_fd = staged ? stage_fd : pfd.value();
  auto kept_name = [&](const std::string& file) { return staged ? staged_name_of(file) : file; };
  Manifest m;
  m.survey = folder == "/" ? "/" + name : folder + "/" + name;
  m.program_version = version_;
  m.time = utc_time(env_.now());
  m.version_from = master_version(env_, dir_fd, master);
  m.version_to = master_version(env_, stage_fd, master);
  for (const Change& c : changes) {
    if (r != 0) break;
    KeptFile k;
    k.name = c.name;
    k.kept = c.had;
    if (c.had) r = keep_file(dir_fd, to_fd, kept_name(c.name), c, buffer, k);
    if (r == 0 && !c.converted_sha256.empty()) {
      k.converted_sha256 = c.converted_sha256;
      k.converted_size = c.converted_size;
    } else if (r == 0) {
      r = hash_file(env_, stage_fd, c.name, buffer, k.converted_sha256, k.converted_size);
    }
    m.files.push_back(std::move(k));
  }
  manifest.clear();
  if (r == 0 && staged) {
    // The commit's journal carries it: durable with the decision, written out with the
    // files' publication.
    manifest = format_manifest(m);
  } else if (r == 0) {
    r = environment::write_new_at(env_, to_fd, manifest_name_of(name), format_manifest(m), true);
  }
  // A pending folder's entries, then its own name (a staging folder's are the commit's).
  if (r == 0 && !staged) r = env_.sync(pfd.value());
  if (r == 0 && !staged) r = env_.sync(ffd.value());
  pfd.reset();
  if (r != 0) {
    // What is left goes with the discard of the staging folder, or with the next backup.
    if (!staged) (void)clear_pending(ffd.value(), pname);
    return r;
  }
  pending = place;
  pending.staged = staged;
  return 0;
}

int Backup::publish(environment::Env& env, const BackupPlace& place, const std::string& name,
                    int stage_fd, const std::string& manifest, bool sync) {
  const std::string mname = manifest_name_of(name);
  Fd ffd(env);
  if (place.staged) {
    if (stage_fd < 0) return EBADF;
    FileInfo info;
    int r = env.stat_at(stage_fd, mname, info);
    if (r != 0 && r != ENOENT) return r;
    bool waiting = r == 0;
    if (!waiting && manifest.empty()) return 0;  // put in place by the run that made it
    if (waiting && !manifest.empty()) {
      // Left by a run that stopped while writing it out: the journal's text is the manifest.
      if ((r = env.remove_at(stage_fd, mname)) != 0 && r != ENOENT) return r;
      waiting = false;
    }
    if ((r = open_place(env, place, false, ffd.get())) != 0) return r;
    for (const char* ext : kPartExtensions) {
      const std::string file = name + ext;
      r = env.rename_at(stage_fd, staged_name_of(file), ffd.value(), file);
      if (r != 0 && r != ENOENT) return r;
    }
    if (!waiting) {
      // The journal's manifest: in place already as a run wrote it out, or written now (again,
      // where a power cut took what a run wrote before it reached the disk). It is made in its
      // own folder, not in the staging folder: a file system that spreads folders over its
      // disk finds a new file's place faster away from the survey folder's many files made
      // and removed.
      std::string there;
      r = environment::read_small_at(env, ffd.value(), mname, kManifestMax, there);
      if (r == 0 && there == manifest) return 0;
      if (r != 0 && r != ENOENT && r != EINVAL) return r;
      const std::string fresh = "." + mname + ".new";
      if ((r = env.remove_at(ffd.value(), fresh)) != 0 && r != ENOENT) return r;
      // Without sync the caller makes it durable (with its file system, or by sync_kept())
      // before the journal goes.
      r = environment::write_new_at(env, ffd.value(), fresh, manifest, sync);
      if (r == 0) r = env.rename_at(ffd.value(), fresh, ffd.value(), mname);
      if (r != 0) return r;
    } else if ((r = env.rename_at(stage_fd, mname, ffd.value(), mname)) != 0) {
      return r;  // the manifest last: in DIR it stands for a whole backup
    }
    return sync ? env.sync(ffd.value()) : 0;
  }
  if (int r = open_place(env, place, false, ffd.get()); r != 0) return r;
  const std::string pname = pending_name_of(name);
  Fd pfd(env);
  int r = env.open_dir_at(ffd.value(), pname, pfd.get());
  if (r == ENOENT) return 0;  // published by the run that made it
  if (r != 0) return r;
  FileInfo info;
  if ((r = env.fstat(pfd.value(), info)) != 0) return r;
  if (info.uid != env.user_id()) return EPERM;
  std::vector<environment::DirEntry> entries;
  if ((r = env.list_dir_at(pfd.value(), entries)) != 0) return r;
  bool has_manifest = false;
  for (const auto& e : entries) {
    if (e.name == mname) {
      has_manifest = true;
      continue;
    }
    if (!survey_file_name(e.name, name)) continue;  // never a run's own: left alone
    if ((r = env.rename_at(pfd.value(), e.name, ffd.value(), e.name)) != 0) return r;
  }
  // The manifest last: in DIR it stands for a whole backup.
  if (has_manifest && (r = env.rename_at(pfd.value(), mname, ffd.value(), mname)) != 0) return r;
  if (!sync) return 0;  // the pending folder goes once the caller has synced
  if ((r = env.sync(ffd.value())) != 0) return r;
  pfd.reset();
  (void)env.remove_dir_at(ffd.value(), pname);  // an empty one left goes with the next backup
  return 0;
}

}  // namespace conversion
