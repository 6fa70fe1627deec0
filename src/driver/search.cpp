// The search for the surveys of a request and the checks of a folder before it is walked.
//
// The survey table ENTTAB holds pending folders from entry 1 up and the surveys found in the
// folder in hand from entry 2000 down; the two never meet (NFLDR < ISRVLO). The surveys of a
// folder are handed to the caller, in the reverse of the order the search returned them, before
// the next folder is searched, so a request that runs out of table has converted and reported
// every folder it finished.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "driver/driver.h"

namespace driver {
namespace {

constexpr std::size_t npos = std::string::npos;

using common::last_part;
using common::upper_ascii;

// The entries of an open folder that `keep` takes, handed on in name order (byte order, as a
// sorted listing has them; descending when asked) while at most `held` of them are held: each
// round reads the whole listing batch by batch and keeps the `held` names that come next after
// the last one handed on. A folder that fits takes one round; a larger one costs a round per
// `held` names, never more memory.
class OrderedListing {
 public:
  using Keep = std::function<bool(const environment::DirEntry&)>;
  OrderedListing(environment::Env& env, int dfd, bool descending, std::size_t held, Keep keep)
      : env_(env),
        dfd_(dfd),
        descending_(descending),
        held_(std::max<std::size_t>(held, 1)),
        keep_(std::move(keep)) {}

  // Only the names that come after `name` in the order.
  void start_after(std::string name) { last_ = std::move(name), has_last_ = true; }
  // Whether a round has handed on the last of the names.
  [[nodiscard]] bool done() const { return done_; }

  // The next names in order (empty once done).
  int next(std::vector<environment::DirEntry>& out) {
    out.clear();
    if (done_) return 0;
    // A heap whose top is the name that comes last of those held: the first to give way.
    const auto order = [this](const environment::DirEntry& a, const environment::DirEntry& b) {
      return before(a.name, b.name);
    };
    std::vector<environment::DirEntry> batch;
    for (bool rewind = true;; rewind = false) {
      if (int r = env_.read_dir_at(dfd_, rewind, batch); r != 0) return r;
      if (batch.empty()) break;
      for (auto& e : batch) {
        if ((has_last_ && !before(last_, e.name)) || !keep_(e)) continue;
        if (out.size() < held_) {
          out.push_back(std::move(e));
          std::push_heap(out.begin(), out.end(), order);
        } else if (before(e.name, out.front().name)) {
          std::pop_heap(out.begin(), out.end(), order);
          out.back() = std::move(e);
          std::push_heap(out.begin(), out.end(), order);
        }
      }
    }
    std::sort_heap(out.begin(), out.end(), order);
    if (out.size() < held_) done_ = true;
    if (!out.empty()) start_after(out.back().name);
    return 0;
  }

 private:
  [[nodiscard]] bool before(const std::string& a, const std::string& b) const {
    return descending_ ? b < a : a < b;
  }

