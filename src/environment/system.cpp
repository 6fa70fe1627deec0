#include "environment/system.h"

#include "common/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace environment {
namespace {

constexpr std::size_t npos = std::string::npos;

// * and ? only: the brackets and backslashes that other globbing knows are ordinary characters
// in survey names.
bool glob_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

using common::folder_prefix;
using common::last_part;

bool hidden_name(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// MS-DOS time and date of a local time; false outside the years the format can hold.
bool dos_date_time(const std::tm& t, int& time, int& date) {
  int year = t.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  time = t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2;
  date = (year - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday;
  return true;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  for (;;) {
    if (glob_match(pattern, name)) return true;
    // "NAME.*" also finds NAME itself, so "*.*" finds every entry.
    if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != ".*") return false;
    pattern.remove_suffix(2);
  }
}

int attribute_bits(const FileInfo& info, std::string_view name) {
  int a = 0;
  if (!info.writable) a |= kAttrReadOnly;
  if (hidden_name(name)) a |= kAttrHidden;
  if (!info.is_dir && !info.is_regular) a |= kAttrSystem;
  if (info.is_dir) a |= kAttrFolder;
  return a;
}

System::System(Env& env, FileLayer& files) : env_(env), files_(files) {}

void System::set_start_values() {
  search_open_ = false;
  folders_only_ = false;
  folder_.clear();
  matches_.clear();
  pos_ = 0;
  LastSystemResult = 0;
}

bool System::MXFLEX(std::string_view NAME) {
  std::string name = common::name_value(NAME);
  if (name.empty()) return false;
  FileInfo info;
  return fs().stat(name, info) == 0 && !info.is_dir;
}

int System::MXFLAT(std::string_view NAME, int IATTR) {
  std::string name = common::name_value(NAME);
  if (name.empty()) return ENOENT;
  // Hidden and system are properties of the name and the file's kind here; only read-only
  // can be set.
  return fs().set_writable(name, (IATTR & kAttrReadOnly) == 0);
}

int System::MXERAS(std::string_view NAME) {
  std::string name = common::name_value(NAME);
  int attr = 0;
  std::int64_t size = 0;
  int status = MXFLRW(name, attr, size);
  if (status == kFileMissingOrFolder) return 0;
  if (status == kFileProtected) {
    int r = MXFLAT(name, 0);
    if (r != 0) return r;
  }
  int r = fs().remove(name);
  return r == ENOENT ? 0 : r;
}

int System::MXFLRN(std::string_view OLD, std::string_view NEW) {
  std::string from = common::name_value(OLD);
  std::string to = common::name_value(NEW);
  if (from.empty() || to.empty()) return ENOENT;

  // A file renamed onto its own name stays as it is; deleting the "existing target" first
  // would destroy it.
  auto entry_path = [this](const std::string& path) {
    std::string folder = folder_prefix(path), resolved;
    if (fs().real_path(folder.empty() ? "." : folder, resolved) != 0) return path;
    if (resolved != "/") resolved += '/';
    return resolved + std::string(last_part(path));
  };
  if (entry_path(from) == entry_path(to)) {
    FileInfo info;
    return fs().stat(from, info);
  }

  if (MXFLEX(to)) {
    int r = MXERAS(to);
    if (r != 0) return r;
  }
  int r = fs().rename(from, to);
  if (r == EXDEV) r = copy_across(from, to);
  return r;
}

// A rename between two file systems: the content goes to a hidden work file beside the target,
// which is made durable and renamed into place before the source is removed. On failure the
// source keeps its name and no target is left behind.
int System::copy_across(const std::string& from, const std::string& to) {
  FileInfo info;
  int r = fs().stat(from, info);
  if (r != 0) return r;
  if (!info.is_regular) return EXDEV;

  int in = -1;
  r = fs().open(from, OpenMode::kRead, in);
  if (r != 0) return r;

  std::string folder = folder_prefix(to);
  std::string work;
  int out = -1;
  for (int n = 1; n <= 99; ++n) {
    work = folder + "." + std::string(last_part(to)) + ".move" + std::to_string(n);
    r = fs().open(work, OpenMode::kCreateExclusive, out);
    if (r != EEXIST) break;
  }
  if (r != 0) {
    (void)fs().close(in);  // only read
    return r;
  }

  std::vector<char> buf(1 << 16);
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    r = fs().pread(in, buf.data(), buf.size(), offset, got);
    if (r != 0 || got == 0) break;
    r = fs().pwrite(out, buf.data(), got, offset);
    if (r != 0) break;
    offset += got;
  }
  if (r == 0) r = fs().sync(out);
  int closed = fs().close(out);
  if (r == 0) r = closed;
  (void)fs().close(in);  // only read
  if (r == 0) r = fs().set_mode(work, info.mode);
  if (r != 0) {
    (void)fs().remove(work);  // the failure reported is the copy's; a work file left is hidden
    return r;
  }

  r = fs().rename(work, to);
  if (r != 0) {
    (void)fs().remove(work);  // the failure reported is the rename's
    return r;
  }
  r = fs().sync_dir(folder.empty() ? "." : folder);
  if (r == 0) r = fs().remove(from);
  if (r != 0) {
    // The target is not safely in place, or the source cannot go: leave the source alone.
    (void)fs().remove(to);  // the failure reported is the sync's or the removal's
    return r;
  }
  return 0;
}

void System::MXCDIR(std::string& CDIR, std::size_t LENGTH) {
  CDIR.clear();
  std::string cwd;
  if (env_.current_dir(cwd) != 0) return;
  cwd = common::trim_right(cwd);
  // A directory that does not fit is no answer at all, never a cut-off one.
  if (cwd.size() <= LENGTH) CDIR = cwd;
}

int System::MXFMEM(std::string_view PATH, double& FREE) {
  FREE = 0.0;
  std::string path = common::name_value(PATH);
  std::uint64_t bytes = 0;
  int r = fs().free_space(path.empty() ? "." : path, bytes);
  LastSystemResult = r == 0 ? 1 : 0;
  if (r != 0) return kFreeSpaceUnknown;
  FREE = static_cast<double>(static_cast<long double>(bytes) / 1048576.0L);
  return 0;
}

void System::MXDTME(int& IYEAR, int& IMONTH, int& IDAY, int& IHOUR, int& IMIN, int& ISEC) {
  std::tm t{};
  env_.local_time(env_.now(), t);
  IYEAR = t.tm_year + 1900;
  IMONTH = t.tm_mon + 1;
  IDAY = t.tm_mday;
  IHOUR = t.tm_hour;
  IMIN = t.tm_min;
  ISEC = t.tm_sec;
}

void System::BADTME(std::string& STAMP) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  MXDTME(y, mo, d, h, mi, s);
  STAMP = fmt::format("{:04d}.{:02d}.{:02d} {:02d}:{:02d}", y, mo, d, h, mi);
}

