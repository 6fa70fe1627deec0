// Triangle files, the buffer pool and the per-file header values.

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "common/codec.h"
#include "common/constants.h"
#include "common/record_io.h"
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

// The empty record a read past the end of a file writes: what encode_block makes of the empty
// block with the origin at 0 (every coordinate stored as 0).
struct Blank {
  std::uint8_t rec[kRecordLength];
  Blank() {
    Block b;
    make_empty_block(b);
    encode_block(b, 0.0, 0.0, rec);
  }
};

bool plausible_counts(const FileState& f) {
  return !counts_below_minimum(f) && f.TFNPT <= kMaxPoint && f.TFMXPT <= kMaxPoint;
}

}  // namespace

TriangleStore::TriangleStore(environment::FileLayer& files, environment::ErrorLog& log,
                             environment::System& system)
    : files_(files), log_(log), system_(system) {
  for (RecordImage& im : images_) im.set_env(files_.env());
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
  for (FileState& f : files_state_) {
    f.TFCHAN = 0;
    f.TFNPT = 0;
    f.TFMXPT = 0;
    f.TFSTAL = 0;
    f.loaded = false;
  }
  for (Buffer& b : pool_) b = Buffer{};
  order_.reset();
  for (auto& w : where_) w.fill(0);
  empty_cache();
  loccod_ = 0;
  stack_known_ = 0;
  for (RecordImage& im : images_) im.clear();
  read_ahead_.fill({});
  for (std::string& n : bound_name_) n.clear();
  near_.forget_records(0);
  near_.forget_points(0);
}

void TriangleStore::TMINIT(int channel) {
  bind(1, channel);
}

void TriangleStore::bind(int NTF, int channel) {
  if (NTF < 1 || NTF > kFiles) return;
  FileState& f = file(NTF);
  // Records the buffers let go of belong to the file bound before: written to it while it is
  // still open on its channel (a caller that closes it behind the store's back has given them
  // up, as it has those still in the buffers).
  if (images_[NTF - 1].pending()) {
    std::string name;
    if (f.TFCHAN != 0 && files_.inquire_channel(f.TFCHAN, name) == 0 && !name.empty() &&
        name == bound_name_[NTF - 1]) {
      (void)write_pending(NTF, false, false);  // a failure is logged; bind has no result
    }
  }
  // Buffers and cache of this index belong to the file bound before, which may have been
  // closed behind the store's back: they are dropped, never written.
  where_[NTF].fill(0);
  for (int b = 1; b <= kBuffers; ++b) {
    if (pool_[b].BUFTF == NTF) empty_buffer(b);
  }
  if (cache_.CURTF == NTF) empty_cache();
  // So are its records and what the walks knew of its points.
  images_[NTF - 1].clear();
  read_ahead_[NTF - 1] = {};
  near_.forget_points(NTF);
  near_.forget_records(NTF);
  f.TFCHAN = channel;
  f.loaded = false;
  bound_name_[NTF - 1].clear();
  if (channel != 0) (void)files_.inquire_channel(channel, bound_name_[NTF - 1]);
}

void TriangleStore::empty_cache() {
  cache_.CURTF = 0;
  cache_.CURTRI = kNone;
  cache_.CURBUF = 0;
  cache_.CURSLT = 0;
  cache_.tri = nullptr;
  cache_.vx.fill(nullptr);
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
  if (r == 1) return kDamagedHeader;  // not a triangle file of the current layout
  if (r != 0) return r;
  if (!plausible_counts(f)) {
    f.loaded = false;
    return kDamagedHeader;
  }
  return 0;
}

