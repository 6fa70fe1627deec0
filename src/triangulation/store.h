#pragma once
// The triangle store: up to four open triangle files, their header values in memory, a pool of
// 30 block buffers through which every point and triangle is read and changed, and the
// current-triangle cache. Insertion with edge swapping (insert.cpp), break-line links and
// trimming (links.cpp) and the rebuild of old triangle files (rebuild.cpp) are member
// functions working on this state. Below the pool, the records of each bound file are resident
// and written when the file is flushed or closed (record_image.h); the location walk may start
// near the position (near_start.h).
//
// Results are the integer codes of the triangulation (results.h): 0 success, small positive
// outcomes the caller handles, negative ones named for what went wrong.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "triangulation/layout.h"
#include "triangulation/near_start.h"
#include "triangulation/pool_order.h"
#include "triangulation/record_image.h"
#include "triangulation/results.h"

namespace environment {
class System;
}

namespace triangulation {

inline constexpr int kStackSize = 1024;

// A fixed-length array of numbers that starts all zero, in zeroed memory from the allocator:
// a large one is fresh pages, which cost nothing until they are written. The store's work
// arrays are as long as the largest file needs; a small file touches a few of their pages, and
// a run that triangulates nothing none.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ZeroedArray(std::size_t n)
      : data_(static_cast<T*>(std::calloc(n, sizeof(T)))), size_(n) {
    if (!data_) throw std::bad_alloc();
  }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_;
};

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

// A pool buffer: the record it holds, as a view of that record's block in the file's image. Its
// age (the use count at its last use) is kept by the pool's order (pool_order.h).
struct Buffer {
  int BUFBLK = 0;  // record held, 0 = empty
  int BUFTF = 0;   // owning file index, 0 = none
  int BUFDRT = 0;
  Block* b = nullptr;
};

struct TriangleCache {
  int CURTF = 0;
  int CURTRI = kNone;
  int CURBUF = 0, CURSLT = 0;
  std::array<int, 3> VXBUF{};   // the vertices' buffers, pinned while the cache is valid
  TriangleSlot* tri = nullptr;  // the triangle's slot (CURSLT)
  // The vertices' point slots, for the geometric tests (a block's memory in the image never
  // moves).
  std::array<PointSlot*, 3> vx{};
};

class TriangleStore : private NearStart::Blocks {
 public:
  // system gives the free space of the work folder and the removal and cross-device rename of
  // the rebuild's work file; it is the program's own, so that its checks are the ones the rest
  // of the run makes.
  TriangleStore(environment::FileLayer& files, environment::ErrorLog& log,
                environment::System& system);
  TriangleStore(const TriangleStore&) = delete;
  TriangleStore& operator=(const TriangleStore&) = delete;

  // --- Files and pool ---------------------------------------------------------------------
  void TMINITT();
  // Binds file 1 to a channel (the caller opens the file, 1024-byte records).
  void TMINIT(int channel);
  // The same for any file index 1 to 4.
  void bind(int NTF, int channel);
  // kind 1 points, 2 triangles; slot is the pool slot, buf the buffer (from 1).
  [[nodiscard]] int TMSEEK(int NTF, int kind, int item, int& slot, int& buf);
  [[nodiscard]] int TMREC1(int NTF, int IND);
  [[nodiscard]] int TMCLER();
  [[nodiscard]] int TMCLOS(int NTF, int keep);
  [[nodiscard]] int TMGETP(int NTF, int N, int& MODEL, double& X, double& Y, double& Z, int& ICODE,
                           std::int32_t& IATTR);
  [[nodiscard]] int TMSTAT(int NTF, int& NPT, int& MXPT, std::array<double, 2>& XR,
                           std::array<double, 2>& YR, std::array<double, 2>& ZR);
  [[nodiscard]] int TMMXMN(int NTF);

  // --- Insertion and swapping ------------------------------------------------------------
  [[nodiscard]] int TMGTRI(int NTF, int T) {
    if (int r = check_file(NTF); r != 0) return r;
    return get_triangle(NTF, T);
  }
  [[nodiscard]] int TMFNDT(int NTF, int MODEL, double X, double Y, int& T);
  [[nodiscard]] int TMADDP(int NTF, int NPT, int MODEL, double X, double Y, double Z, int ICODE,
                           std::int32_t IATTR, int& NP1, int& NP2, int& LCODE);
  [[nodiscard]] int TMBEST(int NTF, int mode, int& count);
  [[nodiscard]] int TMSWAP(int NTF, int mode, int k, int& count);
  [[nodiscard]] int TMSWP1(int& count, int T, int k, int slot);
  [[nodiscard]] int TMRPTR(int NTF, int T, int old_ref, int new_ref);

