#pragma once
// The triangle store: up to four open triangle files, their header values in memory, a pool of
// 30 block buffers through which every point and triangle is read and changed, and the
// current-triangle cache. Insertion with edge swapping (insert.cpp), break-line links and
// trimming (links.cpp) and the rebuild of old triangle files (rebuild.cpp) are member
// functions working on this state.
//
// Results are the integer codes of the triangulation: 0 success, small positive outcomes the
// caller handles, -1 bad file index (or model), -2 file not open, -5 read error, -6 write error,
// -7 close error, -8 inconsistent structure or argument.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "triangulation/layout.h"

namespace environment {
class System;
}

namespace triangulation {

inline constexpr int kFiles = 4;
inline constexpr int kBuffers = 30;
inline constexpr int kStackSize = 1024;

// Per-file state (header records 1 to 3, and the channel).
struct FileState {
  int TFCHAN = 0;
  double TFVERS = 0.0;
  std::int32_t TFNREC = 0;
  std::int32_t TFNPT = 0;
  std::int32_t TFMXPT = 0;
  std::array<double, 6> TFEXT{};  // x min, y min, z min, x max, y max, z max
  std::array<std::int32_t, 5> TFRES{};
  std::int32_t TFBUSY = 0;
  std::int32_t TFSTAL = 0;
  std::array<std::int32_t, 16> TFLAST{};
  double TFORGX = 0.0, TFORGY = 0.0;
  std::array<std::int16_t, 256> TFPCNT{}, TFLCNT{}, TFTCNT{};
  // The values above are those of the bound file (read from it, or written to it). Binding a
  // file clears this; the first operation that needs the header then reads it.
  bool loaded = false;
};

// Counts no triangle file can hold: fewer records than the header, a negative point count
// other than the "no frames yet" mark, a negative highest point number. A header with one of
// them is damaged; every reader of a header refuses it before anything is written.
inline bool counts_below_minimum(const FileState& f) {
  return f.TFNREC < 1 || (f.TFNPT < 0 && f.TFNPT != kNone) || f.TFMXPT < 0;
}

struct Buffer {
  int BUFBLK = 0;  // record held, 0 = empty
  int BUFTF = 0;   // owning file index, 0 = none
  std::int64_t BUFAGE = 0;
  int BUFDRT = 0;
  Block b;
};

// A copy of the block records of one bound file, below the pool: every record TMIO has read or
// written since the file was bound, as decode_block gives it from the record's bytes with the
// origin the copy was made with. Writes go to the file first (a record is copied only once
// its write succeeded), so the file always holds what it would hold without the copy, and a
// pool miss on a record already seen costs a copy in place of a system call and a decode.
struct RecordCopies {
  double orgx = 0.0, orgy = 0.0;  // origin the blocks were decoded with
  std::vector<Block> blocks;      // record r at r - kFirstFrameRecord
  std::vector<std::uint8_t> held;
};

// Where recently inserted points of one model lie: a coarse grid over the model's points, each
// cell naming the last point inserted in it. Only a hint for the start of the location walk
// (see TMFNDT): point N always has triangle 2N, with N as its vertex 1.
struct WalkGrid {
  std::vector<std::int32_t> number;  // the model's points, in the order they were inserted
  std::vector<double> xs, ys;
  double x0 = 0.0, y0 = 0.0, size = 0.0;  // grid origin and cell size
  int nx = 0, ny = 0;
  std::vector<std::int32_t> cell;  // last point inserted in each cell, 0 = none
};

// A record that came into the pool as a new record of its file (read past the end) and has not
// been changed since. Its free point slots hold 0 in the pool until the block is dropped and
// read back, when they hold the origin (what the zeros on disk decode to); the first change
// fixes which of the two the file keeps. Kept here: whether a pool through which every
// location walk had started at TFLAST would have dropped it meanwhile (see TMFNDT). That pool
// drops it once 30 other blocks have been used since it was last used: each of them takes one
// of the other 29 buffers (a buffer used after this one is never chosen before it), and the
// 30th finds no buffer left but this one. (The pinned buffers of the current triangle do not
// change this: they are in use far more recently than a block waiting for its first change.)
struct FreshRecord {
  int NTF = 0, record = 0;
  bool dropped = false;
  bool left = false;  // this pool did drop it (where every walk starts at TFLAST, the same)
  int seen_count = 0;
  std::array<std::pair<int, int>, kBuffers - 1> seen{};  // (file, record) used since
};

struct TriangleCache {
  int CURTF = 0;
  int CURTRI = kNone;
  int CURBUF = 0, CURSLT = 0;
  std::array<int, 3> VXSLT{}, VXBUF{};
};

class TriangleStore {
 public:
  // system gives the free space of the work folder and the rename of the rebuild; without it
  // the file layer's Env is asked directly.
  TriangleStore(environment::FileLayer& files, environment::ErrorLog& log,
                environment::System* system = nullptr);
  TriangleStore(const TriangleStore&) = delete;
  TriangleStore& operator=(const TriangleStore&) = delete;

