// File-name and folder entries: their fields and Browse dialogs, and the check and expansion
// of a file name once the window has been confirmed.
//
// Names follow the file system's rules: "/" separates the parts of a path and starts an
// absolute one; a relative name is taken from the current folder. The checks compare an
// upper-cased copy, but an accepted name keeps the case the user typed it in.

#include <algorithm>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "dialogs/dialogs.h"
#include "environment/system.h"

namespace dialogs {
namespace {

constexpr std::size_t kEdited = common::kNameLength - 1;  // the field edits positions 1..251
constexpr std::size_t kMaxRefusedShown = 120;
constexpr std::size_t kMaxComponents = 100;

// The part of a typed name after its last "/" (all of it when there is none). A "\\" counts
// as a separator too, so that a name typed in another system's form (a network path, say) is
// judged by its file name and then refused for its form, not for a reserved word.
std::string name_part(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name field with a NUL end mark in position 252 after a name that fits the field.
void store_name(std::string& field, std::string_view name) {
  field = common::pad(name, kEdited);
  field.push_back(common::trim_right(name).empty() ? ' ' : '\0');
}

}  // namespace

int Dialogs::file_type_row(std::string_view code) {
  std::string c = common::upper_ascii(common::trim_right(code));
  if (c == "ZET") return 0;
  if (c == "TXT") return 1;
  return kUnknownType;
}

int Dialogs::entry_state(int IND) const {
  if (IND < 1 || IND > kFileEntries) return kFreeEntry;
  return entries_[static_cast<std::size_t>(IND)].state;
}

std::string Dialogs::remembered_name(std::string_view type) const {
  int t = file_type_row(type);
  return t < 0 ? std::string() : remembered_[static_cast<std::size_t>(t)];
}

int Dialogs::MEFLNM(int IND, std::string_view type, int mode, int& enable, std::string& FILNAM) {
  if (FILNAM.size() != common::kNameLength) {
    add_line("*** MEFLNM Error - FILNAM not 252 chars in length ***");
    return kElementAdded;
  }
  if (IND < 1 || IND > kFileEntries) {
    add_line("*** MEFLNM Error - IND not 1 - 20 ***");
    return kElementAdded;
  }
  if (IND == 1 || IND == 11) {
    for (int i = IND; i < IND + 10; ++i) entries_[static_cast<std::size_t>(i)] = FileEntry{};
  }
  int t = file_type_row(type);
  if (t == kUnknownType) {
    add_line("*** MEFLNM Error - Invalid file type ***");
    return kElementAdded;
  }
  FileEntry& e = entries_[static_cast<std::size_t>(IND)];
  if (e.state != kFreeEntry) {
    add_line("*** MEFLNM Error - file entry in use ***");
    return kElementAdded;
  }
  // A blank name takes the name last accepted for its type, unless an earlier entry of the
  // same type is in use (it has the better claim to it).
  if (std::string_view(types_[static_cast<std::size_t>(t)].code) != "ZET" &&
      common::name_value(FILNAM).empty()) {
    bool taken = false;
    for (int i = 1; i < IND; ++i) {
      const FileEntry& o = entries_[static_cast<std::size_t>(i)];
      if (o.state != kFreeEntry && o.type == t) taken = true;
    }
    if (!taken) FILNAM = common::pad(remembered_[static_cast<std::size_t>(t)], common::kNameLength);
  }
  e.state = mode;
  e.type = t;
  e.name = &FILNAM;
  e.enable = nullptr;
  if (enable == 2 || enable == 3) {
    e.enable = &enable;
    enable -= 2;
  }
  if (!common::name_value(FILNAM).empty()) FILNAM[kEdited] = '\0';
  add_text_field(FILNAM, kEdited, "40", &enable);
  begin_borderless_group(1);
  add_callback_button(
      "Browse",
      [this, IND] {
        iflcur_ = IND;
        MNFLNS();
      },
      e.enable != nullptr ? nullptr : &enable);
  end_group();
  return kElementAdded;
}

void Dialogs::MNFLNS() {
  if (iflcur_ < 1 || iflcur_ > kFileEntries) return;
  FileEntry& e = entries_[static_cast<std::size_t>(iflcur_)];
  if (e.state == kFreeEntry || e.name == nullptr) return;
  const FileType& ft = types_[static_cast<std::size_t>(e.type)];
  std::string name = common::name_value(*e.name);
  int p = common::LINDEX(name, "/", static_cast<int>(name.size()), 1);
  if (p > 1) brwdir_ = name.substr(0, static_cast<std::size_t>(p - 1));
  if (!name.empty() && name.back() == '/') name += ft.filters.front().second;

  FileDialogRequest request;
  request.title = e.state < 0    ? "New file"
                  : e.state == 0 ? "New or existing file"
                                 : "Existing file";
  request.start_dir = brwdir_;
  request.name = name;
  request.filters = ft.filters;
  request.must_exist = e.state > 0;
  std::optional<std::string> chosen = backend_.file_dialog(request);
  if (!chosen) return;
  std::string got = common::trim_right(*chosen);
  // A name the field cannot hold whole is not taken: a cut path would name another file.
  if (got.empty() || got.size() > kEdited) return;
  store_name(*e.name, got);
  if (e.enable != nullptr && *e.enable == 0) *e.enable = 1;
}

int Dialogs::MCFLNM(int IND, int /*mode*/, int /*channel*/) {
  if (IND >= 1 && IND <= kFileEntries) entries_[static_cast<std::size_t>(IND)] = FileEntry{};
  return kEntryReleased;
}

int Dialogs::MEPATH(std::string& PTHNAM, int& enable) {
  if (PTHNAM.size() != common::kNameLength) {
    add_line("*** MEFLNM Error - PTHNAM not 252 chars in length ***");
    return kElementAdded;
  }
  folder_entry_ = &PTHNAM;
  if (!common::name_value(PTHNAM).empty()) PTHNAM[kEdited] = '\0';
  add_text_field(PTHNAM, kEdited, "40", &enable);
  begin_borderless_group(1);
  // Each Browse button works on its own entry, even with two folder entries in one window.
  add_callback_button(
      "Browse",
      [this, name = &PTHNAM] {
        folder_entry_ = name;
        MNPATH();
      },
      &enable);
  end_group();
  return kElementAdded;
}

void Dialogs::MNPATH() {
  if (folder_entry_ == nullptr) return;
  FolderDialogRequest request;
  request.title = "Select folder";
  request.start_dir = common::name_value(*folder_entry_);
  std::optional<std::string> chosen = backend_.folder_dialog(request);
  if (!chosen) return;
  std::string got = common::trim_right(*chosen);
  if (got.empty() || got.size() > kEdited) return;
  store_name(*folder_entry_, got);
}

int Dialogs::BEGEND(int /*mode*/, std::string& name) {
  std::string t = common::trim_right(
      std::string_view(name).substr(0, std::min(name.size(), common::kNameLength)));
  if (t.empty()) return kCharactersAllowed;
  std::size_t first = t.find_first_not_of(' ');
  int status = kCharactersAllowed;
  for (std::size_t i = first; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    switch (c) {
      case '\\':
      case ':':
      case '*':
      case '?':
      case '<':
      case '>':
      case '|':
      case '"':
        status = kCharacterRefused;
        break;
      case 0xA6: {
        // The broken bar: on its own (Latin-1) or as the second byte of its UTF-8 form; the
        // same byte inside another UTF-8 character is not it.
        unsigned char prev = i > first ? static_cast<unsigned char>(t[i - 1]) : 0;
        if (prev == 0xC2 || prev < 0x80) status = kCharacterRefused;
        break;
      }
      default:
        break;
    }
  }
  name = t.substr(first);
  return status;
}

int Dialogs::BAPRTV(std::string_view name) {
  std::string s = common::upper_ascii(common::trim_right(name));
  bool colon = !s.empty() && s.back() == ':';
  if (colon) s.pop_back();
  if (s.size() < 2) return kNoDevice;
  if (s.compare(0, 2, "\\\\") == 0) return kNetworkPath;
  if (s.size() == 4) {
    if (colon && s == "FILE") return kDeviceName;
    std::string prefix = s.substr(0, 3);
    char last = s[3];
    static const char* kPorts[] = {"FIL", "DDL", "PXW", "HYP", "COM", "ACS", "GQM", "DBX"};
    for (const char* p : kPorts) {
      if (prefix == p && ((last >= '1' && last <= '9') || last == 'F')) return kPortName;
    }
    if (prefix == "LPT" && last >= '1' && last <= '3') return kPrinterPort;
    if (prefix == "LPT" && last >= '4' && last <= '9') return kDeviceName;
    return kNoDevice;
  }
  if (s.size() == 3) {
    static const char* kDevices[] = {"FAX", "PUB", "CON", "AUX", "NUL", "PRN"};
    for (const char* d : kDevices) {
      if (s == d) return kDeviceName;
    }
  }
  return kNoDevice;
}

int Dialogs::BAEXPF(int mode, std::string_view name, ExpandedName& out) {
  out = ExpandedName{};
  std::string n = common::name_value(name);
  if (!n.empty() && (n.back() == ':' || n.back() == '/')) return kBadPath;
  if (n.size() > common::kNameLength) return kBadPath;  // never cut: it would name another file

  // The base: the current folder; the root joins as "" so that "x" becomes "/x".
  std::string base;
  system_.MXCDIR(base);
  base = common::trim_right(base);
  bool base_known = !base.empty();
  if (base == "/") base.clear();

  if (BEGEND(mode, n) == kCharacterRefused) return kBadCharacter;

  std::string full;
  if (!n.empty() && n[0] == '/') {
    full = n;
  } else {
    if (!base_known) return kBadPath;  // a current folder too long to name
    full = base + "/" + n;
  }
  if (full.size() > common::kNameLength) return kBadPath;

  // Resolve "." and ".." in the folder part; the last part is the file's name.
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = full.find('/', start);
    parts.push_back(
        full.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() > kMaxComponents) return kBadFolder;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (folders.empty()) return kBadFolder;  // above the root
      folders.pop_back();
      continue;
    }
    folders.push_back(p);
  }
  std::string file = parts.back();
  full = "/";
  for (const std::string& f : folders) full += f + "/";
  full += file;

