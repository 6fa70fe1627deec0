#pragma once
// The block records of one bound triangle file, resident in memory as decoded blocks. The pool's
// buffers are views of these blocks: a record is decoded when it is first wanted and encoded when
// it goes to the file, once each, instead of being copied in and out of a buffer on every miss.
//
// Each record knows what the file is to hold for it:
//  - unread: what the file holds; nothing resident yet (read and decoded when first wanted);
//  - same:   resident, and the file's bytes decode to it;
//  - blank:  the empty record a read past the end writes (the write is still to be made);
//  - dirty:  resident, and its encoding is still to be written.
// A buffer that lets a modified record go marks it dirty here instead of writing it; the file
// receives every pending record, in record order, when the store flushes or closes it.
//
// A block no buffer holds is what the pool would read back from the file at that moment, so
// that a record that went and came back is what the pool had read before. Three things make a
// read differ from the block a buffer let go of, and release() deals with them:
//  - a point as the store computed it (the whole part plus the millimetres) may differ in the
//    last bit from the same millimetres read back (the stored offset plus the origin): a block
//    that holds such points takes them as a read decodes them;
//  - a record read past the end comes into the pool as the empty block, free point slots at 0,
//    while the zeros the file was extended with decode to the origin: a buffer that lets such a
//    record go unchanged leaves the origin in them;
//  - a block decoded before the origin changed (the first point of a file sets it) reads back
//    from the file with the new one: it is marked stale and read again once let go.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "triangulation/layout.h"

namespace environment {
class Env;
}

namespace triangulation {

class RecordImage {
 public:
  enum class Disk : std::uint8_t { kUnread, kSame, kBlank, kDirty };
  // What the image knows of a record. The states of all records sit together, apart from the
  // blocks: every pool miss looks at the states of two records, and a state beside its block
  // would be a cache line of its own to fetch, most often from memory.
  struct State {
    Disk disk = Disk::kUnread;
    bool resident = false;
    bool fresh = false;  // came into a buffer as a new record and is unchanged since
    bool stale = false;  // decoded with an origin the file no longer has
    bool raw = false;    // holds coordinates the store computed, not as a read decodes them
  };

  // The blocks' memory is taken a chunk at a time as records are first wanted and kept until
  // the image goes. The first kSmallChunks chunks (a small survey's whole file) are allocations
  // of their own, as large as they need to be; the chunks after them share one region that env
  // is asked to back with large pages (a large file's records are a few MiB, written for the
  // first time as the file is built, where large pages save most of the faults; for a file of
  // a few dozen records the one large page would cost more to clear than the file to convert).
  // A chunk's blocks are not cleared when it is made: a block is written whole (read, made
  // empty) before it is first resident.
  void set_env(environment::Env& env) { env_ = &env; }
  // Forgets every record: the file holds them all as they are (a file just bound).
  void clear();
  // The record's state and its block (4 to kLastRecord); the block's memory is made when first
  // asked for, and never moves.
  State& state(int record) { return states_[static_cast<std::size_t>(record - kFirstFrameRecord)]; }
  const State& state(int record) const {
    return states_[static_cast<std::size_t>(record - kFirstFrameRecord)];
  }
  Block& block(int record) {
    const int i = record - kFirstFrameRecord;
    auto& chunk = chunks_[static_cast<std::size_t>(i / kChunk)];
    if (!chunk) make(i / kChunk);
    return (*chunk)[static_cast<std::size_t>(i % kChunk)];
  }
  // Records first to last become blank: a read past the end extended the file.
  void extend(int first, int last);
  // Whether records wait to be written, and the first from `from` on that does (0: none).
  bool pending() const { return pending_ > 0; }
  int next_pending(int from) const;
  bool is_pending_record(int record) const { return is_pending(state(record).disk); }
  void set_disk(int record, Disk d) {
    State& e = state(record);
    pending_ += static_cast<int>(is_pending(d)) - static_cast<int>(is_pending(e.disk));
    e.disk = d;
    touched(record);
  }
  // A buffer no longer holds the record; clean says it is unchanged since it came in. What is
  // resident afterwards is what a read of the file gives (free slots of a new record at the
  // origin), or nothing for a stale block (read again when wanted).
  void release(int record, bool clean, double orgx, double orgy) {
    State& e = state(record);
    if (e.fresh || e.stale || e.raw) release_slow(e, block(record), clean, orgx, orgy);
  }
  // Drops the resident blocks no buffer holds and that the file holds as they are (read again
  // when wanted); held(record) tells the records a buffer holds.
  template <class Held>
  void drop_unheld(Held held) {
    for (int r = kFirstFrameRecord; r <= last_touched_; ++r) {
      State& e = state(r);
      if (e.resident && e.disk == Disk::kSame && !held(r)) e.resident = false;
    }
  }
  // The origin is about to change (nothing pending by then): the resident blocks no buffer
  // holds are dropped, those a buffer holds marked stale.
  template <class Held>
  void origin_changes(Held held) {
    for (int r = kFirstFrameRecord; r <= last_touched_; ++r) {
      State& e = state(r);
      if (!e.resident) continue;
      if (held(r)) {
        e.stale = true;
      } else {
        e.resident = false;
      }
    }
  }

  // The decoded block of an empty record as the file holds it: free point slots at the origin.
  static void blank_block(Block& b, double orgx, double orgy);
  // The block's x and y as a read decodes their stored millimetres with the origin.
  static void decode_coordinates(Block& b, double orgx, double orgy);

 private:
  static constexpr int kChunk = 64;
  static constexpr int kRecords = kLastRecord - kFirstFrameRecord + 1;
  static constexpr int kChunks = (kRecords - 1) / kChunk + 1;
  static constexpr int kSmallChunks = 4;  // 256 records: files of up to about 4000 points
  using Chunk = std::array<Block, kChunk>;
  // Chunks are made as they are first needed and never destroyed one by one; their blocks
  // live in memory taken for them (an implicit-lifetime aggregate), uncleared.
  static_assert(std::is_trivially_destructible_v<Chunk>);
  static_assert(std::is_trivially_copyable_v<Block>);
  struct FreeRegion {
    void operator()(void* p) const { std::free(p); }
  };
  void make(int chunk);
  // A state past those looked at so far may differ from an unread record's from now on.
  void touched(int record) { last_touched_ = std::max(last_touched_, record); }
  void release_slow(State& e, Block& b, bool clean, double orgx, double orgy);
  static bool is_pending(Disk d) { return d == Disk::kBlank || d == Disk::kDirty; }

  environment::Env* env_ = nullptr;
  std::array<std::unique_ptr<void, FreeRegion>, kSmallChunks> small_;
  std::unique_ptr<void, FreeRegion> region_;  // chunks kSmallChunks on
  std::array<Chunk*, kChunks> chunks_{};
  std::array<State, kRecords> states_{};
  // The highest record whose state may differ from an unread record's (every record whose
  // block was made, or whose disk state was set).
  int last_touched_ = 0;
  int pending_ = 0;  // records blank or dirty
};

}  // namespace triangulation