  // --- Files and pool ---------------------------------------------------------------------
  void TMINITT();
  // Binds file 1 to a channel (the caller opens the file, 1024-byte records).
  void TMINIT(int channel);
  // The same for any file index 1 to 4.
  void bind(int NTF, int channel);
  int TMIO(int NTF, int IND, int NR, Block& block);
  // kind 1 points, 2 triangles; slot is the pool slot, buf the buffer (from 1).
  int TMSEEK(int NTF, int kind, int item, int& slot, int& buf);
  int TMREC1(int NTF, int IND);
  int TMCLER();
  int TMCLOS(int NTF, int keep);
  int TMGETP(int NTF, int N, int& MODEL, double& X, double& Y, double& Z, int& ICODE,
             std::int32_t& IATTR);
  int TMSTAT(int NTF, int& NPT, int& MXPT, std::array<double, 2>& XR, std::array<double, 2>& YR,
             std::array<double, 2>& ZR);
  int TMMXMN(int NTF);

  // --- Insertion and swapping ------------------------------------------------------------
  int TMGTRI(int NTF, int T);
  int TMFNDT(int NTF, int MODEL, double X, double Y, int& T);
  int TMADDP(int NTF, int NPT, int MODEL, double X, double Y, double Z, int ICODE,
             std::int32_t IATTR, int& NP1, int& NP2, int& LCODE);
  int TMBEST(int NTF, int mode, int& count);
  int TMSWAP(int NTF, int mode, int k, int& count);
  int TMSWP1(int& count, int T, int k, int slot);
  int TMRPTR(int NTF, int T, int old_ref, int new_ref);

  // --- Links and trimming ----------------------------------------------------------------
  int TMLINK(int NTF, int P1, int P2, int code, std::array<int, 3>& obstruction, int& ocode);
  int TMTRIM(int NTF, int T0);

  // --- Rebuild --------------------------------------------------------------------------
  // Brings the triangle file SNAME(1:NCHAR) + ".TRI" to version 2.1: a current-layout file
  // (2.0 or 2.1) in place, an old 512-byte file by triangulating its points and links afresh
  // into "BAPSYS.BAK" in work_folder (through file 1 of the store, on channel ITRICH) and
  // renaming that over the triangle file. The old file is read on channel IOLDCH. Both
  // channels are closed, and file 1 unbound, on every exit; after a rebuild the header values
  // of file 1 in memory are the new file's.
  int TMVUPD(std::string_view SNAME, int NCHAR, int ITRICH, int IOLDCH,
             const std::string& work_folder);