  // --- Links and trimming ----------------------------------------------------------------
  [[nodiscard]] int TMLINK(int NTF, int P1, int P2, int code, std::array<int, 3>& obstruction,
                           int& ocode);
  [[nodiscard]] int TMTRIM(int NTF, int T0);

  // --- Rebuild --------------------------------------------------------------------------
  // Brings the triangle file SNAME(1:NCHAR) + ".TRI" to version 2.1: a current-layout file
  // (2.0 or 2.1) in place, an old 512-byte file by triangulating its points and links afresh
  // into "BAPSYS.BAK" in work_folder (through file 1 of the store, on channel ITRICH) and
  // renaming that over the triangle file. The old file is read on channel IOLDCH. Both
  // channels are closed, and file 1 unbound, on every exit; after a rebuild the header values
  // of file 1 in memory are the new file's.
  [[nodiscard]] int TMVUPD(std::string_view SNAME, int NCHAR, int ITRICH, int IOLDCH,
                           const std::string& work_folder);
  // Told how far the rebuild of an old file has got: the points inserted so far and the
  // points it inserts in all, at most every 256 points and once all are in (an empty hook,
  // the default, is never called).
  void set_insert_progress(std::function<void(int inserted, int total)> hook) {
    insert_progress_ = std::move(hook);
  }

  // --- State (for the callers' bookkeeping and for tests) --------------------------------
  FileState& file(int NTF) { return files_state_[NTF - 1]; }
  const std::string& TFTITL() const { return title_; }
  void set_title(std::string_view t);
  int LOCCOD() const { return loccod_; }
  const Buffer& buffer(int buf) const { return pool_[buf]; }
  const TriangleCache& cache() const { return cache_; }
  const std::array<std::pair<int, int>, kStackSize>& SWPSTK() const { return swpstk_; }
  // The location walk may start near the position, at a recently inserted point (the
  // default); without it every walk starts at the model's last triangle. The triangle found is
  // the same either way (for tests and benchmarks).
  void set_walk_shortcut(bool on) { near_.set_enabled(on); }
  // Location walks, those that started near the position, those of them that fell back to the
  // model's last triangle, and the steps of the walks made through the pool; and, without the
  // near start, the new records whose drop from the pool was foreseen, and those foreseen
  // wrongly (none, unless the reckoning of NearStart is wrong). For tests and benchmarks.
  struct WalkCounts {
    std::int64_t walks = 0, shortcuts = 0, fallbacks = 0, steps = 0;
    std::int64_t fresh_foreseen = 0, fresh_mistaken = 0;
  };
  WalkCounts walk_counts() const {
    WalkCounts c = walk_counts_;
    c.fresh_foreseen = near_.counts().foreseen;
    c.fresh_mistaken = near_.counts().mistaken;
    return c;
  }

  // Pool slot fields (slots as TMSEEK returns them).
  double& PTX(int s) { return point(s).PTX; }
  double& PTY(int s) { return point(s).PTY; }
  double& PTZ(int s) { return point(s).PTZ; }
  std::uint8_t& PTMODL(int s) { return point(s).PTMODL; }
  std::uint8_t& PTCODE(int s) { return point(s).PTCODE; }
  std::int32_t& PTATTR(int s) { return point(s).PTATTR; }
  std::int16_t& TRVX(int s, int k) { return triangle(s).TRVX[k - 1]; }
  std::int32_t& TRNB(int s, int k) { return triangle(s).TRNB[k - 1]; }
  std::uint8_t& TRELNK(int s, int k) { return triangle(s).TRELNK[k - 1]; }
  std::uint8_t& TRCODE(int s) { return triangle(s).TRCODE; }
  std::int16_t& TRMARK(int s, int m) { return triangle(s).TRMARK[m - 1]; }
  // Mask bits of an item in the buffer that holds it.
  bool point_free(int buf, int n) const { return bit(pool_[buf].b->BLKFP, point_bit(n)); }
  bool triangle_free(int buf, int t) const { return bit(pool_[buf].b->BLKFT, triangle_bit(t)); }
  bool triangle_exterior(int buf, int t) const { return bit(pool_[buf].b->BLKEX, triangle_bit(t)); }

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
  Block& pt_block(int s) { return *pool_[static_cast<unsigned>(s - 1) / kPointsPerBlock + 1].b; }
  static int pt_pos(int s) {
    return static_cast<int>(static_cast<unsigned>(s - 1) % kPointsPerBlock);
  }
  Block& tr_block(int s) { return *pool_[static_cast<unsigned>(s - 1) / kTrianglesPerBlock + 1].b; }
  static int tr_pos(int s) {
    return static_cast<int>(static_cast<unsigned>(s - 1) % kTrianglesPerBlock);
  }
  PointSlot& point(int s) { return pt_block(s).pt[static_cast<std::size_t>(pt_pos(s))]; }
  TriangleSlot& triangle(int s) { return tr_block(s).tr[static_cast<std::size_t>(tr_pos(s))]; }
  void modified(int buf) { pool_[buf].BUFDRT = 1; }
  Block& blk(int buf) { return *pool_[buf].b; }