  // The folder must exist and be enterable. A folder on a CD-ROM is only looked up, never
  // entered (that could wait for a disc); the caller refuses the drive with its own message.
  std::string folder = full.substr(0, full.find_last_of('/'));
  if (!folder.empty()) {
    std::string resolved;
    bool cd_rom = system_.MXGDRT(folder) == static_cast<int>(environment::FsKind::kCdRom);
    if (!cd_rom && system_.MXDROK(folder, resolved) != 0) return kBadFolder;
    std::string found;
    environment::EntryInfo info{environment::kAttrFolder, 0, 0, 0};
    if (system_.MXF1ST(folder, found, info) != environment::kSearchFound) return kBadFolder;
  }

  std::size_t dot = file.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  if (file.empty() && dot == std::string::npos) return kBadFileName;
  if (ext.size() > 3 && common::upper_ascii(ext) != "GTS7") return kBadFileName;

  std::string stem = common::upper_ascii(dot == std::string::npos ? file : file.substr(0, dot));
  out.reserved = stem == "ALL" ? 1 : stem == "ANY" ? 2 : stem == "NONE" ? 3 : 0;
  out.full = full;
  out.length = static_cast<int>(full.size());
  std::size_t last_slash = full.find_last_of('/');
  out.last_sep = static_cast<int>(last_slash);  // 1-based position minus 1
  out.ext_dot = dot == std::string::npos ? 0 : static_cast<int>(last_slash + 1 + dot + 1);
  return kNameExpanded;
}