  // --- State (for the callers' bookkeeping and for tests) --------------------------------
  FileState& file(int NTF) { return files_state_[NTF - 1]; }
  const std::string& TFTITL() const { return title_; }
  void set_title(std::string_view t);
  int LOCCOD() const { return loccod_; }
  int TMMSG() const { return tmmsg_; }
  const Buffer& buffer(int buf) const { return pool_[buf - 1]; }
  const TriangleCache& cache() const { return cache_; }
  std::int64_t USECNT() const { return usecnt_; }
  const std::array<std::pair<int, int>, kStackSize>& SWPSTK() const { return swpstk_; }
  // The copy of the records of a file is used (the default). Without it every pool miss reads
  // the file; what the store reads and writes is the same either way (for tests and
  // benchmarks).
  void set_record_copies(bool on);
  // The location walk may start near the position, at a recently inserted point (the
  // default); without it every walk starts at the model's last triangle. The triangle found is
  // the same either way (for tests and benchmarks).
  void set_walk_shortcut(bool on) { walk_shortcut_ = on; }
  // Location walks, those that started near the position, those of them that fell back to the
  // model's last triangle, and the steps of the walks made through the pool; and, without the
  // near start, the new records whose drop from the pool was foreseen, and those foreseen
  // wrongly (none, unless the reckoning of FreshRecord is wrong). For tests and benchmarks.
  struct WalkCounts {
    std::int64_t walks = 0, shortcuts = 0, fallbacks = 0, steps = 0;
    std::int64_t fresh_foreseen = 0, fresh_mistaken = 0;
  };
  const WalkCounts& walk_counts() const { return walk_counts_; }

  // Pool slot fields (slots as TMSEEK returns them).
  double& PTX(int s) { return pt_block(s).PTX[pt_pos(s)]; }
  double& PTY(int s) { return pt_block(s).PTY[pt_pos(s)]; }
  double& PTZ(int s) { return pt_block(s).PTZ[pt_pos(s)]; }
  std::uint8_t& PTMODL(int s) { return pt_block(s).PTMODL[pt_pos(s)]; }
  std::uint8_t& PTCODE(int s) { return pt_block(s).PTCODE[pt_pos(s)]; }
  std::int32_t& PTATTR(int s) { return pt_block(s).PTATTR[pt_pos(s)]; }
  std::int16_t& TRVX(int s, int k) { return tr_block(s).TRVX[tr_pos(s)][k - 1]; }
  std::int32_t& TRNB(int s, int k) { return tr_block(s).TRNB[tr_pos(s)][k - 1]; }
  std::uint8_t& TRELNK(int s, int k) { return tr_block(s).TRELNK[tr_pos(s)][k - 1]; }
  std::uint8_t& TRCODE(int s) { return tr_block(s).TRCODE[tr_pos(s)]; }
  std::int16_t& TRMARK(int s, int m) { return tr_block(s).TRMARK[tr_pos(s)][m - 1]; }
  // Mask bits of an item in the buffer that holds it.
  bool point_free(int buf, int n) const { return bit(pool_[buf - 1].b.BLKFP, point_bit(n)); }
  bool triangle_free(int buf, int t) const { return bit(pool_[buf - 1].b.BLKFT, triangle_bit(t)); }
  bool triangle_exterior(int buf, int t) const {
    return bit(pool_[buf - 1].b.BLKEX, triangle_bit(t));
  }

 private:
  enum class FlushMode { kAll, kReopen, kClose };

  static bool bit(std::uint32_t mask, int b) { return (mask >> b) & 1u; }
  static void set_bit(std::uint32_t& mask, int b, bool on) {
    if (on) {
      mask |= (1u << b);
    } else {
      mask &= ~(1u << b);
    }
  }
  // Pool slots count from 1, so the buffer and position come from unsigned shifts and masks.
  Block& pt_block(int s) { return pool_[static_cast<unsigned>(s - 1) / kPointsPerBlock].b; }
  static int pt_pos(int s) {
    return static_cast<int>(static_cast<unsigned>(s - 1) % kPointsPerBlock);
  }
  Block& tr_block(int s) { return pool_[static_cast<unsigned>(s - 1) / kTrianglesPerBlock].b; }
  static int tr_pos(int s) {
    return static_cast<int>(static_cast<unsigned>(s - 1) % kTrianglesPerBlock);
  }
  void modified(int buf) { pool_[buf - 1].BUFDRT = 1; }
  Block& blk(int buf) { return pool_[buf - 1].b; }