  // File index and channel check, then the header of the bound file in memory.
  [[nodiscard]] int check_file(int NTF) {
    if (NTF < 1 || NTF > kFiles) return kBadIndex;
    const FileState& f = files_state_[NTF - 1];
    if (f.TFCHAN == 0) return kNotOpen;
    return f.loaded ? 0 : load_header(NTF);
  }
  [[nodiscard]] int ensure_header(int NTF) {
    return files_state_[NTF - 1].loaded ? 0 : load_header(NTF);
  }
  [[nodiscard]] int load_header(int NTF);
  bool cache_valid() const { return cache_.CURTF > 0 && cache_.CURTRI >= kMinTriangle; }
  bool pinned(int buf) const;
  // TMGTRI for a triangle the cache does not hold, and what both end with: TFLAST of the model
  // of the triangle's first vertex, and its exterior bit.
  [[nodiscard]] int make_current(int NTF, int T);
  // TMGTRI for a file already checked.
  [[nodiscard]] int get_triangle(int NTF, int T) {
    if (T < kMinTriangle || T > 2 * files_state_[NTF - 1].TFMXPT) return 1;
    if (cache_.CURTF != NTF || cache_.CURTRI != T) return make_current(NTF, T);
    if (triangle_free(cache_.CURBUF, T)) return 1;
    return made_current(NTF, T);
  }
  [[nodiscard]] int made_current(int NTF, int T) {
    const int m = cache_.vx[0]->PTMODL;
    if (m >= kModels) return kBadStructure;
    files_state_[NTF - 1].TFLAST[m] = T;
    return triangle_exterior(cache_.CURBUF, T) ? 2 : 0;
  }
  void empty_cache();
  // Reads or writes record NR of a file in the block layout (a read decodes it with the file's
  // origin); a failure is logged with the record and the system's status.
  [[nodiscard]] int TMIO(int NTF, int IND, int NR, Block& block);
  // The resident block of a record, read or made when it is not resident yet; a record beyond
  // TFNREC extends the file with blank records up to it and comes in as the empty block.
  [[nodiscard]] int load_record(int NTF, int record, Block*& block);
  // Reads a record that is not resident, with the records after it when the reads go through
  // the file in order (read_ahead_).
  [[nodiscard]] int read_records(int NTF, int record);
  // A buffer lets its record go (evicted, or emptied by a flush); changed when it was modified
  // since it came in or was last written.
  void let_go(Buffer& B, bool changed);
  // A modified buffer's record is to be written; the buffer is clean again.
  void mark_changed(Buffer& B);
  bool held(int NTF, int record) const { return where_[NTF][record] != 0; }
  // Writes the records of a file that wait in its image, in record order, the busy header first
  // when one of them was modified: with_buffers, the modified buffers' records with them;
  // changed_only, the modified records alone (not the empty ones of an extension).
  [[nodiscard]] int write_pending(int NTF, bool with_buffers, bool changed_only);
  [[nodiscard]] int flush(FlushMode mode, int NTF);
  [[nodiscard]] int write_header_busy(int owner);
  // Before the first point of a file sets its origin: the records decoded with the old one.
  [[nodiscard]] int origin_changes(int NTF);
  // The buffer's block holds coordinates as the store computed them (RecordImage::State::raw).
  void holds_computed(int NTF, int buf) { images_[NTF - 1].state(pool_[buf].BUFBLK).raw = true; }
  // NearStart::Blocks: the records as a read gives them, without the pool.
  const Block* peek(int NTF, int record) override;
  int highest_point(int NTF) override { return file(NTF).TFMXPT; }
  // The buffer that holds the block of a point (kind 1) or triangle (kind 2), its use counted
  // as TMSEEK counts it; 0 when the pool does not hold it (nothing is counted then). A file
  // that is not bound, or whose header is not loaded, holds no buffer.
  template <int kind>
  int held_buffer(int NTF, int item) {
    constexpr int shift = kind == 1 ? 4 : 5;
    const int record = kFirstDataRecord + ((item - 1) >> shift);
    if (record < kFirstFrameRecord || record > kLastRecord) return 0;
    const int b = where_[NTF][record];
    if (b != 0) {
      near_.used(NTF, record);
      order_.use(b);
    }
    return b;
  }
  // TMSEEK for the store's own operations: a block already in the pool is found without the
  // checks.
  template <int kind>
  [[nodiscard]] int seek(int NTF, int item, int& slot, int& buf) {
    constexpr int per = kPointsPerBlock * kind;
    if (const int b = held_buffer<kind>(NTF, item); b != 0) {
      buf = b;
      slot = (b - 1) * per + ((item - 1) & (per - 1)) + 1;
      return 0;
    }
    return TMSEEK(NTF, kind, item, slot, buf);
  }
  [[nodiscard]] int seek_point(int NTF, int n, int& slot, int& buf) {
    return seek<1>(NTF, n, slot, buf);
  }
  [[nodiscard]] int seek_triangle(int NTF, int t, int& slot, int& buf) {
    return seek<2>(NTF, t, slot, buf);
  }
  // The same, giving the slot itself (its block's memory never moves).
  [[nodiscard]] int seek_point(int NTF, int n, PointSlot*& p, int& buf) {
    if (int r = seek_buffer<1>(NTF, n, buf); r != 0) return r;
    p = &pool_[buf].b->pt[static_cast<unsigned>(n - 1) & (kPointsPerBlock - 1)];
    return 0;
  }
  [[nodiscard]] int seek_triangle(int NTF, int t, TriangleSlot*& p, int& buf) {
    if (int r = seek_buffer<2>(NTF, t, buf); r != 0) return r;
    p = &pool_[buf].b->tr[static_cast<unsigned>(t - 1) & (kTrianglesPerBlock - 1)];
    return 0;
  }
  // The buffer that holds an item's block, brought in by TMSEEK when the pool does not hold
  // it (buf is left as it is on a failure).
  template <int kind>
  [[nodiscard]] int seek_buffer(int NTF, int item, int& buf) {
    int b = held_buffer<kind>(NTF, item);
    if (b == 0) {
      int slot = 0;
      if (int r = TMSEEK(NTF, kind, item, slot, b); r != 0) return r;
    }
    buf = b;
    return 0;
  }
  // TMSWAP for edge k of the current triangle.
  template <int k>
  [[nodiscard]] int swap_edge(int NTF, int mode, int& count);
  bool swap_wanted(int mode, double xa, double ya, double xb, double yb, double xc, double yc,
                   double xd, double yd) const;
  [[gnu::noinline]] bool swap_wanted_by_bearings(int mode, double xa, double ya, double xb,
                                                 double yb, double xc, double yc, double xd,
                                                 double yd) const;
  void set_exterior(int buf, int t, bool on) { set_bit(pool_[buf].b->BLKEX, triangle_bit(t), on); }
  void drop_code(int NTF, int slot) { drop_code(NTF, triangle(slot)); }
  void drop_code(int NTF, TriangleSlot& t);
  // TMRPTR for a file already checked.
  [[nodiscard]] int replace_reference(int NTF, int T, int old_ref, int new_ref);
  // Walk bound: a few times the number of triangles a file can hold at this point.
  int walk_limit(int NTF) { return 4 * (2 * file(NTF).TFMXPT + 128) + 1000; }
  // The location walk from a start triangle. With near set, the start is a hint: a start that
  // is gone or of another model gives 1 with T = 0 (instead of the walk from the frame), and
  // inside is set when the walk ended clear inside the triangle it returns.
  [[nodiscard]] int walk(int NTF, int MODEL, double X, double Y, int start, bool near, int& T,
                         bool& inside);
  // Before the first change of a block that came in as a new record: its free point slots as a
  // pool of walks from TFLAST would hold them.
  void settle_new_record(int NTF, int record, int buf);
  // Pushes a pair onto the swap stack whatever it holds (TMLINK's pushes after removing a
  // link), keeping the positions SWPSTK's quick test relies on.
  void push_pair(int& count, int T, int k);
  // TMSWP1 for the store's own pushes: its result is always 0 (a push the rules refuse is
  // dropped, not reported).
  void push_edge(int& count, int T, int k, int slot) { push_edge(count, T, k, triangle(slot)); }
  void push_edge(int& count, int T, int k, const TriangleSlot& t);
  static int pair_index(int T, int k) { return (T + 127) * 3 + (k - 1); }
  // insert.cpp
  [[nodiscard]] int build_frames(int NTF, double X, double Y, double Z);
  [[nodiscard]] int enlarge_frames(int NTF, double X, double Y);
  // links.cpp
  // How the trim classifies the current triangle: interior, exterior, or interior by rule F
  // (obtuse across its long edge from an exterior neighbour, the angle there not acute).
  enum class Verdict { kInterior, kExterior, kRuleF };
  [[nodiscard]] int decide_exterior(int NTF, int T, int T0, Verdict& verdict);
  // Its second half: T is obtuse at its vertex (vcx, vcy), whose long edge (squared length sc)
  // runs on to (vnx, vny), with neighbour U across it.
  [[gnu::noinline]] [[nodiscard]] int decide_across(int NTF, int T, int T0, int U, double vcx,
                                                    double vcy, double vnx, double vny, double sc,
                                                    Verdict& verdict);
  [[nodiscard]] int trim_visit(int NTF, int T, int T0);
  // rebuild.cpp
  [[nodiscard]] int update_current_layout(int ITRICH, double version);
  [[nodiscard]] int rebuild_old_layout(const std::string& tri_name, int ITRICH, int IOLDCH,
                                       const std::string& work_folder);

