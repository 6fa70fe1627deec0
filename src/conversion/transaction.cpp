#include "conversion/transaction.h"

#include <cerrno>
#include <cstdint>
#include <sstream>

namespace conversion {
namespace {

constexpr const char* kJournal = "JOURNAL";
constexpr const char* kJournalTmp = "JOURNAL.tmp";
constexpr const char* kJournalTag = "ZETVUPDT-COMMIT 1";

void split(const std::string& base, std::string& dir, std::string& name) {
  auto slash = base.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = base;
  } else {
    dir = slash == 0 ? "/" : base.substr(0, slash);
    name = base.substr(slash + 1);
  }
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A simple checksum so that a journal is never taken half-written.
std::uint32_t checksum(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

const char* const SurveyTransaction::kExtensions[3] = {".SRV", ".TRI", ".TRX"};

SurveyTransaction::~SurveyTransaction() {
  if (active_) discard();
}

std::string SurveyTransaction::stage_dir_of(const std::string& base) {
  std::string dir, name;
  split(base, dir, name);
  return join(dir, "." + name + ".zetstage");
}

int SurveyTransaction::copy_file(const std::string& from, const std::string& to) {
  int in = -1, out = -1;
  int r = env_.open(from, environment::OpenMode::kRead, in);
  if (r != 0) return r;
  r = env_.open(to, environment::OpenMode::kCreateExclusive, out);
  if (r != 0) {
    env_.close(in);
    return r;
  }
  std::string buf(1 << 20, '\0');
  std::uint64_t off = 0;
  for (;;) {
    std::size_t got = 0;
    r = env_.pread(in, buf.data(), buf.size(), off, got);
    if (r != 0 || got == 0) break;
    r = env_.pwrite(out, buf.data(), got, off);
    if (r != 0) break;
    off += got;
  }
  env_.close(in);
  int c = env_.close(out);
  if (r == 0) r = c;
  environment::FileInfo info;
  if (r == 0 && env_.stat(from, info) == 0) r = env_.set_mode(to, info.mode);
  return r;
}

int SurveyTransaction::remove_tree(const std::string& dir) {
  std::vector<environment::DirEntry> entries;
  int r = env_.list_dir(dir, entries);
  if (r == ENOENT) return 0;
  if (r != 0) return r;
  for (const auto& e : entries) {
    std::string p = join(dir, e.name);
    int x = e.is_dir ? remove_tree(p) : env_.remove(p);
    if (x != 0 && x != ENOENT) return x;
  }
  r = env_.remove_dir(dir);
  return r == ENOENT ? 0 : r;
}

bool SurveyTransaction::same_content(const std::string& a, const std::string& b, bool& same) {
  same = false;
  int fa = -1, fb = -1;
  if (env_.open(a, environment::OpenMode::kRead, fa) != 0) return false;
  if (env_.open(b, environment::OpenMode::kRead, fb) != 0) {
    env_.close(fa);
    return false;
  }
  std::uint64_t sa = 0, sb = 0;
  bool ok = env_.size(fa, sa) == 0 && env_.size(fb, sb) == 0;
  if (ok && sa == sb) {
    std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
    same = true;
    for (std::uint64_t off = 0; ok && same && off < sa;) {
      std::size_t ga = 0, gb = 0;
      ok = env_.pread(fa, ba.data(), ba.size(), off, ga) == 0 &&
           env_.pread(fb, bb.data(), bb.size(), off, gb) == 0 && ga == gb && ga > 0;
      if (ok) same = ba.compare(0, ga, bb, 0, gb) == 0;
      off += ga;
    }
  }
  env_.close(fa);
  env_.close(fb);
  return ok;
}

int SurveyTransaction::read_journal(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  int fd = -1;
  int r = env_.open(path, environment::OpenMode::kRead, fd);
  if (r != 0) return r;
  std::uint64_t size = 0;
  env_.size(fd, size);
  if (size > 65536) {
    env_.close(fd);
    return EINVAL;
  }
  std::string text(size, '\0');
  std::size_t got = 0;
  r = env_.pread(fd, text.data(), text.size(), 0, got);
  env_.close(fd);
  if (r != 0) return r;
  text.resize(got);
  auto end = text.rfind("END ");
  if (end == std::string::npos) return EINVAL;
  std::string body = text.substr(0, end);
  std::istringstream tail(text.substr(end + 4));
  std::uint32_t sum = 0;
  if (!(tail >> sum) || sum != checksum(body)) return EINVAL;
  std::istringstream in(body);
  std::string line;
  if (!std::getline(in, line) || line != kJournalTag) return EINVAL;
  while (std::getline(in, line)) {
    if (line.empty() || line.find('/') != std::string::npos || line == "." || line == "..")
      return EINVAL;
    names.push_back(line);
  }
  return 0;
}

int SurveyTransaction::complete(const std::string& dir, const std::string& stage,
                                const std::vector<std::string>& names) {
  for (const auto& n : names) {
    std::string from = join(stage, n);
    environment::FileInfo info;
    if (env_.stat(from, info) != 0) continue;  // already in place
    int r = env_.rename(from, join(dir, n));
    if (r != 0) return r;
  }
  int r = env_.sync_dir(dir);
  if (r != 0) return r;
  r = env_.remove(join(stage, kJournal));
  if (r != 0 && r != ENOENT) return r;
  r = remove_tree(stage);
  if (r != 0) return r;
  // The converted files are durable since the sync above; this one only settles the removal of
  // the staging folder, which a later run would finish anyway, so it cannot fail the survey.
  env_.sync_dir(dir);
  return 0;
}

int SurveyTransaction::recover(const std::string& base) {
  std::string dir, name;
  split(base, dir, name);
  std::string stage = stage_dir_of(base);
  environment::FileInfo info;
  if (env_.stat(stage, info) != 0 || !info.is_dir) return 0;
  std::vector<std::string> names;
  if (env_.stat(join(stage, kJournal), info) == 0 &&
      read_journal(join(stage, kJournal), names) == 0) {
    return complete(dir, stage, names) == 0 ? 0 : kCommitFailed;
  }
  // No commit was decided: the survey's own files are intact; drop the copy.
  if (remove_tree(stage) != 0) return kCommitFailed;
  return env_.sync_dir(dir) == 0 ? 0 : kCommitFailed;
}

int SurveyTransaction::begin(const std::string& base) {
  if (active_) discard();
  committed_.clear();
  base_ = base;
  split(base, dir_, name_);
  stage_dir_ = stage_dir_of(base);
  staged_base_ = join(stage_dir_, name_);
  int r = env_.make_dir(stage_dir_, 0700);
  if (r != 0) return r == ENOSPC ? kNoSpace : kStageFailed;
  active_ = true;
  for (const char* ext : kExtensions) {
    std::string from = base + ext;
    environment::FileInfo info;
    if (env_.stat(from, info) != 0 || !info.is_regular) continue;
    r = copy_file(from, staged_base_ + ext);
    if (r != 0) {
      discard();
      return r == ENOSPC ? kNoSpace : kStageFailed;
    }
  }
  return 0;
}

int SurveyTransaction::commit() {
  if (!active_) return kCommitFailed;
  committed_.clear();
  std::vector<std::string> names;
  for (const char* ext : kExtensions) {
    std::string staged = staged_base_ + ext;
    environment::FileInfo info;
    if (env_.stat(staged, info) != 0 || !info.is_regular) continue;
    bool same = false;
    if (env_.stat(base_ + ext, info) == 0) {
      if (!same_content(staged, base_ + ext, same)) {
        discard();
        return kCommitFailed;
      }
    }
    if (!same) names.push_back(name_ + ext);
  }
  if (names.empty()) {
    discard();
    return 0;
  }
  // 1. The new contents reach the disk.
  for (const auto& n : names) {
    int fd = -1;
    int r = env_.open(join(stage_dir_, n), environment::OpenMode::kRead, fd);
    if (r == 0) {
      r = env_.sync(fd);
      int c = env_.close(fd);
      if (r == 0) r = c;
    }
    if (r != 0) {
      discard();
      return kCommitFailed;
    }
  }
  // 2. The commit decision: a complete, synced journal under its final name.
  std::string body = std::string(kJournalTag) + "\n";
  for (const auto& n : names) body += n + "\n";
  std::string text = body + "END " + std::to_string(checksum(body)) + "\n";
  std::string tmp = join(stage_dir_, kJournalTmp);
  int fd = -1;
  int r = env_.open(tmp, environment::OpenMode::kCreateExclusive, fd);
  if (r == 0) {
    r = env_.pwrite(fd, text.data(), text.size(), 0);
    if (r == 0) r = env_.sync(fd);
    int c = env_.close(fd);
    if (r == 0) r = c;
  }
  if (r == 0) r = env_.rename(tmp, join(stage_dir_, kJournal));
  if (r == 0) r = env_.sync_dir(stage_dir_);
  if (r != 0) {
    // No commit: throw the copy away. Should the journal have reached the disk all the same
    // and its removal not, the next run completes the commit; either way the survey is whole.
    discard();
    return kCommitFailed;
  }
  // 3. and 4. Files into place, then the journal and the staging folder go.
  active_ = false;
  if (complete(dir_, stage_dir_, names) != 0) return kCommitFailed;
  committed_ = names;
  return 0;
}

void SurveyTransaction::discard() {
  if (!stage_dir_.empty()) remove_tree(stage_dir_);
  active_ = false;
}

}  // namespace conversion