  environment::Env& env_;
  int dfd_;
  bool descending_;
  std::size_t held_;
  Keep keep_;
  std::string last_;
  bool has_last_ = false;
  bool done_ = false;
};

}  // namespace

NameKind request_name(std::string_view SVNAME, std::string& N) {
  N = common::name_value(SVNAME);
  // Names are compared upper-cased for this refusal only: a converted survey is refused
  // however its name is written.
  if (upper_ascii(N).ends_with(".ZET")) return NameKind::kConverted;
  // Only the master file's own extension goes: the stages write exactly ".SRV" after the base
  // name, so a lower-case ".srv" is part of a name that can never be a survey.
  if (N.ends_with(".SRV")) N.resize(N.size() - 4);
  if (N.ends_with("*.")) {
    N += '*';
    return NameKind::kMask;
  }
  if (N.ends_with("*")) {
    if (!N.ends_with("*.*")) N += ".*";
    return NameKind::kMask;
  }
  return NameKind::kSurvey;
}

bool is_survey_entry(std::string_view found, int attributes) {
  if (attributes != 0) return false;
  std::string_view part = last_part(found);
  if (part.size() < 2) return false;
  auto dot = part.find('.');
  return dot != npos && part.substr(dot + 1) == "SRV";
}

Driver::Driver(const RunParts& parts)
    : env_(parts.env),
      files_(parts.files),
      sys_(parts.sys),
      fonts_(parts.fonts),
      startup_(parts.startup),
      settings_(parts.settings),
      tri_(parts.tri),
      dlg_(parts.dlg),
      output_(parts.output),
      BATO33_(parts.BATO33) {
  set_start_values();
}

void Driver::set_start_values() {
  SVNAME.clear();
  FOLDER.clear();
  ISELNM = 1;
  ISELFD = 0;
  ISUBFD = 1;
  IRESP = -1;
  set_report_name("ZETVUPDT.RPT");
  for (auto& m : MSGLIN) m.clear();
  NMSG = 0;
  for (auto& e : table_.ENTTAB) e.clear();
  clear_survey_table();
  report_ = ReportState{};
  single_request_ = false;
  report_failed_ = false;
  work_file_.clear();
}

void Driver::set_report_name(std::string_view name) {
  *rptnam_ = common::pad(name, common::kNameLength);
}

void Driver::clear_survey_table() {
  table_.NFLDR = 0;
  table_.ISRVLO = kTableSize + 1;
}

// ---- Folder checks ----

std::vector<std::string> Driver::folder_messages() const {
  return std::vector<std::string>(MSGLIN.begin() + 1, MSGLIN.begin() + 1 + NMSG);
}

void Driver::add_message(const std::string& F, std::string_view text) {
  if (NMSG >= kMaxMessages) return;
  MSGLIN[static_cast<std::size_t>(++NMSG)] = F + " " + std::string(text);
}

// The kind of file system the folder is on, or would be on: a folder that does not exist is
// judged by its nearest existing parent, as a missing folder on a fixed drive is still on a
// fixed drive.
int Driver::drive_kind(const std::string& F) {
  constexpr int kMissing = static_cast<int>(environment::FsKind::kMissing);
  std::string p = F;
  for (;;) {
    int k = sys_.MXGDRT(p);
    if (k != kMissing) return k;
    auto slash = p.find_last_of('/');
    if (slash == npos) {
      if (p == ".") return k;
      p = ".";
    } else if (slash == 0) {
      if (p == "/") return k;
      p = "/";
    } else {
      p.resize(slash);
    }
  }
}

// The root stands for a whole drive: walking it would convert every survey of the machine.
bool Driver::is_root(const std::string& F) {
  if (F == "/") return true;
  std::string resolved;
  return env_.real_path(F, resolved) == 0 && resolved == "/";
}

int Driver::check_folder(std::string_view FOLDER_TEXT, std::string& F) {
  for (auto& m : MSGLIN) m.clear();
  NMSG = 0;

  // Closing NUL, trailing blanks and every trailing "/" go; a text made of slashes alone is
  // the root and stays "/" so that it is refused as the root rather than taken for no folder.
  F = common::trim_right(FOLDER_TEXT);
  bool slash = false;
  while (!F.empty() && (F.back() == '\0' || F.back() == '/' || F.back() == ' ')) {
    if (F.back() == '/') slash = true;
    F.pop_back();
  }
  if (F.empty()) {
    if (!slash) {
      MSGLIN[1] = std::string(kNoFolderText);
      NMSG = 1;
      return kFolderNone;
    }
    F = "/";
  }

  int A = 0;
  std::int64_t size = 0;
  (void)sys_.MXFLRW(F, A, size);  // only the attributes count: a missing path has none
  const int K = drive_kind(F);

  if ((A & environment::kAttrFolder) == 0 || is_root(F)) add_message(F, kNotFolderText);
  if (K != static_cast<int>(environment::FsKind::kFixed) &&
      K != static_cast<int>(environment::FsKind::kRemote)) {
    add_message(F, kDriveKindText);
  }
  switch (static_cast<environment::FsKind>(K)) {
    case environment::FsKind::kUnknown:
      add_message(F, kUnknownDriveText);
      break;
    case environment::FsKind::kMissing:
      add_message(F, kNoRootText);
      break;
    case environment::FsKind::kCdRom:
      add_message(F, kCdRomText);
      break;
    case environment::FsKind::kRamDisk:
      add_message(F, kRamDiskText);
      break;
    default:
      break;
  }
  // The conversion writes beside every survey it converts: a folder the user cannot write to
  // is refused here rather than failing survey by survey.
  if ((A & environment::kAttrReadOnly) != 0) add_message(F, kReadOnlyText);
  if ((A & environment::kAttrHidden) != 0) add_message(F, kHiddenText);

  return NMSG == 0 ? kFolderAccepted : kFolderRefused;
}

// ---- The survey table ----

int Driver::push_folder(const std::string& E, const FolderId& id) {
  if (search_options_.unbounded) {
    open_folders_.emplace_back(E, id);
    return kSearchDone;
  }
  if (table_.NFLDR + 1 >= table_.ISRVLO) return kSearchTooMany;
  ++table_.NFLDR;
  table_.ENTTAB[static_cast<std::size_t>(table_.NFLDR)] = E;
  pending_ids_[static_cast<std::size_t>(table_.NFLDR)] = id;
  return kSearchDone;
}

int Driver::push_survey(const std::string& E) {
  if (search_options_.unbounded) {
    found_.push_back(E.substr(0, E.size() - 4));
    // The names come in ascending order and are converted from the last: the lowest give way,
    // to be listed again once the rest are converted.
    if (found_.size() > std::max<std::size_t>(search_options_.held, 1)) {
      found_.pop_front();
      found_cut_ = true;
    }
    return kSearchDone;
  }
  if (table_.ISRVLO - 1 <= table_.NFLDR) return kSearchTooMany;
  table_.ENTTAB[static_cast<std::size_t>(--table_.ISRVLO)] = E.substr(0, E.size() - 4);
  return kSearchDone;
}

int Driver::convert_found(const ConvertSurvey& convert) {
  int result = kSearchDone;
  if (!found_.empty()) {
    // The table's order: the last found first.
    std::deque<std::string> found;
    found.swap(found_);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (convert && convert(*it) != kConvertNext) return kSearchStopped;
    }
  }
  for (int i = table_.ISRVLO; i <= kTableSize; ++i) {
    // A copy: the conversion may look at (or the caller change) the table meanwhile.
    const std::string base = table_.ENTTAB[static_cast<std::size_t>(i)];
    if (convert && convert(base) != kConvertNext) {
      result = kSearchStopped;
      break;
    }
  }
  table_.ISRVLO = kTableSize + 1;
  return result;
}