int TriangleStore::TMIO(int NTF, int IND, int NR, Block& block) {
  if (NTF < 1 || NTF > kFiles) return kBadIndex;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return kNotOpen;
  std::uint8_t rec[kRecordLength];
  if (IND == 1) {
    const int ios = files_.read(f.TFCHAN, NR, rec);
    if (ios != 0) {
      log_.values("TMIO : IND, NR, IOS = ", {IND, NR, ios});
      return kReadFailed;
    }
    decode_block(rec, f.TFORGX, f.TFORGY, block);
    return 0;
  }
  encode_block(block, f.TFORGX, f.TFORGY, rec);
  const int ios = files_.write(f.TFCHAN, NR, rec);
  if (ios != 0) {
    log_.values("TMIO : IND, NR, IOS = ", {IND, NR, ios});
    return kWriteFailed;
  }
  return 0;
}

int TriangleStore::load_record(int NTF, int record, Block*& block) {
  FileState& f = file(NTF);
  RecordImage& im = images_[NTF - 1];
  if (record > f.TFNREC) {
    if (record > kLastRecord) return kNoRoom;
    // The empty records up to it, written with the file (the header records never are).
    im.extend(std::max(f.TFNREC + 1, kFirstFrameRecord), record);
    f.TFNREC = record;
    RecordImage::State& e = im.state(record);
    Block& b = im.block(record);
    make_empty_block(b);
    e.resident = true;
    e.fresh = true;
    block = &b;
    return 0;
  }
  RecordImage::State& e = im.state(record);
  if (!e.resident) {
    if (e.disk == RecordImage::Disk::kBlank) {
      RecordImage::blank_block(im.block(record), f.TFORGX, f.TFORGY);
      e.resident = true;
    } else if (int r = read_records(NTF, record); r != 0) {
      return r;
    }
  }
  block = &im.block(record);
  return 0;
}

int TriangleStore::read_records(int NTF, int record) {
  FileState& f = file(NTF);
  RecordImage& im = images_[NTF - 1];
  // A miss just after the records the last read brought in reads twice as many as that read
  // did (up to kRunRecords), as long as the file holds them as they are and none is resident;
  // any other miss reads its own record.
  ReadAhead& ahead = read_ahead_[NTF - 1];
  const int want = record == ahead.next ? std::min(2 * ahead.count, kRunRecords) : 1;
  int count = 1;
  while (count < want && record + count <= std::min(f.TFNREC, kLastRecord)) {
    const RecordImage::State& n = im.state(record + count);
    if (n.resident || !(n.disk == RecordImage::Disk::kUnread || n.disk == RecordImage::Disk::kSame))
      break;
    ++count;
  }
  if (count == 1) {
    if (int r = TMIO(NTF, 1, record, im.block(record)); r != 0) return r;
    im.set_disk(record, RecordImage::Disk::kSame);
    im.state(record).resident = true;
    ahead = {record + 1, 1};
    return 0;
  }
  if (f.TFCHAN == 0) return kNotOpen;
  std::uint8_t* run = run_buffer(count);
  int got = 0;
  int ios = files_.read_run(f.TFCHAN, record, count, run, got);
  // The record wanted is the one a failure is reported for, as its own read would have.
  if (ios == 0 && got < 1) ios = environment::kRecordNotPresent;
  if (ios != 0) {
    log_.values("TMIO : IND, NR, IOS = ", {1, record, ios});
    return kReadFailed;
  }
  for (int i = 0; i < got; ++i) {
    decode_block(run + static_cast<std::size_t>(i) * kRecordLength, f.TFORGX, f.TFORGY,
                 im.block(record + i));
    im.set_disk(record + i, RecordImage::Disk::kSame);
    im.state(record + i).resident = true;
  }
  ahead = {record + got, got};
  return 0;
}

const Block* TriangleStore::peek(int NTF, int record) {
  if (record < kFirstFrameRecord || record > kLastRecord || record > file(NTF).TFNREC) {
    return nullptr;
  }
  if (RecordImage& im = images_[NTF - 1]; im.state(record).resident) return &im.block(record);
  Block* b = nullptr;
  return load_record(NTF, record, b) == 0 ? b : nullptr;
}