  environment::FileLayer& files_;
  environment::ErrorLog& log_;
  environment::System& system_;

  int tmmsg_ = environment::ErrorLog::kChannel;
  double tmpi_ = 0.0, tmtwpi_ = 0.0;
  std::array<FileState, kFiles> files_state_{};
  std::string title_ = kTitle;
  // Buffers 1 to kBuffers at their own numbers (entry 0 is never used), and their ages in the
  // order the pool gives them up (the use count, USECNT, is the order's).
  std::array<Buffer, kBuffers + 1> pool_{};
  PoolOrder<kBuffers> order_;
  // Empties a buffer (it holds no record, its age is 0).
  void empty_buffer(int b) {
    pool_[b] = Buffer{};
    order_.empty(b);
  }
  // Which buffer holds record r of file f (0: none), so that a hit needs no search: rows 1 to 4
  // (row 0 is never used) of a power of two, for the index arithmetic of every seek.
  static_assert(kLastRecord < 2048);
  std::array<std::array<std::uint8_t, 2048>, kFiles + 1> where_{};
  TriangleCache cache_{};
  int loccod_ = 0;
  std::array<std::pair<int, int>, kStackSize> swpstk_{};
  // Where each pair was last pushed onto SWPSTK (index pair_index), so that the push can tell
  // a pair already on the stack without searching it: the entries below stack_known_ are
  // exactly those pushed, each at the position recorded for it. A position is always checked
  // against the stack before it is believed, so any value will do for a pair never pushed.
  ZeroedArray<std::int16_t> stack_pos_{static_cast<std::size_t>(pair_index(2 * kMaxPoint, 3) + 1)};
  int stack_known_ = 0;
  // Trim work list, used as a stack; in_list_ marks the triangles it holds (index t + 127).
  std::vector<int> trmlst_;
  ZeroedArray<std::uint8_t> in_list_{static_cast<std::size_t>(2 * kMaxPoint + 128)};
  std::array<RecordImage, kFiles> images_{};
  // The channel's file name when a file was bound with records still to be written, so that a
  // later bind can tell whether that file is still open on its channel.
  std::array<std::string, kFiles> bound_name_{};
  NearStart near_;
  WalkCounts walk_counts_{};
  std::function<void(int, int)> insert_progress_;
  // The encoded records of one read or write of consecutive records: room for `records` of
  // them (1 to kRunRecords), grown as a larger file needs it and never cleared (every byte of
  // a record is read or encoded into it before it is used).
  static constexpr int kRunRecords = 256;
  std::uint8_t* run_buffer(int records);
  int run_capacity() const { return static_cast<int>(run_size_ / kRecordLength); }
  std::unique_ptr<std::uint8_t[]> run_;
  std::size_t run_size_ = 0;
  // Per file: the record after those the last read brought in, and how many it brought.
  struct ReadAhead {
    int next = 0, count = 0;
  };
  std::array<ReadAhead, kFiles> read_ahead_{};
};

}  // namespace triangulation
