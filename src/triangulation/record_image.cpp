#include "triangulation/record_image.h"

#include <algorithm>
#include <new>

#include "environment/env.h"

namespace triangulation {

void RecordImage::clear() {
  std::fill_n(states_.begin(), std::max(last_touched_ - kFirstFrameRecord + 1, 0), State{});
  pending_ = 0;
}

void RecordImage::make(int chunk) {
  Chunk* memory = nullptr;
  if (chunk < kSmallChunks) {
    small_[static_cast<std::size_t>(chunk)].reset(
        std::aligned_alloc(alignof(Chunk), sizeof(Chunk)));
    memory = static_cast<Chunk*>(small_[static_cast<std::size_t>(chunk)].get());
  } else {
    if (!region_) {
      // Whole large pages: the size rounded up to them, at one's start.
      constexpr std::size_t kLargePage = std::size_t{2} << 20;
      constexpr std::size_t kSize =
          (sizeof(Chunk) * (kChunks - kSmallChunks) + kLargePage - 1) / kLargePage * kLargePage;
      region_.reset(std::aligned_alloc(kLargePage, kSize));
      if (!region_) throw std::bad_alloc();
      if (env_ != nullptr) env_->advise_large_pages(region_.get(), kSize);
    }
    memory = static_cast<Chunk*>(region_.get()) + (chunk - kSmallChunks);
  }
  if (memory == nullptr) throw std::bad_alloc();
  // The blocks come into being with the memory, uncleared: a block is written whole before it
  // is first resident, and the records' states are kept apart.
  chunks_[static_cast<std::size_t>(chunk)] = memory;
  touched(std::min(kLastRecord, kFirstFrameRecord + (chunk + 1) * kChunk - 1));
}

void RecordImage::extend(int first, int last) {
  for (int r = first; r <= last; ++r) {
    set_disk(r, Disk::kBlank);
    State& e = state(r);
    e.resident = false;
    e.fresh = false;
    e.stale = false;
    e.raw = false;
  }
}

int RecordImage::next_pending(int from) const {
  if (pending_ == 0) return 0;
  for (int r = std::max(from, kFirstFrameRecord); r <= last_touched_; ++r) {
    if (is_pending(state(r).disk)) return r;
  }
  return 0;
}

void RecordImage::blank_block(Block& b, double orgx, double orgy) {
  make_empty_block(b);
  for (PointSlot& p : b.pt) {
    p.PTX = decode_xy(0, orgx);
    p.PTY = decode_xy(0, orgy);
  }
}

void RecordImage::release_slow(State& e, Block& b, bool clean, double orgx, double orgy) {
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
    decode_coordinates(b, orgx, orgy);
    return;
  }
  if (e.raw) {
    e.raw = false;
    decode_coordinates(b, orgx, orgy);
  }
  // Unchanged, a new record is the empty record the file was extended with, as a read decodes it.
  if (fresh && clean) {
    for (PointSlot& p : b.pt) {
      p.PTX = decode_xy(0, orgx);
      p.PTY = decode_xy(0, orgy);
    }
  }
}

// Rounds to thousandths from the origin: 12.3456 with origin 10 becomes 2346 before decoding.
void RecordImage::decode_coordinates(Block& b, double orgx, double orgy) {
  for (PointSlot& p : b.pt) {
    p.PTX = decode_xy(round_to_i32((p.PTX - orgx) * 1000.0), orgx);
    p.PTY = decode_xy(round_to_i32((p.PTY - orgy) * 1000.0), orgy);
  }
}

}  // namespace triangulation