void TriangleStore::let_go(Buffer& B, bool changed) {
  const FileState& f = file(B.BUFTF);
  images_[B.BUFTF - 1].release(B.BUFBLK, !changed, f.TFORGX, f.TFORGY);
  where_[B.BUFTF][B.BUFBLK] = 0;
}

void TriangleStore::mark_changed(Buffer& B) {
  RecordImage& im = images_[B.BUFTF - 1];
  im.set_disk(B.BUFBLK, RecordImage::Disk::kDirty);
  im.state(B.BUFBLK).fresh = false;
  B.BUFDRT = 0;
}

int TriangleStore::write_pending(int NTF, bool with_buffers, bool changed_only) {
  FileState& f = file(NTF);
  RecordImage& im = images_[NTF - 1];
  if (with_buffers) {
    for (Buffer& B : pool_) {
      if (B.BUFTF == NTF && B.BUFDRT != 0) mark_changed(B);
    }
  }
  if (!im.pending()) return 0;
  static const Blank blank;
  auto wanted = [&](const RecordImage::State& e) {
    return e.disk == RecordImage::Disk::kDirty ||
           (!changed_only && e.disk == RecordImage::Disk::kBlank);
  };
  // Consecutive records go to the file in one write each run; a run of kRunRecords at most,
  // and no more than the file's records.
  std::uint8_t* run = run_buffer(std::max(1, f.TFNREC - kFirstFrameRecord + 1));
  const int room = run_capacity();
  int r = im.next_pending(kFirstFrameRecord);
  while (r != 0) {
    if (!wanted(im.state(r))) {
      r = im.next_pending(r + 1);
      continue;
    }
    const int first = r;
    int count = 0;
    bool changed = false;
    for (; count < room && r <= kLastRecord && im.is_pending_record(r) && wanted(im.state(r));
         ++r, ++count) {
      std::uint8_t* rec = run + static_cast<std::size_t>(count) * kRecordLength;
      if (im.state(r).disk == RecordImage::Disk::kDirty) {
        changed = true;
        encode_block(im.block(r), f.TFORGX, f.TFORGY, rec);
      } else {
        std::copy(blank.rec, blank.rec + kRecordLength, rec);
      }
    }
    // The header says busy on disk before the first block it does not account for.
    if (changed) {
      if (int x = write_header_busy(NTF); x != 0) return x;
    }
    const int ios = files_.write_run(f.TFCHAN, first, count, run);
    if (ios != 0) {
      log_.values("TMIO : IND, NR, IOS = ", {2, first, ios});
      return kWriteFailed;
    }
    for (int w = first; w < first + count; ++w) im.set_disk(w, RecordImage::Disk::kSame);
    r = im.next_pending(r);
  }
  return 0;
}

std::uint8_t* TriangleStore::run_buffer(int records) {
  const std::size_t want =
      static_cast<std::size_t>(std::clamp(records, 1, kRunRecords)) * kRecordLength;
  if (run_size_ < want) {
    run_.reset(new std::uint8_t[want]);
    run_size_ = want;
  }
  return run_.get();
}

int TriangleStore::write_header_busy(int owner) {
  FileState& f = file(owner);
  if (f.TFBUSY != 0) return 0;
  // The header says busy on disk before the first block it does not account for is written.
  f.TFBUSY = 1;
  return TMREC1(owner, 2);
}

int TriangleStore::origin_changes(int NTF) {
  // What was let go changed is written with the origin it was kept under; what is resident
  // reads back with the new one.
  if (int r = write_pending(NTF, false, true); r != 0) return r;
  images_[NTF - 1].origin_changes([&](int r) { return held(NTF, r); });
  return 0;
}