int System::MXF1ST(std::string_view PATTERN, std::string& FOUND, EntryInfo& INFO, int LPATT) {
  if (search_open_) {
    matches_.clear();
    search_open_ = false;
    LastSystemResult = 1;
  }
  folders_only_ = INFO[0] == kAttrFolder;
  FOUND.clear();
  INFO = {0, 0, 0, 0};
  pos_ = 0;

  std::size_t n = LPATT < 0 ? 0 : std::min(static_cast<std::size_t>(LPATT), PATTERN.size());
  std::string pattern = common::name_value(PATTERN.substr(0, n));
  folder_ = folder_prefix(pattern);
  std::string wild(last_part(pattern));
  if (wild.empty()) return kSearchNothing;

  std::vector<DirEntry> entries;
  int r = env_.list_dir(folder_.empty() ? "." : folder_, entries);
  for (const auto& e : entries) {
    if (wildcard_match(wild, e.name)) matches_.push_back(e);
  }
  LastSystemResult = r == 0 && !matches_.empty() ? 1 : 0;
  if (matches_.empty()) return kSearchNothing;
  search_open_ = true;
  return next_suitable(FOUND, INFO);
}

int System::MXFNXT(std::string& FOUND, EntryInfo& INFO) {
  FOUND.clear();
  INFO = {0, 0, 0, 0};
  if (!search_open_) return kSearchNoMore;
  return next_suitable(FOUND, INFO);
}

int System::next_suitable(std::string& found, EntryInfo& info) {
  while (pos_ < matches_.size()) {
    if (describe(pos_++, found, info)) return kSearchFound;
  }
  return kSearchNoMore;
}

bool System::describe(std::size_t i, std::string& found, EntryInfo& info) {
  const std::string& name = matches_[i].name;
  std::string path = folder_ + name;
  FileInfo fi;
  // An entry removed since the listing is passed over.
  if (env_.stat(path, fi) != 0) return false;
  if (fi.is_dir != folders_only_) return false;

  int time = 0, date = 0;
  std::tm t{};
  env_.local_time(static_cast<std::time_t>(fi.mtime), t);
  // A last-write time the MS-DOS format cannot hold (before 1980) is reported as 0: the entry
  // itself is still found, so no survey after it in the folder is lost.
  LastSystemResult = dos_date_time(t, time, date) ? 1 : 0;

  info[0] = attribute_bits(fi, name) & 31;
  info[1] = time;
  info[2] = date;
  info[3] = static_cast<int>(static_cast<std::uint32_t>(fi.size & 0xFFFFFFFFu));

  auto nul = path.find('\0');
  if (nul != npos) path.resize(nul);
  found = common::trim_right(path);
  return true;
}

int System::MXGDRT(std::string_view PATH) {
  std::string path = common::name_value(PATH);
  if (path.empty()) return static_cast<int>(FsKind::kUnknown);
  return static_cast<int>(env_.fs_kind(path));
}

int System::MXFLRW(std::string_view NAME, int& IATTR, std::int64_t& ISIZE) {
  IATTR = 0;
  ISIZE = 0;
  std::string name = common::name_value(NAME);
  if (name.empty()) return kFileMissingOrFolder;
  FileInfo info;
  if (fs().stat(name, info) != 0) return kFileMissingOrFolder;
  // The entry itself, without a trailing "/"; the root has no entry of its own.
  if (name.back() == '/') name.pop_back();
  if (name.empty() || fs().stat(name, info) != 0) return kFileMissingOrFolder;

  IATTR = attribute_bits(info, last_part(name));
  ISIZE = static_cast<std::int64_t>(info.size);
  if ((IATTR & kAttrFolder) != 0) return kFileMissingOrFolder;
  if ((IATTR & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) return kFileProtected;
  bool exists = false, connected = false;
  int channel = 0;
  (void)files_.inquire_name(name, exists, connected, channel);  // not found: not open here
  return connected ? kFileOpenHere : kFileOrdinary;
}

int System::MXDROK(std::string_view PATH, std::string& FULL) {
  FULL.clear();
  (void)env_.current_dir(FULL);  // a current folder that cannot be named leaves FULL empty
  std::string path = common::name_value(PATH);
  if (path.empty()) return kNotEntered;
  // A CD-ROM is never touched: entering it could wait for a disc.
  if (MXGDRT(path) == static_cast<int>(FsKind::kCdRom)) return kNotEntered;
  std::string resolved;
  int r = env_.real_path(path, resolved);
  if (r == 0) r = env_.enter_dir(resolved);
  if (r == 0) FULL = resolved;
  return r;
}

}  // namespace environment
