// The rebuild of a survey's triangle file to version 2.1: current-layout files are validated
// and their attribute words brought up to date in place; old 512-byte files are triangulated
// afresh, point by point and link by link, into a new file that then takes the old one's name.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "common/codec.h"
#include "environment/system.h"
#include "triangulation/old_layout.h"
#include "triangulation/store.h"

namespace triangulation {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using common::get_u16;
using common::put_i32;

namespace {

constexpr double kVersionTolerance = 0.0001;
constexpr std::int32_t kNewAttribute = 64;
constexpr char kWorkFile[] = "BAPSYS.BAK";

bool version_is(double v, double want) {
  return std::fabs(v - want) < kVersionTolerance;
}

// The old file's records, read as runs of consecutive records into a window that the rebuild's
// passes over the records in order move along: each pass reads the file once, into the same
// small buffer, instead of the whole file being held. The window is no longer than the records
// the header counts (the passes read no others), and is not cleared: a read fills what is used.
class OldRecords {
 public:
  OldRecords(environment::FileLayer& files, int channel, int records)
      : files_(files),
        channel_(channel),
        window_(std::clamp(records, 1, kWindow)),
        bytes_(new std::uint8_t[static_cast<std::size_t>(window_) * old::kRecordLength]) {}
  [[nodiscard]] int get(int r, const std::uint8_t*& rec) {
    if (r < first_ || r >= first_ + held_) {
      first_ = r;
      held_ = 0;
      if (files_.read_run(channel_, r, window_, bytes_.get(), held_) != 0 || held_ < 1) {
        held_ = 0;
        return kReadFailed;
      }
    }
    rec = bytes_.get() + static_cast<std::size_t>(r - first_) * old::kRecordLength;
    return 0;
  }