int TriangleStore::TMSEEK(int NTF, int kind, int item, int& slot, int& buf) {
  if (NTF < 1 || NTF > kFiles) return kBadIndex;
  if (file(NTF).TFCHAN == 0) return kNotOpen;
  if (kind != 1 && kind != 2) return kBadArgument;
  int per = kPointsPerBlock * kind;
  int record = record_of(item, per);
  // Item numbers outside the frames and data blocks name no block (and must never reach the
  // header records).
  if (record < kFirstFrameRecord || record > kLastRecord) return kBadArgument;
  if (int r = ensure_header(NTF); r != 0) return r;

  near_.used(NTF, record);
  int chosen = where_[NTF][record];
  if (chosen == 0) {
    // The least recently used buffer (ties to the lowest number), never one the current
    // triangle pins: a pinned choice is made recent and the choice made again.
    for (;;) {
      chosen = order_.oldest();
      if (!pinned(chosen)) break;
      order_.pass_over(chosen);
    }
    Buffer& B = pool_[chosen];
    // A modified block is marked for the file (the header saying busy first), where it was
    // written before; it reaches the file when the file is flushed or closed.
    const bool changed = B.BUFDRT != 0;
    if (changed) {
      if (int r = write_header_busy(B.BUFTF); r != 0) return r;
      mark_changed(B);
    }
    const bool extends = record > file(NTF).TFNREC;
    Block* block = nullptr;
    // A failed read leaves the buffer holding its block.
    if (int r = load_record(NTF, record, block); r != 0) return r;
    if (B.BUFBLK != 0) {
      near_.left(B.BUFTF, B.BUFBLK);
      let_go(B, changed);
    }
    B.BUFTF = NTF;
    B.BUFBLK = record;
    B.b = block;
    where_[NTF][record] = static_cast<std::uint8_t>(chosen);
    if (extends) near_.entered(NTF, record);
  }
  order_.use(chosen);
  buf = chosen;
  slot = (chosen - 1) * per + position_of(item, per);
  return 0;
}

namespace {

// The header records of a triangle file, each field once, for the reader and the writer alike:
// record 1 holds the counts, extents, model starts, origin and the title (in kTitleCopies
// copies: the writer fills each, the reader keeps the last); record 2 the point and link counts
// per code; record 3 the triangle counts per code.
template <class Io, class File, class Title>
void header_record1(const Io& io, File& f, Title& title) {
  io.f64(hdr::kVersion, f.TFVERS);
  io.i32(hdr::kRecords, f.TFNREC);
  io.i32(hdr::kPoints, f.TFNPT);
  io.i32(hdr::kMaxPoint, f.TFMXPT);
  for (std::size_t i = 0; i < f.TFEXT.size(); ++i) io.f64(hdr::kExtents + 8 * i, f.TFEXT[i]);
  for (std::size_t i = 0; i < f.TFRES.size(); ++i) io.i32(hdr::kReserved + 4 * i, f.TFRES[i]);
  io.i32(hdr::kBusy, f.TFBUSY);
  io.i32(hdr::kStale, f.TFSTAL);
  for (std::size_t i = 0; i < f.TFLAST.size(); ++i) io.i32(hdr::kLast + 4 * i, f.TFLAST[i]);
  io.f64(hdr::kOriginX, f.TFORGX);
  io.f64(hdr::kOriginY, f.TFORGY);
  for (std::size_t c = 0; c < static_cast<std::size_t>(hdr::kTitleCopies); ++c) {
    io.text(hdr::kTitles + c * kTitleLength, kTitleLength, title);
  }
}

template <class Io, class File>
void header_record2(const Io& io, File& f) {
  for (std::size_t i = 0; i < f.TFPCNT.size(); ++i) {
    io.i16(hdr::kPointCounts + 2 * i, f.TFPCNT[i]);
    io.i16(hdr::kLinkCounts + 2 * i, f.TFLCNT[i]);
  }
}

template <class Io, class File>
void header_record3(const Io& io, File& f) {
  for (std::size_t i = 0; i < f.TFTCNT.size(); ++i)
    io.i16(hdr::kTriangleCounts + 2 * i, f.TFTCNT[i]);
}

}  // namespace

