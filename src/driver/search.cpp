// The search for the surveys of a request and the checks of a folder before it is walked.
//
// The survey table ENTTAB holds pending folders from entry 1 up and the surveys found in the
// folder in hand from entry 2000 down; the two never meet (NFLDR < ISRVLO). The surveys of a
// folder are handed to the caller, in the reverse of the order the search returned them, before
// the next folder is searched, so a request that runs out of table has converted and reported
// every folder it finished.

#include <algorithm>
#include <cstdint>

#include "common/fixed_text.h"
#include "driver/driver.h"

namespace driver {
namespace {

using environment::EntryInfo;

constexpr std::size_t npos = std::string::npos;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// The part of a path after its last "/".
std::string_view last_part(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == npos ? path : path.substr(slash + 1);
}

}  // namespace

NameKind request_name(std::string_view SVNAME, std::string& N) {
  N = common::name_value(SVNAME);
  // Names are compared upper-cased for this refusal only: a converted survey is refused
  // however its name is written.
  if (ends_with(upper(N), ".ZET")) return NameKind::kConverted;
  // Only the master file's own extension goes: the stages write exactly ".SRV" after the base
  // name, so a lower-case ".srv" is part of a name that can never be a survey.
  if (ends_with(N, ".SRV")) N.resize(N.size() - 4);
  if (ends_with(N, "*.")) {
    N += '*';
    return NameKind::kMask;
  }
  if (ends_with(N, "*")) {
    if (!ends_with(N, "*.*")) N += ".*";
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

Driver::Driver(environment::Env& env, environment::FileLayer& files, environment::System& sys)
    : env_(env), files_(files), sys_(sys) {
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
  for (auto& e : ENTTAB) e.clear();
  clear_survey_table();
  NIDREQ = 0;
  NCVREQ = 0;
  NSEEN = 0;
  NSATIS = 0;
  IERRFL = 0;
  IRPTOP = 0;
  RPTLIN.clear();
  SHTRES.clear();
  NPAGE = 0;
  DOCNAM = common::pad("", kDocNameLength);
  single_request_ = false;
  report_failed_ = false;
  printer_failed_ = false;
  work_file_.clear();
}

void Driver::set_report_name(std::string_view name) {
  *rptnam_ = common::pad(name, common::kNameLength);
}

void Driver::clear_survey_table() {
  NFLDR = 0;
  ISRVLO = kTableSize + 1;
}

// ---- Folder checks ----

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
  sys_.MXFLRW(F, A, size);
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

int Driver::push_folder(const std::string& E) {
  if (NFLDR + 1 >= ISRVLO) return kSearchTooMany;
  ENTTAB[static_cast<std::size_t>(++NFLDR)] = E;
  return kSearchDone;
}

int Driver::push_survey(const std::string& E) {
  if (ISRVLO - 1 <= NFLDR) return kSearchTooMany;
  ENTTAB[static_cast<std::size_t>(--ISRVLO)] = E.substr(0, E.size() - 4);
  return kSearchDone;
}

int Driver::convert_found(const ConvertSurvey& convert) {
  int result = kSearchDone;
  for (int i = ISRVLO; i <= kTableSize; ++i) {
    // A copy: the conversion may look at (or the caller change) the table meanwhile.
    const std::string base = ENTTAB[static_cast<std::size_t>(i)];
    if (convert && convert(base) != 0) {
      result = kSearchStopped;
      break;
    }
  }
  ISRVLO = kTableSize + 1;
  return result;
}

// ---- Searching ----

int Driver::search_pattern(const std::string& P, bool folders, const ConvertSurvey& convert) {
  // The whole pattern is used: a long folder must not be cut to a different one.
  const int lp = static_cast<int>(P.size());
  std::string found;
  EntryInfo info{};

  if (folders) {
    info[0] = environment::kAttrFolder;
    for (int st = sys_.MXF1ST(P, found, info, lp); st == 0; st = sys_.MXFNXT(found, info)) {
      // Read-only, hidden (the conversion's staging folders among them) and system folders are
      // never entered.
      if (info[0] != environment::kAttrFolder) continue;
      if (ends_with(found, "/.") || ends_with(found, "/..") || found == "." || found == "..")
        continue;
      if (push_folder(found) != kSearchDone) return kSearchTooMany;
    }
  }

  info = {0, 0, 0, 0};
  for (int st = sys_.MXF1ST(P, found, info, lp); st == 0; st = sys_.MXFNXT(found, info)) {
    if (!is_survey_entry(found, info[0])) continue;
    if (push_survey(found) != kSearchDone) return kSearchTooMany;
  }

  return convert_found(convert);
}

int Driver::search_single(const std::string& N, const ConvertSurvey& convert) {
  ENTTAB[kTableSize] = N;
  ISRVLO = kTableSize;
  return convert_found(convert);
}

int Driver::search_mask(const std::string& MASK, const ConvertSurvey& convert) {
  return search_pattern(MASK, false, convert);
}

int Driver::walk_folder(const std::string& F, bool SUBFOLDERS, const ConvertSurvey& convert) {
  std::string C = F;
  bool folders = SUBFOLDERS;
  for (;;) {
    if (!C.empty() && C.back() == '/') C.pop_back();
    int r = search_pattern(C + "/*", folders, convert);
    if (r != kSearchDone) return r;
    if (NFLDR <= 0) return kSearchDone;
    C = ENTTAB[static_cast<std::size_t>(NFLDR--)];
    folders = true;
  }
}

}  // namespace driver
