#pragma once
// Small operations over the operating system's file, folder, disk and clock services. Every
// other subsystem reaches the file system through these (and the channel file layer), never
// directly.
//
// Names arrive as blank-padded fields or plain strings: trailing blanks are not part of a name,
// and a NUL byte at the end of the field counts as a blank. Names handed back are values
// without trailing blanks (an all-blank field is the empty string). Statuses are 0 on success,
// otherwise the operating system's error number, except where a routine has its own codes.
// Nothing here reports to the user or throws.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "environment/env.h"
#include "environment/file_layer.h"

namespace environment {

// Entry information of a directory search: attribute bits (1 read-only, 2 hidden, 4 system,
// 8 volume label, 16 folder), MS-DOS time and date of the local last-write time, size in bytes
// (low 32 bits). On entry to MXF1ST, element 0 = 16 asks for folders only.
using EntryInfo = std::array<int, 4>;

// Attribute bits of MXFLRW and the search.
inline constexpr int kAttrReadOnly = 1;
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;
inline constexpr int kAttrVolume = 8;
inline constexpr int kAttrFolder = 16;

// File status of MXFLRW.
inline constexpr int kFileOrdinary = 0;
inline constexpr int kFileMissingOrFolder = 1;
inline constexpr int kFileOpenHere = 2;
inline constexpr int kFileProtected = 3;

// Search statuses of MXF1ST / MXFNXT.
inline constexpr int kSearchFound = 0;
inline constexpr int kSearchNothing = 1;
inline constexpr int kSearchNoMore = 18;

// Status of MXFMEM when the free space cannot be asked for.
inline constexpr int kFreeSpaceUnknown = 3;

// Status of MXDROK for a blank path or a CD-ROM, which is never entered (otherwise the status
// is the operating system's error number).
inline constexpr int kNotEntered = 1;

class System {
 public:
  System(Env& env, FileLayer& files);
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // No search open, LastSystemResult 0.
  void set_start_values();

  // True when a file (anything but a folder) of that name exists.
  [[nodiscard]] bool MXFLEX(std::string_view NAME);
  // Sets the attribute word; only the read-only bit has a meaning here (0 = normal file, the
  // owner may write). Status from the operating system.
  [[nodiscard]] int MXFLAT(std::string_view NAME, int IATTR);
  // Deletes a file; a missing file (or a folder) is 0, a read-only file is made writable first.
  [[nodiscard]] int MXERAS(std::string_view NAME);
  // Renames OLD to NEW, deleting an existing NEW first; works across file systems.
  [[nodiscard]] int MXFLRN(std::string_view OLD, std::string_view NEW);
  // The current directory; empty when it is longer than the caller's field of LENGTH.
  void MXCDIR(std::string& CDIR, std::size_t LENGTH = common::kNameLength);
  // Free megabytes (of 1,048,576 bytes) on the file system holding PATH (or its nearest
  // existing parent); kFreeSpaceUnknown and 0 when that cannot be asked.
  [[nodiscard]] int MXFMEM(std::string_view PATH, double& FREE);
  void MXDTME(int& IYEAR, int& IMONTH, int& IDAY, int& IHOUR, int& IMIN, int& ISEC);
  // "YYYY.MM.DD hh:mm", 16 characters.
  void BADTME(std::string& STAMP);

  // Directory search: PATTERN's first LPATT characters, a folder part up to the last "/" and a
  // wildcard part (* and ?). Status kSearchFound with an entry, kSearchNothing when nothing
  // matches, kSearchNoMore when entries match but none suits the folders-only choice. FOUND is
  // the entry's whole path, also when it is longer than a name field: cut, it would name
  // another entry.
  [[nodiscard]] int MXF1ST(std::string_view PATTERN, std::string& FOUND, EntryInfo& INFO,
                           int LPATT = static_cast<int>(common::kNameLength));
  // The next entry of the search the last MXF1ST started; kSearchNoMore when there are no
  // more.
  [[nodiscard]] int MXFNXT(std::string& FOUND, EntryInfo& INFO);
  // Kind of file system PATH is on: 1 removable, 2 fixed, 3 remote, 4 CD-ROM, 5 RAM disk,
  // -1 no such path, -2 unknown or blank (FsKind).
  [[nodiscard]] int MXGDRT(std::string_view PATH);
  // Attributes, size and status (kFileOrdinary ... kFileProtected above) of one file or folder.
  [[nodiscard]] int MXFLRW(std::string_view NAME, int& IATTR, std::int64_t& ISIZE);
  // Whether PATH is a folder that can be entered (0), kNotEntered or the error number; on
  // success FULL is its resolved form, otherwise the current directory. The process's current
  // directory is never changed.
  [[nodiscard]] int MXDROK(std::string_view PATH, std::string& FULL);

  // Raw result (non-zero = success) of the latest disk-space, search or window-rectangle call.
  int LastSystemResult = 0;

 private:
  // Fills found and info from entry index i of the search; false when it vanished.
  [[nodiscard]] bool describe(std::size_t i, std::string& found, EntryInfo& info);
  // Next entry from pos_ on that suits the folders-only choice; kSearchFound or kSearchNoMore.
  [[nodiscard]] int next_suitable(std::string& found, EntryInfo& info);
  [[nodiscard]] int copy_across(const std::string& from, const std::string& to);

  // The file calls go where the channels open their files: into a survey's staging folder
  // while the layer is bound to it.
  Env& fs() { return files_.bound() != nullptr ? *files_.bound() : env_; }

  Env& env_;
  FileLayer& files_;

  // The open search: folder part of the pattern (with its "/"), the matching entries in
  // listing order, the next one to look at.
  bool search_open_ = false;
  bool folders_only_ = false;
  std::string folder_;
  std::vector<DirEntry> matches_;
  std::size_t pos_ = 0;
};

// Attribute bits of a file or folder (as stat describes it) whose last name part is name: 1 the
// user may not write it, 2 its name starts with ".", 4 neither a regular file nor a folder (a
// link described as itself is one), 16 a folder.
[[nodiscard]] int attribute_bits(const FileInfo& info, std::string_view name);

// Whether name matches a pattern of * and ? (every other character stands for itself); a
// pattern ending in ".*" also matches names without that last dot part.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace environment