int TriangleStore::TMREC1(int NTF, int IND) {
  if (NTF < 1 || NTF > kFiles) return kBadIndex;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return kNotOpen;
  std::uint8_t rec[kRecordLength];
  if (IND == 1) {
    if (files_.read(f.TFCHAN, 1, rec) != 0) return kReadFailed;
    if (get_text(rec, hdr::kTag, 8) != kTag) return 1;
    header_record1(common::BlockReader(rec), f, title_);
    if (files_.read(f.TFCHAN, 2, rec) != 0) return kReadFailed;
    header_record2(common::BlockReader(rec), f);
    if (files_.read(f.TFCHAN, 3, rec) != 0) return kReadFailed;
    header_record3(common::BlockReader(rec), f);
    f.loaded = true;
    return 0;
  }
  const FileState& held = f;
  std::fill(rec, rec + kRecordLength, 0);
  put_text(rec, hdr::kTag, 8, kTag);
  header_record1(common::BlockWriter(rec), held, std::as_const(title_));
  if (files_.write(f.TFCHAN, 1, rec) != 0) return kWriteFailed;
  std::fill(rec, rec + kRecordLength, 0);
  header_record2(common::BlockWriter(rec), held);
  if (files_.write(f.TFCHAN, 2, rec) != 0) return kWriteFailed;
  std::fill(rec, rec + kRecordLength, 0);
  header_record3(common::BlockWriter(rec), held);
  if (files_.write(f.TFCHAN, 3, rec) != 0) return kWriteFailed;
  f.loaded = true;
  return 0;
}

int TriangleStore::flush(FlushMode mode, int NTF) {
  // Every file's records: those the buffers let go of and those they hold modified, in order.
  for (int n = 1; n <= kFiles; ++n) {
    if (int r = write_pending(n, true, false); r != 0) return r;
  }
  for (int b = 1; b <= kBuffers; ++b) {
    Buffer& B = pool_[b];
    if (B.BUFBLK != 0 &&
        (mode == FlushMode::kAll || (mode == FlushMode::kClose && B.BUFTF == NTF))) {
      let_go(B, false);
      empty_buffer(b);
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
  // What the file holds is read from it again: the store keeps nothing of it but what waits to
  // be written (nothing, unless a write failed).
  for (int n = 1; n <= kFiles; ++n)
    images_[n - 1].drop_unheld([&](int rec) { return held(n, rec); });
  // Every pool drops a block here: each is read back from the file.
  near_.forget_records(0);
  return r;
}

int TriangleStore::TMCLOS(int NTF, int keep) {
  if (NTF < 1 || NTF > kFiles) return kBadIndex;
  FileState& f = file(NTF);
  if (f.TFCHAN == 0) return kNotOpen;
  bool reopen = keep == 1;
  const int flushed = flush(reopen ? FlushMode::kReopen : FlushMode::kClose, NTF);
  // Once its channel has been closed the store keeps nothing of the file beyond the pool.
  images_[NTF - 1].drop_unheld([&](int rec) { return held(NTF, rec); });
  near_.forget_points(NTF);
  if (!reopen) near_.forget_records(NTF);
  if (flushed != 0) return flushed;
  int ch = f.TFCHAN;
  std::string name;
  if (files_.inquire_channel(ch, name) != 0 || name.empty()) {
    if (!reopen) f.TFCHAN = 0;
    return kCloseFailed;
  }
  if (files_.close(ch) != 0) {
    if (!files_.is_open(ch)) f.TFCHAN = 0;
    return kCloseFailed;
  }
  if (reopen) {
    // The full resolved name, whatever its length.
    if (files_.open(ch, name, environment::OpenStatus::kOld, kRecordLength) != 0) {
      f.TFCHAN = 0;
      return kCloseFailed;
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
  if (!plausible_counts(f)) return kDamagedHeader;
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
      double v[3] = {b.pt[p].PTX, b.pt[p].PTY, b.pt[p].PTZ};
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