 private:
  static constexpr int kWindow = 512;
  environment::FileLayer& files_;
  int channel_;
  int window_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  int first_ = 0, held_ = 0;
};

}  // namespace

int TriangleStore::TMVUPD(std::string_view SNAME, int NCHAR, int ITRICH, int IOLDCH,
                          const std::string& work_folder) {
  tmmsg_ = environment::ErrorLog::kChannel;
  // Buffers and cache left from the file bound before are dropped.
  bind(1, ITRICH);
  const std::size_t n = static_cast<std::size_t>(
      std::clamp<long long>(NCHAR, 0, static_cast<long long>(SNAME.size())));
  const std::string tri_name = std::string(SNAME.substr(0, n)) + ".TRI";

  int result = [&]() -> int {
    bool current = false;
    double version = 0.0;
    // Only a file that is not there is no current-layout file: any other failed open fails
    // the update, since a current-layout file read as an old one would be rebuilt from garbage.
    const int opened = files_.open(ITRICH, tri_name, environment::OpenStatus::kOld, kRecordLength);
    if (opened != 0 && opened != ENOENT) return kReadFailed;
    if (opened == 0) {
      std::uint8_t rec[kRecordLength];
      int ios = files_.read(ITRICH, 1, rec);
      // A file too short for one 1024-byte record is no current-layout file.
      if (ios != 0 && ios != environment::kRecordNotPresent) return kReadFailed;
      if (ios == 0 && get_text(rec, hdr::kTag, 8) == kTag) {
        current = true;
        version = get_f64(rec, hdr::kVersion);
      }
    }
    if (current) return update_current_layout(ITRICH, version);
    // Only read through: the channel is free either way.
    if (files_.is_open(ITRICH)) (void)files_.close(ITRICH);
    return rebuild_old_layout(tri_name, ITRICH, IOLDCH, work_folder);
  }();

  // Only read through: the channel is free either way.
  if (files_.is_open(IOLDCH)) (void)files_.close(IOLDCH);
  // A rebuild that stopped leaves its work file as far as it got: what the store holds of it is
  // written before the channel closes.
  if (result != 0 && file(1).TFCHAN == ITRICH && files_.is_open(ITRICH)) {
    (void)write_pending(1, true, false);  // the work file is given up either way
  }
  // A file changed in place is only updated once its close has succeeded; a work file left
  // by a stopped rebuild is given up either way.
  if (files_.is_open(ITRICH) && files_.close(ITRICH) != 0 && result == 0) result = kCloseFailed;
  // File 1 keeps the header values of the file just handled, but no channel and no buffers.
  bind(1, 0);
  return result;
}

int TriangleStore::update_current_layout(int ITRICH, double version) {
  FileState& f = file(1);
  f.TFVERS = version;
  int held = 0;
  if (files_.record_count(ITRICH, held) != 0) return kReadFailed;
  std::uint8_t rec[kRecordLength];
  // Every block record's 16 attribute words, in place.
  auto each_block = [&](auto&& change) -> int {
    for (int r = kFirstFrameRecord; r <= f.TFNREC; ++r) {
      if (files_.read(ITRICH, r, rec) != 0) return kReadFailed;
      for (int p = 1; p <= kPointsPerBlock; ++p) {
        put_i32(rec, blk::attr(p), change(get_i32(rec, blk::attr(p))));
      }
      if (files_.write(ITRICH, r, rec) != 0) return kWriteFailed;
    }
    return 0;
  };

  if (version_is(version, 2.0)) {
    if (TMREC1(1, 1) != 0) return kReadFailed;
    // A header that counts records the file does not hold, or counts below their minimum, is
    // refused before anything is written.
    if (f.TFNREC > held || counts_below_minimum(f)) return kNotUpdatable;
    if (int r = each_block([](std::int32_t) { return kNewAttribute; }); r != 0) return r;
    f.TFVERS = 2.1;
    if (TMREC1(1, 2) != 0) return kWriteFailed;
  } else {
    if (TMREC1(1, 1) != 0) return kReadFailed;
  }
  if (!version_is(f.TFVERS, 2.1) || title_ != kTitle || counts_below_minimum(f) || f.TFBUSY != 0) {
    return kNotUpdatable;
  }
  if (version_is(version, 2.1)) {
    if (f.TFNREC > held) return kNotUpdatable;
    return each_block([](std::int32_t a) {
      if (a == 0) return kNewAttribute;
      if (a == 1) return 2 * kNewAttribute;
      return a;
    });
  }
  return 0;
}

int TriangleStore::rebuild_old_layout(const std::string& tri_name, int ITRICH, int IOLDCH,
                                      const std::string& work_folder) {
  environment::System& sys = system_;
  if (files_.open(IOLDCH, tri_name, environment::OpenStatus::kOld, old::kRecordLength) != 0) {
    return kNotUpdatable;
  }
  std::uint8_t h[old::kRecordLength];
  if (files_.read(IOLDCH, 1, h) != 0) return kReadFailed;
  const std::int32_t N1 = get_i32(h, old::kRecords);
  const std::int32_t N2 = get_i32(h, old::kPoints);
  const std::int32_t N3 = get_i32(h, old::kHighest);
  if (N1 < 1 || N2 <= 0 || get_i32(h, old::kFlag) != 0) return kNotUpdatable;
  // The counts index the file and the new point numbers: a record count beyond the file, a
  // highest number below the old frame's four points or more points than a triangle file can
  // number is a damaged header.
  int held = 0;
  if (files_.record_count(IOLDCH, held) != 0) return kReadFailed;
  if (N1 > held || N3 < old::kFrame || N3 > kMaxPoint + old::kFrame) return kNotUpdatable;

  // The new file needs its header, its frames and one block per 16 points, and some room.
  // When the free space cannot be asked for, the rebuild goes ahead.
  double free_mb = 0;
  const bool known = sys.MXFMEM(work_folder.empty() ? "." : work_folder, free_mb) == 0;
  const double need = (8.0 + (std::max(N3, 0) + 15) / 16) * kRecordLength + 50000.0;
  if (known && free_mb * 1048576.0 < need) return kNoDiskSpace;

  const std::string work =
      work_folder.empty() ? std::string(kWorkFile) : work_folder + "/" + kWorkFile;
  environment::FileInfo info;
  int st = files_.env().stat(work, info);
  if (st == 0) {
    if (sys.MXERAS(work) != 0) return kReplaceFailed;
  } else if (st != ENOENT) {
    return kNoWorkFile;
  }
  if (files_.open(ITRICH, work, environment::OpenStatus::kNew, kRecordLength) != 0)
    return kNoWorkFile;
  bind(1, ITRICH);
  FileState& f = file(1);
  f.TFVERS = 2.1;
  f.TFNREC = 3;
  f.TFNPT = kNone;
  f.TFMXPT = 0;
  f.TFLAST.fill(kNone);
  f.TFEXT.fill(0.0);
  f.TFRES.fill(0);
  f.TFPCNT.fill(0);
  f.TFLCNT.fill(0);
  f.TFTCNT.fill(0);
  f.TFBUSY = 0;
  f.TFSTAL = 0;
  f.TFORGX = 0.0;
  f.TFORGY = 0.0;
  // The new file is of the current layout and carries its title, whatever the old file was
  // called: the update refuses a current-layout file with any other, so a rebuilt file with
  // the old title could never be updated again.
  set_title(kTitle);
  if (TMREC1(1, 2) != 0) return kWriteFailed;

  // The old records, read pass by pass.
  OldRecords records(files_, IOLDCH, N1);
  const std::uint8_t* o = nullptr;
  const int highest_new = N3 - old::kFrame;
  // The points to insert (for the progress hook): every slot in use that gets a new number.
  int total = 0, inserted = 0;
  if (insert_progress_) {
    for (int r = 2; r <= N1 && 8 * (r - 2) + 1 - old::kFrame <= highest_new; ++r) {
      if (int e = records.get(r, o); e != 0) return e;
      const unsigned free_points = get_u16(o, old::kFreePoints);
      for (int k = 1; k <= 8; ++k) {
        const int number = 8 * (r - 2) + k - old::kFrame;
        if (((free_points >> (k - 1)) & 1u) == 0 && number >= 1 && number <= highest_new) ++total;
      }
    }
  }
  auto insert = [&](int slot, int number) -> int {
    const double x = get_f64(o, old::coord(slot, 0));
    const double y = get_f64(o, old::coord(slot, 1));
    const double z = get_f64(o, old::coord(slot, 2));
    const int code = o[old::code(slot)];
    int a = 0, b = 0, c = 0;
    int r = TMADDP(1, number, 1, x, y, z, code, kNewAttribute, a, b, c);
    if (r == 0 || r == 4) {
      if (insert_progress_ && (++inserted % 256 == 0 || inserted == total)) {
        insert_progress_(inserted, total);
      }
      return 0;
    }
    log_.line(fmt::format("TMVUPD : {:6d}{:12.3f}{:12.3f}{:12.3f}{:5d}{:5d}", number, x, y, z, code,
                          get_i16(o, old::kFreePoints)));
    return kNotPlaced;
  };
  // First the first point of every record from the second data record on (a coarse model),
  // then all the others in order. Old point 8 (r - 2) + k becomes point 8 (r - 2) + k - 4.
  for (int r = 3; r <= N1; ++r) {
    const int number = 8 * (r - 2) + 1 - old::kFrame;
    if (number > highest_new) break;
    if (int e = records.get(r, o); e != 0) return e;
    if (get_u16(o, old::kFreePoints) & 1u) continue;
    if (int e = insert(1, number); e != 0) return e;
  }
  for (int r = 2; r <= N1; ++r) {
    if (8 * (r - 2) + 2 - old::kFrame > highest_new) break;
    if (int e = records.get(r, o); e != 0) return e;
    const unsigned free_points = get_u16(o, old::kFreePoints);
    for (int k = 2; k <= 8; ++k) {
      if ((free_points >> (k - 1)) & 1u) continue;
      const int number = 8 * (r - 2) + k - old::kFrame;
      if (number <= 0 || number > highest_new) continue;
      if (int e = insert(k, number); e != 0) return e;
    }
  }
  // Links: each link edge is met from both of its triangles and set once.
  for (int r = 2; r <= N1; ++r) {
    if (int e = records.get(r, o); e != 0) return e;
    const unsigned free_triangles = get_u16(o, old::kFreeTriangles);
    for (int t = 1; t <= 16; ++t) {
      if ((free_triangles >> (t - 1)) & 1u) continue;
      for (int k : {3, 1, 2}) {
        const int code = o[old::link(t, k)];
        if (code == 0) continue;
        const int p1 = get_i16(o, old::vertex(t, k)) - old::kFrame;
        const int p2 = get_i16(o, old::vertex(t, k % 3 + 1)) - old::kFrame;
        if (p2 < p1) continue;
        std::array<int, 3> ob{};
        int oc = 0;
        if (TMLINK(1, p1, p2, code, ob, oc) != 0) {
          log_.line("TMVUPD : " +
                    environment::ErrorLog::columns({p1, p2, code, ob[0], ob[1], ob[2], oc}, 6));
          return kNotPlaced;
        }
      }
    }
  }

  // Everything written and the header consistent; only then does the new file replace the
  // old one.
  if (int r = TMCLOS(1, 0); r != 0) return r;
  (void)files_.close(IOLDCH);  // only read through: the old file is replaced next
  // One rename replaces the old file, so that the survey never lacks a triangle file; only
  // between file systems is the file copied.
  int r = files_.env().rename(work, tri_name);
  if (r == EXDEV) r = sys.MXFLRN(work, tri_name);
  return r == 0 ? 0 : kReplaceFailed;
}

}  // namespace triangulation
