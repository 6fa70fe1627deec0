#pragma once
// The results of the triangulation's routines. 0 is success and small positive values are
// outcomes the caller handles (named where the routine is declared); a negative result stops
// the operation. Names go by what went wrong, so several may share a number: the callers
// outside (the conversion chain, the staged update) test the numbers as they always were.

namespace triangulation {

// A file index outside 1 to 4, or a model outside 1 to 16.
inline constexpr int kBadIndex = -1;
// The file index names no open file.
inline constexpr int kNotOpen = -2;
// A read of a triangle file failed (a write that extends the file on a read counts here).
inline constexpr int kReadFailed = -5;
// A write of a triangle file failed.
inline constexpr int kWriteFailed = -6;
// Asking for a file's name, closing it or reopening it failed.
inline constexpr int kCloseFailed = -7;
// The triangles do not fit together: a neighbour reference not found, a triangle that should
// be there and is not, a walk that does not end.
inline constexpr int kBadStructure = -8;
// An argument no routine can work with: an item kind other than points or triangles, a position
// that is not a number or that the stored millimetres cannot hold, an edge outside 1 to 3.
inline constexpr int kBadArgument = -8;
// A triangle file whose header is not of the current layout or counts what no file can hold.
inline constexpr int kDamagedHeader = -8;
// More than the store's fixed tables hold: records beyond the last a file can number, the
// trim list, the links one insertion may split.
inline constexpr int kNoRoom = -8;

// The rebuild of a survey's triangle file (TMVUPD).
// The triangle file is none of the known layouts, or its header refuses the update.
inline constexpr int kNotUpdatable = -1;
// The work file could not be removed beforehand or given the triangle file's name.
inline constexpr int kReplaceFailed = -1;
// Asking for the work file, or creating it, failed.
inline constexpr int kNoWorkFile = -4;
// A point or link of the old file could not be placed in the new one.
inline constexpr int kNotPlaced = -6;
// The work folder has not the room for the new file.
inline constexpr int kNoDiskSpace = -20;

}  // namespace triangulation