  // File index and channel check, then the header of the bound file in memory.
  int check_file(int NTF) {
    if (NTF < 1 || NTF > kFiles) return -1;
    const FileState& f = files_state_[NTF - 1];
    if (f.TFCHAN == 0) return -2;
    return f.loaded ? 0 : load_header(NTF);
  }
  int ensure_header(int NTF) { return files_state_[NTF - 1].loaded ? 0 : load_header(NTF); }
  int load_header(int NTF);
  bool cache_valid() const { return cache_.CURTF > 0 && cache_.CURTRI >= kMinTriangle; }
  bool pinned(int buf) const;
  void empty_cache();
  void forget(int buf);  // drops the record index entry of a buffer's block
  // The copies of a file's records (all files for 0), and the walk grids of a file.
  void drop_records(int NTF);
  void drop_walk_grids(int NTF);
  RecordCopies& copies(int NTF);
  // The copy of record NR as just written (rec, the encoding of from) or read.
  void keep_copy(int NTF, int NR, const std::uint8_t* rec, const Block& from);
  // The copy of record NR into block, when there is one.
  bool load_copy(int NTF, int NR, Block& block);
  int flush(FlushMode mode, int NTF);
  int write_header_busy(int owner);
  // TMSEEK for the store's own operations: a block already in the pool is found without the
  // checks (a file that is not bound, or whose header is not loaded, holds no buffer).
  int seek(int NTF, int kind, int item, int& slot, int& buf) {
    const int per = kPointsPerBlock * kind;
    const int record = record_of(item, per);
    if (record >= kFirstFrameRecord && record <= kLastRecord) {
      const int b = where_[NTF - 1][record];
      if (b != 0) {
        note_use(NTF, record);
        pool_[b - 1].BUFAGE = ++usecnt_;
        buf = b;
        slot = (b - 1) * per + position_of(item, per);
        return 0;
      }
    }
    return TMSEEK(NTF, kind, item, slot, buf);
  }
  int seek_point(int NTF, int n, int& slot, int& buf) { return seek(NTF, 1, n, slot, buf); }
  int seek_triangle(int NTF, int t, int& slot, int& buf) { return seek(NTF, 2, t, slot, buf); }
  bool swap_wanted(int mode, double xa, double ya, double xb, double yb, double xc, double yc,
                   double xd, double yd) const;
  void set_exterior(int buf, int t, bool on) {
    set_bit(pool_[buf - 1].b.BLKEX, triangle_bit(t), on);
  }
  void drop_code(int NTF, int slot);
  // Walk bound: a few times the number of triangles a file can hold at this point.
  int walk_limit(int NTF) { return 4 * (2 * file(NTF).TFMXPT + 128) + 1000; }
  // The location walk from a start triangle. With shortcut set, the start is a hint: a start
  // that is gone or of another model gives 1 with T = 0 (instead of the walk from the frame),
  // and inside is set when the walk ended clear inside the triangle it returns.
  int walk(int NTF, int MODEL, double X, double Y, int start, bool shortcut, int& T, bool& inside);
  int walk_start(int NTF, int MODEL, double X, double Y);
  // The shortcut walk from start, and the walk from TFLAST when the shortcut cannot answer.
  int locate(int NTF, int MODEL, double X, double Y, int start, int& T);
  // A location walk made without the pool and the cache: the triangles and points are read
  // where they are (a pool buffer, the copy of a record, or the file), one step at a time.
  struct DryWalk {
    DryWalk(int ntf, int model, double x, double y, int start, bool shortcut_start, Block* blocks)
        : NTF(ntf),
          MODEL(model),
          X(x),
          Y(y),
          frame(7 - 8 * model),
          cur(start),
          shortcut(shortcut_start),
          scratch(blocks) {
      if (cur < kMinTriangle && !shortcut) {
        cur = frame;
        from_last = false;
      }
    }
    int NTF, MODEL;
    double X, Y;
    int frame, cur, prev = -999;
    bool shortcut, from_last = true;
    int cached = kNone;  // the triangle the walk's cache would hold
    bool note = false;   // note the blocks its TMGTRI calls would load (note_use)
    bool ended = false, inside = false, failed = false;
    Block* scratch;  // four blocks for records read from the file
  };
  // One step; false when the walk cannot go on (left the frame, a start that is gone, a damaged
  // structure or a read error), with ended set once it has found its triangle.
  bool dry_step(DryWalk& w);
  // The walk from TFLAST, made dry: the blocks its TMGTRI calls would load are noted for the
  // new records waiting for their first change.
  void replay_walk(int NTF, int MODEL, double X, double Y);
  const Block* peek(int NTF, int record, Block& scratch);
  void note_use(int NTF, int record) {
    if (track_uses_) note_use_slow(NTF, record);
  }
  // fresh_ not empty and count_uses_, kept whenever either changes.
  void retrack() { track_uses_ = !fresh_.empty() && count_uses_; }
  void note_use_slow(int NTF, int record);
  bool fresh_pending() const;
  // Before the first change of a new record's block: its free slots as that pool would have them.
  void settle_fresh(int NTF, int record, int buf);
  void drop_fresh(int NTF);  // 0 = all files
  void remember_point(int NTF, int MODEL, int N, double X, double Y);
  // Pushes a pair onto the swap stack whatever it holds (TMLINK's pushes after removing a
  // link), keeping the positions SWPSTK's quick test relies on.
  void push_pair(int& count, int T, int k);
  static int pair_index(int T, int k) { return (T + 127) * 3 + (k - 1); }
  // insert.cpp
  int build_frames(int NTF, double X, double Y, double Z);
  int enlarge_frames(int NTF, double X, double Y);
  // links.cpp
  int decide_exterior(int NTF, int T, int T0, bool& exterior, bool& by_rule_f);
  // rebuild.cpp
  int update_current_layout(int ITRICH, double version);
  int rebuild_old_layout(const std::string& tri_name, int ITRICH, int IOLDCH,
                         const std::string& work_folder);