void Dialogs::refuse_name(const std::string& n, const std::string& line2,
                          const std::string& line3) {
  // Passed over: the note only tells (OK is all it offers), and the caller's window comes back.
  (void)WMNOTE("", "!", {n.substr(0, std::min(n.size(), kMaxRefusedShown)), line2, line3}, 20, 1);
}

int Dialogs::MGFLNM(int IND, int channel_mode, std::string& FILNAM) {
  if (channel_mode < 0 || channel_mode > 100) {
    // Passed over: the note only tells.
    (void)WMNOTE("Programming error", "!", {"MGFLNM called -", "Invalid LU ..."}, 20, 1);
    return kNameRefused;
  }
  if (IND < 1 || IND > kFileEntries ||
      entries_[static_cast<std::size_t>(IND)].state == kFreeEntry) {
    // Passed over: the note only tells.
    (void)WMNOTE("Programming error", "!", {"MGFLNM called -", "Invalid or unset file entry..."},
                 20, 1);
    return kNameRefused;
  }
  const FileEntry& e = entries_[static_cast<std::size_t>(IND)];
  const FileType& ft = types_[static_cast<std::size_t>(e.type)];
  const std::string d = ft.description;

  // The end mark of the field is not part of the name.
  std::size_t last = common::trim_right(FILNAM).size();
  if (last > 0 && FILNAM[last - 1] == '\0') FILNAM[last - 1] = ' ';
  const std::string typed = common::trim_right(FILNAM);
  std::string n = typed;
  std::string u = common::upper_ascii(n);
  std::size_t l = n.size();
  std::string part = common::upper_ascii(name_part(n));
  std::size_t part_dot = part.find_last_of('.');

  auto refuse = [&](const std::string& a, const std::string& b = {}) {
    refuse_name(l == 0 ? std::string() : n, a, b);
    return kNameRefused;
  };
  if (l > 0 && n.back() == '.') {
    return refuse("Invalid " + d + "name -", "cannot have \".\" at end of filename.");
  }
  if (l == 0 || n.back() == '/' || (!part.empty() && part[0] == '.')) {
    return refuse(d + "name not supplied.");
  }
  if (part_dot != std::string::npos && part_dot > 0 && part[part_dot - 1] == ' ') {
    return refuse("Invalid " + d + "name -", "cannot have blanks at end of filename.");
  }
  if (BAPRTV(part_dot == std::string::npos ? part : part.substr(0, part_dot)) != kNoDevice) {
    return refuse(d + "name contains a Windows reserved word,",
                  "namely : CON, LPTn, COMn, AUX or PRN.");
  }
  if (u.ends_with(".EXE") || u.ends_with(".COM") || u.ends_with(".BAT") || u.ends_with(".DLL")) {
    return refuse(d + "name contains a reserved filetype,", "namely : EXE, COM, BAT or DLL.");
  }
  if (l >= 4 && u[l - 4] == '.') {
    std::string two = u.substr(l - 3, 2);
    if (two == "XL" || two == "WK" || two == "DB") {
      return refuse(d + "name is a proprietary database file ,", "namely : " + u.substr(l - 3));
    }
  }

  if (e.type == file_type_row("TXT") && part_dot == std::string::npos) {
    n += ".TXT";
    if (n.size() > common::kNameLength) return refuse("Pathname too long");
  }

  ExpandedName x;
  int status = BAEXPF(2, n, x);
  if (x.reserved != 0) return refuse("Invalid file name of \"ALL\", \"ANY\" or \"NONE\".");
  if (status != kNameExpanded) {
    if (n.compare(0, 2, "\\\\") == 0) {
      return refuse("Not possible to access a drive via \"Network Neighbourhood\".",
                    "Please map it to a drive letter to allow access.");
    }
    return refuse("Invalid path name or " + d + "name not valid.");
  }

  n = x.full;
  l = n.size();
  std::string folder = common::folder_of(n);
  std::string resolved;
  bool folder_ok = system_.MXDROK(folder, resolved) == 0;
  bool exists = false, open = false, read_only = false;
  if (folder_ok) {
    int attr = 0;
    std::int64_t size = 0;
    int st = system_.MXFLRW(n, attr, size);
    if (st == environment::kFileOpenHere) {
      exists = open = true;
    } else if (st == environment::kFileMissingOrFolder) {
      exists = false;
    } else if (st == environment::kFileOrdinary && size == 0) {
      (void)system_.MXERAS(n);  // whether it went is asked next
      exists = system_.MXFLEX(n);
    } else {
      exists = true;
      read_only = st == environment::kFileProtected;
    }
  }
  int kind = system_.MXGDRT(folder);
  if (e.state != 1) {
    if (kind == 4) return refuse(d + " cannot be created on Read Only drive.");
    if (read_only && system_.MXFLAT(n, 0) != 0) return refuse(d + " cannot use Read Only file.");
  }
  if (e.state > 0 && !exists) return refuse(d + " must exist.");
  if (open) return refuse(d + " already open.");

  remembered_[static_cast<std::size_t>(e.type)] = typed;
  FILNAM = common::pad(n, common::kNameLength);
  return exists ? kNameExisting : kNameNew;
}

}  // namespace dialogs