// ---- Searching ----
//
// Each folder is opened once, checked to be the folder that was found, and listed once through
// its descriptor. A link is never followed: it may lead out of the chosen folder or back up into
// it, and a folder it leads to inside the chosen folder is searched where it lies anyway. Every
// folder is recorded by device and inode, so that one reached a second way (a folder mounted
// inside itself) is not searched again. What the search cannot take gets a report line rather
// than silence; only a name that has gone since the listing is passed over without one.

void Driver::passed_over(std::string_view text, const std::string& path) {
  if (search_options_.passed_over) search_options_.passed_over(text, path);
}

int Driver::search_line(std::string_view text, const std::string& path) {
  passed_over(text, path);
  if (!search_options_.report_lines) return kSearchDone;
  if (write_report_line(" " + std::string(text) + " " + path) == 0) return kSearchDone;
  // The folder or survey would go unreported: the request stops, as after a survey line.
  report_failed_ = true;
  return kSearchStopped;
}

// A sub-folder entry of the folder open on dfd: pushed when it is to be searched.
int Driver::take_folder(int dfd, const std::string& prefix, const environment::DirEntry& e) {
  const std::string path = prefix + e.name;
  if (e.is_link) {
    // Worth a line only when the folder it leads to would have been searched.
    environment::FileInfo target;
    if (env_.stat(path, target) == 0 && target.is_dir &&
        environment::attribute_bits(target, e.name) == environment::kAttrFolder) {
      return search_line(kLinkedFolderText, path);
    }
    return kSearchDone;
  }
  if (!e.is_dir) return kSearchDone;

  environment::FileInfo info;
  const int r = env_.stat_at(dfd, e.name, info);
  if (r == ENOENT) return kSearchDone;  // removed since the listing
  if (r != 0) return search_line(kUnreadableFolderText, path);
  // Read-only, hidden (the conversion's staging folders among them) and system folders, and a
  // link put in the folder's place since the listing, are never entered.
  int bits = environment::attribute_bits(info, e.name);
  if (search_options_.looking) bits &= ~environment::kAttrReadOnly;
  if (bits != environment::kAttrFolder) {
    // Hidden folders (the staging folders among them) pass unmentioned.
    if ((bits & environment::kAttrHidden) == 0 && (bits & environment::kAttrReadOnly) != 0)
      passed_over(kReadOnlyFolderText, path);
    return kSearchDone;
  }
  // A cut path would name another folder.
  if (path.size() > common::kNameLength && !search_options_.looking) {
    return search_line(kFolderTooLongText, path);
  }
  const FolderId id{info.device, info.inode};
  if (!seen_folders_.insert(id).second) return search_line(kSearchedFolderText, path);
  return push_folder(path, id);
}

