#include "triangulation/record_image.h"

namespace triangulation {

namespace {

bool is_pending(RecordImage::Disk d) {
  return d == RecordImage::Disk::kBlank || d == RecordImage::Disk::kDirty;
}

}  // namespace

void RecordImage::clear() {
  for (int r = kFirstFrameRecord; r <= last_made_; ++r) {
    Record* e = find(r);
    if (e == nullptr) continue;
    e->disk = Disk::kUnread;
    e->resident = false;
    e->fresh = false;
    e->stale = false;
    e->raw = false;
  }
  pending_ = 0;
}

RecordImage::Record* RecordImage::find(int record) const {
  const int i = record - kFirstFrameRecord;
  const auto& chunk = chunks_[static_cast<std::size_t>(i / kChunk)];
  return chunk ? &(*chunk)[static_cast<std::size_t>(i % kChunk)] : nullptr;
}

RecordImage::Record& RecordImage::at(int record) {
  const int i = record - kFirstFrameRecord;
  auto& chunk = chunks_[static_cast<std::size_t>(i / kChunk)];
  if (!chunk) chunk = std::make_unique<Chunk>();
  if (record > last_made_) last_made_ = record;
  return (*chunk)[static_cast<std::size_t>(i % kChunk)];
}

void RecordImage::set_disk(int record, Disk d) {
  Record& e = at(record);
  pending_ += static_cast<int>(is_pending(d)) - static_cast<int>(is_pending(e.disk));
  e.disk = d;
}

void RecordImage::extend(int first, int last) {
  for (int r = first; r <= last; ++r) {
    set_disk(r, Disk::kBlank);
    Record& e = at(r);
    e.resident = false;
    e.fresh = false;
    e.stale = false;
    e.raw = false;
  }
}

int RecordImage::next_pending(int from) const {
  if (pending_ == 0) return 0;
  for (int r = std::max(from, kFirstFrameRecord); r <= last_made_; ++r) {
    const Record* e = find(r);
    if (e != nullptr && is_pending(e->disk)) return r;
  }
  return 0;
}

void RecordImage::blank_block(Block& b, double orgx, double orgy) {
  make_empty_block(b);
  b.PTX.fill(decode_xy(0, orgx));
  b.PTY.fill(decode_xy(0, orgy));
}

void RecordImage::release(int record, bool clean, double orgx, double orgy) {
  Record& e = at(record);
  const bool fresh = e.fresh;
  e.fresh = false;
  if (e.stale) {
    e.stale = false;
    e.raw = false;
    // Unchanged since it was read: read again, with the present origin.
    if (clean && e.disk == Disk::kSame) {
      e.resident = false;
      return;
    }
    decode_coordinates(e.block, orgx, orgy);
    return;
  }
  if (e.raw) {
    e.raw = false;
    decode_coordinates(e.block, orgx, orgy);
  }
  // Unchanged, a new record is the empty record the file was extended with, as a read decodes it.
  if (fresh && clean) {
    e.block.PTX.fill(decode_xy(0, orgx));
    e.block.PTY.fill(decode_xy(0, orgy));
  }
}

void RecordImage::decode_coordinates(Block& b, double orgx, double orgy) {
  for (int p = 0; p < kPointsPerBlock; ++p) {
    b.PTX[p] = decode_xy(round_to_i32((b.PTX[p] - orgx) * 1000.0), orgx);
    b.PTY[p] = decode_xy(round_to_i32((b.PTY[p] - orgy) * 1000.0), orgy);
  }
}

}  // namespace triangulation
