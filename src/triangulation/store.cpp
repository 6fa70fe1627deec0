// Triangle files, the buffer pool and the per-file header values.

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/codec.h"
#include "common/constants.h"
#include "triangulation/store.h"

namespace triangulation {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using common::put_f64;
using common::put_i16;
using common::put_i32;
using common::put_text;

namespace {

bool plausible_counts(const FileState& f) {
  return !counts_below_minimum(f) && f.TFNPT <= kMaxPoint && f.TFMXPT <= kMaxPoint;
}

}  // namespace

TriangleStore::TriangleStore(environment::FileLayer& files, environment::ErrorLog& log,
                             environment::System* system)
    : files_(files), log_(log), system_(system) {
  in_list_.assign(static_cast<std::size_t>(2 * kMaxPoint + 128), 0);
  stack_pos_.assign(static_cast<std::size_t>(pair_index(2 * kMaxPoint, 3) + 1), -1);
  TMINITT();
}

void TriangleStore::set_title(std::string_view t) {
  title_.assign(kTitleLength, ' ');
  title_.replace(0, std::min<std::size_t>(t.size(), kTitleLength), t.substr(0, kTitleLength));
}

void TriangleStore::TMINITT() {
  tmmsg_ = environment::ErrorLog::kChannel;
  tmpi_ = common::PI;
  tmtwpi_ = common::TWOPI;
  usecnt_ = 0;
  for (FileState& f : files_state_) {
    f.TFCHAN = 0;
    f.TFNPT = 0;
    f.TFMXPT = 0;
    f.TFSTAL = 0;
    f.loaded = false;
  }
  for (Buffer& b : pool_) {
    b.BUFBLK = 0;
    b.BUFTF = 0;
    b.BUFAGE = 0;
    b.BUFDRT = 0;
  }
  for (auto& w : where_) w.fill(0);
  empty_cache();
  loccod_ = 0;
  stack_known_ = 0;
  drop_records(0);
  drop_fresh(0);
  for (int n = 1; n <= kFiles; ++n) drop_walk_grids(n);
}

void TriangleStore::TMINIT(int channel) {
  bind(1, channel);
}

void TriangleStore::bind(int NTF, int channel) {
  if (NTF < 1 || NTF > kFiles) return;
  // Buffers and cache of this index belong to the file bound before, which may have been
  // closed behind the store's back: they are dropped, never written.
  where_[NTF - 1].fill(0);
  for (Buffer& b : pool_) {
    if (b.BUFTF == NTF) {
      b.BUFBLK = 0;
      b.BUFTF = 0;
      b.BUFAGE = 0;
      b.BUFDRT = 0;
    }
  }
  if (cache_.CURTF == NTF) empty_cache();
  // So are the copies of its records and what the walks knew of its points.
  drop_records(NTF);
  drop_walk_grids(NTF);
  drop_fresh(NTF);
  file(NTF).TFCHAN = channel;
  file(NTF).loaded = false;
}

void TriangleStore::note_use_slow(int NTF, int record) {
  for (FreshRecord& e : fresh_) {
    if (e.dropped) continue;
    if (e.NTF == NTF && e.record == record) {
      e.seen_count = 0;  // used again: the count starts afresh
      continue;
    }
    bool seen = false;
    for (int i = 0; i < e.seen_count && !seen; ++i) {
      seen = e.seen[i].first == NTF && e.seen[i].second == record;
    }
    if (seen) continue;
    // Each block used since takes one of the other 29 buffers; the 30th finds none free but
    // this one, the least recently used.
    if (e.seen_count == kBuffers - 1) {
      e.dropped = true;
    } else {
      e.seen[e.seen_count++] = {NTF, record};
    }
  }
}

bool TriangleStore::fresh_pending() const {
  for (const FreshRecord& e : fresh_) {
    if (!e.dropped) return true;
  }
  return false;
}

void TriangleStore::settle_fresh(int NTF, int record, int buf) {
  for (auto it = fresh_.begin(); it != fresh_.end(); ++it) {
    if (it->NTF != NTF || it->record != record) continue;
    if (!walk_shortcut_) {
      // Every walk went through this pool: what it did is what was to be foreseen.
      ++walk_counts_.fresh_foreseen;
      if (it->dropped != it->left) ++walk_counts_.fresh_mistaken;
      fresh_.erase(it);
      retrack();
      return;
    }
    Block& b = blk(buf);
    const FileState& f = file(NTF);
    for (int p = 0; p < kPointsPerBlock; ++p) {
      if (!bit(b.BLKFP, p)) continue;
      if (it->dropped) {
        // Read back from the zeros of the record the file was extended with.
        b.PTX[p] = decode_xy(0, f.TFORGX);
        b.PTY[p] = decode_xy(0, f.TFORGY);
        b.PTZ[p] = decode_z(0);
      } else {
        b.PTX[p] = 0.0;
        b.PTY[p] = 0.0;
        b.PTZ[p] = 0.0;
      }
    }
    fresh_.erase(it);
    retrack();
    return;
  }
}

void TriangleStore::drop_fresh(int NTF) {
  std::erase_if(fresh_, [&](const FreshRecord& e) { return NTF == 0 || e.NTF == NTF; });
  retrack();
}

void TriangleStore::set_record_copies(bool on) {
  use_copies_ = on;
  drop_records(0);
}

void TriangleStore::drop_records(int NTF) {
  for (int n = 1; n <= kFiles; ++n) {
    if (NTF == 0 || n == NTF)
      std::fill(records_[n - 1].held.begin(), records_[n - 1].held.end(), 0);
  }
}

void TriangleStore::drop_walk_grids(int NTF) {
  walk_grids_[NTF - 1].clear();
}

RecordCopies& TriangleStore::copies(int NTF) {
  RecordCopies& c = records_[NTF - 1];
  const FileState& f = file(NTF);
  // Blocks decoded with another origin are not what a read would give now.
  if (std::bit_cast<std::uint64_t>(c.orgx) != std::bit_cast<std::uint64_t>(f.TFORGX) ||
      std::bit_cast<std::uint64_t>(c.orgy) != std::bit_cast<std::uint64_t>(f.TFORGY)) {
    std::fill(c.held.begin(), c.held.end(), 0);
    c.orgx = f.TFORGX;
    c.orgy = f.TFORGY;
  }
  return c;
}

void TriangleStore::keep_copy(int NTF, int NR, const std::uint8_t* rec, const Block& from) {
  if (!use_copies_ || NR < kFirstFrameRecord || NR > kLastRecord) return;
  RecordCopies& c = copies(NTF);
  const std::size_t i = static_cast<std::size_t>(NR - kFirstFrameRecord);
  if (i >= c.held.size()) {
    const std::size_t most = static_cast<std::size_t>(kLastRecord - kFirstFrameRecord + 1);
    const std::size_t n = std::min(most, std::max({i + 1, 2 * c.held.size(), std::size_t{64}}));
    c.blocks.resize(n);
    c.held.resize(n, 0);
  }
  decoded_copy(from, rec, c.orgx, c.orgy, c.blocks[i]);
  c.held[i] = 1;
}

bool TriangleStore::load_copy(int NTF, int NR, Block& block) {
  if (!use_copies_ || NR < kFirstFrameRecord || NR > kLastRecord || NR > file(NTF).TFNREC) {
    return false;
  }
  RecordCopies& c = copies(NTF);
  const std::size_t i = static_cast<std::size_t>(NR - kFirstFrameRecord);
  if (i >= c.held.size() || c.held[i] == 0) return false;
  block = c.blocks[i];
  return true;
}

void TriangleStore::forget(int buf) {
  const Buffer& B = pool_[buf - 1];
  if (B.BUFTF >= 1 && B.BUFTF <= kFiles && B.BUFBLK >= 1 && B.BUFBLK <= kLastRecord) {
    where_[B.BUFTF - 1][B.BUFBLK] = 0;
  }
}

void TriangleStore::empty_cache() {
  cache_.CURTF = 0;
  cache_.CURTRI = kNone;
  cache_.CURBUF = 0;
  cache_.CURSLT = 0;
  cache_.VXSLT.fill(0);
  cache_.VXBUF.fill(0);
}

bool TriangleStore::pinned(int buf) const {
  if (!cache_valid()) return false;
  return buf == cache_.CURBUF || buf == cache_.VXBUF[0] || buf == cache_.VXBUF[1] ||
         buf == cache_.VXBUF[2];
}

int TriangleStore::load_header(int NTF) {
  FileState& f = file(NTF);
  int r = TMREC1(NTF, 1);
  if (r == 1) return -8;  // not a triangle file of the current layout
  if (r != 0) return r;
  if (!plausible_counts(f)) {
    f.loaded = false;
    return -8;
  }
  return 0;
}

int TriangleStore::TMIO(int NTF, int IND, int NR, Block& block) {
  if (NTF < 1 || NTF > kFiles) return -1;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return -2;
  // The header records are written by TMREC1 alone and never copied.
  const bool copied = use_copies_ && NR >= kFirstFrameRecord && NR <= kLastRecord;
  // A record whose write failed may hold anything now: only the file can say what.
  auto uncopy = [&](int r) {
    RecordCopies& c = records_[NTF - 1];
    const std::size_t i = static_cast<std::size_t>(r - kFirstFrameRecord);
    if (r >= kFirstFrameRecord && i < c.held.size()) c.held[i] = 0;
  };
  std::uint8_t rec[kRecordLength];
  if (IND == 1) {
    if (NR > f.TFNREC) {
      if (NR > kLastRecord) return -8;
      make_empty_block(block);
      encode_block(block, 0.0, 0.0, rec);
      // The header records are never overwritten by the extension.
      for (int r = std::max(f.TFNREC + 1, kFirstFrameRecord); r <= NR; ++r) {
        int ios = files_.write(f.TFCHAN, r, rec);
        if (ios != 0) {
          uncopy(r);
          log_.values("TMIO : IND, NR, IOS = ", {IND, r, ios});
          return -5;
        }
        keep_copy(NTF, r, rec, block);
      }
      f.TFNREC = NR;
      return 0;
    }
    if (copied && load_copy(NTF, NR, block)) return 0;
    int ios = files_.read(f.TFCHAN, NR, rec);
    if (ios != 0) {
      log_.values("TMIO : IND, NR, IOS = ", {IND, NR, ios});
      return -5;
    }
    decode_block(rec, f.TFORGX, f.TFORGY, block);
    if (copied) {
      RecordCopies& c = copies(NTF);
      const std::size_t i = static_cast<std::size_t>(NR - kFirstFrameRecord);
      if (i < c.held.size()) {
        c.blocks[i] = block;
        c.held[i] = 1;
      } else {
        keep_copy(NTF, NR, rec, block);
      }
    }
    return 0;
  }
  encode_block(block, f.TFORGX, f.TFORGY, rec);
  int ios = files_.write(f.TFCHAN, NR, rec);
  if (ios != 0) {
    uncopy(NR);
    log_.values("TMIO : IND, NR, IOS = ", {IND, NR, ios});
    return -6;
  }
  keep_copy(NTF, NR, rec, block);
  return 0;
}

int TriangleStore::write_header_busy(int owner) {
  FileState& f = file(owner);
  if (f.TFBUSY != 0) return 0;
  // The header says busy on disk before the first block it does not account for is written.
  f.TFBUSY = 1;
  return TMREC1(owner, 2);
}

int TriangleStore::TMSEEK(int NTF, int kind, int item, int& slot, int& buf) {
  if (NTF < 1 || NTF > kFiles) return -1;
  if (file(NTF).TFCHAN == 0) return -2;
  if (kind != 1 && kind != 2) return -8;
  int per = kPointsPerBlock * kind;
  int record = record_of(item, per);
  // Item numbers outside the frames and data blocks name no block (and must never reach the
  // header records).
  if (record < kFirstFrameRecord || record > kLastRecord) return -8;
  if (int r = ensure_header(NTF); r != 0) return r;

  note_use(NTF, record);
  int chosen = where_[NTF - 1][record];
  if (chosen == 0) {
    // The least recently used buffer (ties to the lowest number), never one the current
    // triangle pins: a pinned choice is made recent and the search repeated.
    for (;;) {
      chosen = 1;
      for (int b = 2; b <= kBuffers; ++b) {
        if (pool_[b - 1].BUFAGE < pool_[chosen - 1].BUFAGE) chosen = b;
      }
      if (!pinned(chosen)) break;
      pool_[chosen - 1].BUFAGE = usecnt_;
    }
    Buffer& B = pool_[chosen - 1];
    if (B.BUFDRT != 0) {
      if (int r = write_header_busy(B.BUFTF); r != 0) return r;
      if (int r = TMIO(B.BUFTF, 2, B.BUFBLK, B.b); r != 0) return r;
      B.BUFDRT = 0;
    }
    const int old_file = B.BUFTF, old_record = B.BUFBLK;
    const bool extends = record > file(NTF).TFNREC;
    if (!extends && load_copy(NTF, record, B.b)) {
      forget(chosen);
    } else {
      // Read into a scratch block so that a failed read leaves the buffer as it was.
      Block fresh;
      if (int r = TMIO(NTF, 1, record, fresh); r != 0) return r;
      forget(chosen);
      B.b = fresh;
    }
    B.BUFTF = NTF;
    B.BUFBLK = record;
    where_[NTF - 1][record] = static_cast<std::uint8_t>(chosen);
    for (FreshRecord& e : fresh_) e.left = e.left || (e.NTF == old_file && e.record == old_record);
    if (extends) {
      std::erase_if(fresh_,
                    [&](const FreshRecord& e) { return e.NTF == NTF && e.record == record; });
      FreshRecord fr;
      fr.NTF = NTF;
      fr.record = record;
      fresh_.push_back(fr);
      retrack();
    }
  }
  ++usecnt_;
  pool_[chosen - 1].BUFAGE = usecnt_;
  buf = chosen;
  slot = (chosen - 1) * per + position_of(item, per);
  return 0;
}

int TriangleStore::TMREC1(int NTF, int IND) {
  if (NTF < 1 || NTF > kFiles) return -1;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return -2;
  std::uint8_t rec[kRecordLength];
  if (IND == 1) {
    if (files_.read(f.TFCHAN, 1, rec) != 0) return -5;
    if (get_text(rec, hdr::kTag, 8) != kTag) return 1;
    f.TFVERS = get_f64(rec, hdr::kVersion);
    f.TFNREC = get_i32(rec, hdr::kRecords);
    f.TFNPT = get_i32(rec, hdr::kPoints);
    f.TFMXPT = get_i32(rec, hdr::kMaxPoint);
    for (int i = 0; i < 6; ++i) f.TFEXT[i] = get_f64(rec, hdr::kExtents + 8 * i);
    for (int i = 0; i < 5; ++i) f.TFRES[i] = get_i32(rec, hdr::kReserved + 4 * i);
    f.TFBUSY = get_i32(rec, hdr::kBusy);
    f.TFSTAL = get_i32(rec, hdr::kStale);
    for (int i = 0; i < 16; ++i) f.TFLAST[i] = get_i32(rec, hdr::kLast + 4 * i);
    f.TFORGX = get_f64(rec, hdr::kOriginX);
    f.TFORGY = get_f64(rec, hdr::kOriginY);
    title_ = get_text(rec, hdr::kTitles + (hdr::kTitleCopies - 1) * kTitleLength, kTitleLength);
    if (files_.read(f.TFCHAN, 2, rec) != 0) return -5;
    for (int i = 0; i < 256; ++i) {
      f.TFPCNT[i] = get_i16(rec, hdr::kPointCounts + 2 * i);
      f.TFLCNT[i] = get_i16(rec, hdr::kLinkCounts + 2 * i);
    }
    if (files_.read(f.TFCHAN, 3, rec) != 0) return -5;
    for (int i = 0; i < 256; ++i) f.TFTCNT[i] = get_i16(rec, hdr::kTriangleCounts + 2 * i);
    f.loaded = true;
    return 0;
  }
  std::fill(rec, rec + kRecordLength, 0);
  put_text(rec, hdr::kTag, 8, kTag);
  put_f64(rec, hdr::kVersion, f.TFVERS);
  put_i32(rec, hdr::kRecords, f.TFNREC);
  put_i32(rec, hdr::kPoints, f.TFNPT);
  put_i32(rec, hdr::kMaxPoint, f.TFMXPT);
  for (int i = 0; i < 6; ++i) put_f64(rec, hdr::kExtents + 8 * i, f.TFEXT[i]);
  for (int i = 0; i < 5; ++i) put_i32(rec, hdr::kReserved + 4 * i, f.TFRES[i]);
  put_i32(rec, hdr::kBusy, f.TFBUSY);
  put_i32(rec, hdr::kStale, f.TFSTAL);
  for (int i = 0; i < 16; ++i) put_i32(rec, hdr::kLast + 4 * i, f.TFLAST[i]);
  put_f64(rec, hdr::kOriginX, f.TFORGX);
  put_f64(rec, hdr::kOriginY, f.TFORGY);
  for (int c = 0; c < hdr::kTitleCopies; ++c) {
    put_text(rec, hdr::kTitles + c * kTitleLength, kTitleLength, title_);
  }
  if (files_.write(f.TFCHAN, 1, rec) != 0) return -6;
  std::fill(rec, rec + kRecordLength, 0);
  for (int i = 0; i < 256; ++i) {
    put_i16(rec, hdr::kPointCounts + 2 * i, f.TFPCNT[i]);
    put_i16(rec, hdr::kLinkCounts + 2 * i, f.TFLCNT[i]);
  }
  if (files_.write(f.TFCHAN, 2, rec) != 0) return -6;
  std::fill(rec, rec + kRecordLength, 0);
  for (int i = 0; i < 256; ++i) put_i16(rec, hdr::kTriangleCounts + 2 * i, f.TFTCNT[i]);
  if (files_.write(f.TFCHAN, 3, rec) != 0) return -6;
  f.loaded = true;
  return 0;
}

int TriangleStore::flush(FlushMode mode, int NTF) {
  for (int b = 1; b <= kBuffers; ++b) {
    Buffer& B = pool_[b - 1];
    if (B.BUFDRT != 0) {
      if (int r = write_header_busy(B.BUFTF); r != 0) return r;
      if (int r = TMIO(B.BUFTF, 2, B.BUFBLK, B.b); r != 0) return r;
      B.BUFDRT = 0;
    }
    if (mode == FlushMode::kAll || (mode == FlushMode::kClose && B.BUFTF == NTF)) {
      forget(b);
      B.BUFBLK = 0;
      B.BUFAGE = 0;
      B.BUFTF = 0;
    }
  }
  if (mode == FlushMode::kAll || (mode == FlushMode::kClose && cache_.CURTF == NTF)) {
    empty_cache();
  }
  for (int n = 1; n <= kFiles; ++n) {
    FileState& f = file(n);
    // A header that was never loaded is not this file's: it is never written over it.
    if (f.TFCHAN != 0 && f.TFBUSY == 1 && f.loaded) {
      f.TFBUSY = 0;
      if (int r = TMREC1(n, 2); r != 0) return r;
    }
  }
  return 0;
}

int TriangleStore::TMCLER() {
  const int r = flush(FlushMode::kAll, 0);
  drop_records(0);
  // Every pool drops a block here: each is read back from the file.
  drop_fresh(0);
  return r;
}

int TriangleStore::TMCLOS(int NTF, int keep) {
  if (NTF < 1 || NTF > kFiles) return -1;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return -2;
  bool reopen = keep == 1;
  const int flushed = flush(reopen ? FlushMode::kReopen : FlushMode::kClose, NTF);
  // Once its channel has been closed the store keeps nothing of the file beyond the pool.
  drop_records(NTF);
  drop_walk_grids(NTF);
  if (!reopen) drop_fresh(NTF);
  if (flushed != 0) return flushed;
  int ch = f.TFCHAN;
  std::string name;
  if (files_.inquire_channel(ch, name) != 0 || name.empty()) {
    if (!reopen) f.TFCHAN = 0;
    return -7;
  }
  if (files_.close(ch) != 0) {
    if (!files_.is_open(ch)) f.TFCHAN = 0;
    return -7;
  }
  if (reopen) {
    // The full resolved name, whatever its length.
    if (files_.open(ch, name, environment::OpenStatus::kOld, kRecordLength) != 0) {
      f.TFCHAN = 0;
      return -7;
    }
    return 0;
  }
  f.TFRES[1] = 0;
  f.TFCHAN = 0;
  return 0;
}

int TriangleStore::TMGETP(int NTF, int N, int& MODEL, double& X, double& Y, double& Z, int& ICODE,
                          std::int32_t& IATTR) {
  if (int r = check_file(NTF); r != 0) return r;
  if (N < 1 || N > file(NTF).TFMXPT) return 1;
  int s = 0, b = 0;
  if (int r = seek_point(NTF, N, s, b); r != 0) return r;
  if (point_free(b, N)) return 1;
  MODEL = PTMODL(s) + 1;
  X = PTX(s);
  Y = PTY(s);
  Z = PTZ(s);
  ICODE = PTCODE(s);
  IATTR = PTATTR(s);
  return 0;
}

int TriangleStore::TMSTAT(int NTF, int& NPT, int& MXPT, std::array<double, 2>& XR,
                          std::array<double, 2>& YR, std::array<double, 2>& ZR) {
  if (int r = check_file(NTF); r != 0) return r;
  FileState& f = file(NTF);
  if (f.TFSTAL != 0) {
    if (int r = TMMXMN(NTF); r != 0) return r;
    if (int r = TMCLOS(NTF, 1); r != 0) return r;
  }
  // The counts drive the callers' loops over the points.
  if (!plausible_counts(f)) return -8;
  NPT = f.TFNPT;
  MXPT = f.TFMXPT;
  if (f.TFNPT > 0) {
    for (double& e : f.TFEXT) e = to_millimetres(e);
    XR = {f.TFEXT[0], f.TFEXT[3]};
    YR = {f.TFEXT[1], f.TFEXT[4]};
    ZR = {f.TFEXT[2], f.TFEXT[5]};
  } else {
    XR = {9999999.999, -999999.999};
    YR = {9999999.999, -999999.999};
    ZR = {99999.999, -9999.999};
  }
  return 0;
}

int TriangleStore::TMMXMN(int NTF) {
  if (int r = check_file(NTF); r != 0) return r;
  if (int r = TMCLER(); r != 0) return r;
  FileState& f = file(NTF);
  bool first = true;
  Block b;
  int last = std::min(f.TFNREC, kLastRecord);
  for (int rec = kFirstDataRecord; rec <= last; ++rec) {
    if (int r = TMIO(NTF, 1, rec, b); r != 0) return r;
    for (int p = 0; p < kPointsPerBlock; ++p) {
      if (bit(b.BLKFP, p)) continue;
      double v[3] = {b.PTX[p], b.PTY[p], b.PTZ[p]};
      for (int a = 0; a < 3; ++a) {
        if (first) {
          f.TFEXT[a] = v[a];
          f.TFEXT[a + 3] = v[a];
        } else if (f.TFEXT[a] > v[a]) {
          f.TFEXT[a] = v[a];
        } else if (f.TFEXT[a + 3] < v[a]) {
          f.TFEXT[a + 3] = v[a];
        }
      }
      first = false;
    }
  }
  f.TFSTAL = 0;
  return TMREC1(NTF, 2);
}

}  // namespace triangulation