// Whether an entry is one take_survey looks at: a file matching wild named as a master file
// is, or one that is worth a passed-over line.
bool Driver::survey_candidate(std::string_view wild, const environment::DirEntry& e) const {
  if (e.is_dir || !environment::wildcard_match(wild, e.name)) return false;
  return is_survey_entry(e.name, 0) || (search_options_.passed_over && e.name.size() >= 4 &&
                                        upper_ascii(e.name.substr(e.name.size() - 4)) == ".SRV");
}

// A file entry matching wild: pushed when it is a survey's master file. With now, the entry was
// judged (and its lines written) in an earlier round of a large folder: it is converted at once
// when it is still a survey, and only a failure to read it now is told again.
int Driver::take_survey(const std::string& prefix, std::string_view wild,
                        const environment::DirEntry& e, const ConvertSurvey* now) {
  if (e.is_dir || !environment::wildcard_match(wild, e.name)) return kSearchDone;
  // The name alone rules most entries out before anything is asked about them.
  const std::string path = prefix + e.name;
  if (!is_survey_entry(e.name, 0)) {
    // A master file's name in another case, or with a second dot, is no survey's.
    if (now == nullptr && search_options_.passed_over && e.name.size() >= 4 &&
        upper_ascii(e.name.substr(e.name.size() - 4)) == ".SRV") {
      passed_over(kSurveyNameText, path);
    }
    return kSearchDone;
  }
  environment::FileInfo info;
  // Through a link, as the conversion will open the file.
  const int r = env_.stat(path, info);
  if (r == ENOENT) return kSearchDone;  // removed since the listing, or a link to nothing
  // Even when judged before: a survey that cannot be read now is left with a word.
  if (r != 0) return search_line(kUnreadableSurveyText, path);
  int bits = environment::attribute_bits(info, e.name);
  if (search_options_.looking) bits &= ~environment::kAttrReadOnly;
  if (!is_survey_entry(path, bits)) {
    if (now != nullptr) return kSearchDone;
    passed_over((bits & environment::kAttrHidden) != 0     ? kHiddenSurveyText
                : (bits & environment::kAttrReadOnly) != 0 ? kReadOnlySurveyText
                                                           : kNotPlainSurveyText,
                path);
    return kSearchDone;
  }
  // The stages write the extensions into the base name's field: the master file's whole path
  // has to fit, and a cut one would name another file.
  if (path.size() > common::kNameLength && !search_options_.looking) {
    return now != nullptr ? kSearchDone : search_line(kSurveyTooLongText, path);
  }
  if (now != nullptr) {
    return *now && (*now)(path.substr(0, path.size() - 4)) != kConvertNext ? kSearchStopped
                                                                           : kSearchDone;
  }
  return push_survey(path);
}

// The entries of the folder open on dfd, in name order: its sub-folders (when folders is set),
// then its surveys, which are then converted from the last found. A folder whose entries fit
// what the search holds is listed once; a larger one is listed again for each further batch,
// and its surveys beyond the last batch held are judged again (silently) when their turn comes.
int Driver::take_entries(int dfd, const std::string& prefix, const std::string& shown,
                         std::string_view wild, bool folders, const ConvertSurvey& convert) {
  const std::size_t held = search_options_.held;
  const auto is_folder = [folders](const environment::DirEntry& e) {
    return folders && (e.is_dir || e.is_link);
  };
  const auto is_survey = [this, wild](const environment::DirEntry& e) {
    return survey_candidate(wild, e);
  };
  OrderedListing listing(env_, dfd, false, held, [&](const environment::DirEntry& e) {
    return is_folder(e) || is_survey(e);
  });
  std::vector<environment::DirEntry> first;
  if (listing.next(first) != 0) return search_line(kUnreadableFolderText, shown);
  const bool whole = listing.done();

  // Each pass: the first round's entries, then (for a folder larger than one round) the rounds
  // after it.
  bool broken = false;
  const auto pass = [&](const OrderedListing::Keep& keep, auto&& take) {
    for (const auto& e : first) {
      if (!keep(e)) continue;
      if (int r = take(e); r != kSearchDone) return r;
    }
    if (whole) return kSearchDone;
    OrderedListing rest(env_, dfd, false, held, keep);
    rest.start_after(first.back().name);
    std::vector<environment::DirEntry> round;
    while (!rest.done()) {
      if (rest.next(round) != 0) {
        // A folder whose listing fails part way gives no survey, as one that cannot be listed
        // at all: what was taken of it goes, rather than with the next folder's.
        found_.clear();
        table_.ISRVLO = kTableSize + 1;
        broken = true;
        return search_line(kUnreadableFolderText, shown);
      }
      for (const auto& e : round) {
        if (int r = take(e); r != kSearchDone) return r;
      }
    }
    return kSearchDone;
  };
  if (folders) {
    int r = pass(is_folder,
                 [&](const environment::DirEntry& e) { return take_folder(dfd, prefix, e); });
    if (r != kSearchDone || broken) return r;
  }
  found_cut_ = false;
  int r = pass(is_survey, [&](const environment::DirEntry& e) {
    return take_survey(prefix, wild, e, nullptr);
  });
  if (r != kSearchDone || broken) return r;
  if (!found_cut_) return convert_found(convert);

  // The surveys below the lowest name held, from the last down, a batch at a time.
  const std::string lowest = found_.front().substr(prefix.size()) + ".SRV";
  r = convert_found(convert);
  if (r != kSearchDone) return r;
  OrderedListing below(env_, dfd, true, held, is_survey);
  below.start_after(lowest);
  std::vector<environment::DirEntry> round;
  while (!below.done()) {
    if (below.next(round) != 0) return search_line(kUnreadableFolderText, shown);
    for (const auto& e : round) {
      if (int t = take_survey(prefix, wild, e, &convert); t != kSearchDone) return t;
    }
  }
  return kSearchDone;
}