  environment::FileLayer& files_;
  environment::ErrorLog& log_;
  environment::System* system_;

  int tmmsg_ = environment::ErrorLog::kChannel;
  double tmpi_ = 0.0, tmtwpi_ = 0.0;
  std::int64_t usecnt_ = 0;
  std::array<FileState, kFiles> files_state_{};
  std::string title_ = kTitle;
  std::array<Buffer, kBuffers> pool_{};
  // Which buffer holds record r of file f (0: none), so that a hit needs no search.
  std::array<std::array<std::uint8_t, kLastRecord + 1>, kFiles> where_{};
  TriangleCache cache_{};
  int loccod_ = 0;
  std::array<std::pair<int, int>, kStackSize> swpstk_{};
  // Where each pair was last pushed onto SWPSTK (index pair_index), so that the push can tell
  // a pair already on the stack without searching it: the entries below stack_known_ are
  // exactly those pushed, each at the position recorded for it.
  std::vector<std::int16_t> stack_pos_;
  int stack_known_ = 0;
  // Trim work list, used as a stack; in_list_ marks the triangles it holds (index t + 127).
  std::vector<int> trmlst_;
  std::vector<std::uint8_t> in_list_;
  bool use_copies_ = true;
  std::array<RecordCopies, kFiles> records_{};
  bool walk_shortcut_ = true;
  std::array<std::vector<WalkGrid>, kFiles> walk_grids_{};
  std::vector<FreshRecord> fresh_;
  bool count_uses_ = true;
  bool track_uses_ = false;
  std::array<Block, 8> dry_blocks_{};  // scratch of two dry walks
  WalkCounts walk_counts_{};
};

}  // namespace triangulation