// One folder (prefix is its path with a closing "/", empty for the current folder): its
// sub-folders are pushed when folders is set, then its files matching wild that are surveys,
// which are then converted. expected: the folder it must still be (a pending folder).
int Driver::search_folder(const std::string& prefix, std::string_view wild, bool folders,
                          const FolderId* expected, const ConvertSurvey& convert) {
  std::string shown = prefix.empty() ? std::string(".") : prefix;
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();

  int dfd = -1;
  int r = env_.open_dir(prefix.empty() ? "." : prefix, dfd);
  // A folder that is gone (removed since it was found, or a mask's folder that does not exist)
  // holds no survey.
  if (r == ENOENT) return kSearchDone;
  environment::FileInfo info;
  if (r == 0) r = env_.fstat(dfd, info);
  // The path leads somewhere else now than when the folder was found (a link put in its place,
  // a folder moved): what it leads to is not part of the chosen folder.
  const bool changed =
      r == 0 && expected != nullptr && FolderId{info.device, info.inode} != *expected;
  int result = kSearchDone;
  if (changed) {
    result = search_line(kChangedFolderText, shown);
  } else if (r != 0) {
    result = search_line(kUnreadableFolderText, shown);
  } else {
    seen_folders_.insert(FolderId{info.device, info.inode});
    result = take_entries(dfd, prefix, shown, wild, folders, convert);
  }
  if (dfd >= 0) (void)env_.close(dfd);  // a folder descriptor, only read
  return result;
}

int Driver::search_single(const std::string& N, const ConvertSurvey& convert) {
  table_.ENTTAB[kTableSize] = N;
  table_.ISRVLO = kTableSize;
  return convert_found(convert);
}

int Driver::search_mask(const std::string& MASK, const ConvertSurvey& convert) {
  seen_folders_.clear();
  found_.clear();
  auto slash = MASK.find_last_of('/');
  const std::string prefix = slash == npos ? std::string() : MASK.substr(0, slash + 1);
  const std::string wild = slash == npos ? MASK : MASK.substr(slash + 1);
  if (wild.empty()) return convert_found(convert);
  return search_folder(prefix, wild, false, nullptr, convert);
}

bool Driver::pop_folder(std::string& C, FolderId& id) {
  if (search_options_.unbounded) {
    if (open_folders_.empty()) return false;
    C = std::move(open_folders_.back().first);
    id = open_folders_.back().second;
    open_folders_.pop_back();
    return true;
  }
  if (table_.NFLDR <= 0) return false;
  id = pending_ids_[static_cast<std::size_t>(table_.NFLDR)];
  C = table_.ENTTAB[static_cast<std::size_t>(table_.NFLDR--)];
  return true;
}

int Driver::walk_folder(const std::string& F, bool SUBFOLDERS, const ConvertSurvey& convert) {
  seen_folders_.clear();
  open_folders_.clear();
  found_.clear();
  std::string C = F;
  if (!C.empty() && C.back() == '/') C.pop_back();
  bool folders = SUBFOLDERS;
  FolderId id{};
  const FolderId* expected = nullptr;  // the chosen folder is taken as its path leads
  for (;;) {
    int r = search_folder(C + "/", "*", folders, expected, convert);
    if (r != kSearchDone) return r;
    if (!pop_folder(C, id)) return kSearchDone;
    expected = &id;
    folders = true;
  }
}

}  // namespace driver
