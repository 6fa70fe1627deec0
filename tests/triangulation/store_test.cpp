// Triangle file layout, header records, the buffer pool and the file-level operations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/codec.h"
#include "triangulation/fixture.h"
#include "triangulation/layout.h"

namespace {

using triangulation::Block;
using triangulation::TriangleStore;

// Blocks start at record 4 and item 1 opens record 8, so the record is 8 plus (item - 1) / per
// rounded down, and the position is the remainder plus 1. Point 32500 gives 32499 = 2031 * 16 + 3,
// hence record 2039, position 4. Rounding must go down, not towards zero, for items below 1:
// triangle -121 gives -122 = -4 * 32 + 6, hence record 4, position 7.
TEST(TriangleLayout, ItemToRecordAndMaskBit) {
  struct Case {
    int kind, item, record, position, bit;
  };
  // The columns follow the fields of Case: kind (1 point, 2 triangle), item, record, position,
  // bit. A bit of -1 marks a point below 1, whose mask bit is not compared.
  const Case cases[] = {
      {1, 1, 8, 1, 0},     {1, 16, 8, 16, 15},     {1, 17, 9, 1, 0},   {1, 0, 7, 16, -1},
      {1, -63, 4, 1, -1},  {1, 32500, 2039, 4, 3}, {2, 1, 8, 1, 0},    {2, 32, 8, 32, 31},
      {2, 33, 9, 1, 0},    {2, 0, 7, 32, 0},       {2, -31, 7, 1, 31}, {2, -32, 6, 32, 0},
      {2, -121, 4, 7, 25}, {2, 65000, 2039, 8, 7},
  };
  for (const Case& c : cases) {
    const int per = 16 * c.kind;
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " item " << c.item);
    EXPECT_EQ(triangulation::record_of(c.item, per), c.record);
    EXPECT_EQ(triangulation::position_of(c.item, per), c.position);
    EXPECT_EQ(support::tri_record_of(c.item, per), c.record);
    // From triangle 1 up the bit is the position less 1. For 0 and below it runs the other way, 32
    // less the position: triangle 0 at position 32 has bit 0, and triangle -121 at position 7 has
    // bit 25.
    if (c.kind == 2) {
      EXPECT_EQ(triangulation::triangle_bit(c.item), c.bit);
    } else if (c.item >= 1) {
      EXPECT_EQ(triangulation::point_bit(c.item), c.bit);
    }
  }
}

// Triangle numbers go past what 16 signed bits hold, so the values 0 to 32500 are stored as they
// are and the others as 32500 less the value. 40000 becomes -7500 and -199 becomes 32699. Large
// numbers land below zero and negative ones above 32500, so the two cannot be confused. The ends
// of the range are -267 (32767) and 65268 (-32768).
TEST(TriangleLayout, NeighbourEncoding) {
  struct Case {
    int value;
    std::int16_t stored;
  };
  const Case cases[] = {{40000, -7500}, {-199, 32699}, {32500, 32500},  {0, 0},
                        {-121, 32621},  {-267, 32767}, {65268, -32768}, {65000, -32500}};
  for (const Case& c : cases) {
    EXPECT_EQ(triangulation::encode_neighbour(c.value), c.stored) << c.value;
    EXPECT_EQ(triangulation::decode_neighbour(c.stored), c.value) << c.value;
  }
}

// The store's block codec against the test builder's independent one: the same field values
// give the same bytes, and decode back to the same values.
TEST(TriangleLayout, BlockBytesMatchTheIndependentCodec) {
  // Both blocks are filled in the same statements, so a difference in the bytes can come from the
  // two encoders but not from the input. Nearly every field varies with its index, which makes a
  // swapped or shifted slot show up.
  support::TriBlock tb;
  Block b;
  triangulation::make_empty_block(b);
  for (int i = 0; i < 16; ++i) {
    // The x values step by 37 mm, so with the origin at 1234 point 1 is stored as 1 and point 2 as
    // 38.
    tb.x[i] = b.pt[i].PTX = 1234.0 + 0.001 * (i * 37 + 1);
    tb.y[i] = b.pt[i].PTY = 5000.0 - 0.5 * i;
    tb.z[i] = b.pt[i].PTZ = -12.3456 + i;
    tb.model[i] = b.pt[i].PTMODL = static_cast<std::uint8_t>(i % 16);
    tb.code[i] = b.pt[i].PTCODE = static_cast<std::uint8_t>(200 + i);
    tb.attr[i] = b.pt[i].PTATTR = 64 + i;
  }
  for (int t = 0; t < 32; ++t) {
    for (int k = 0; k < 3; ++k) {
      tb.vx[t][k] = b.tr[t].TRVX[k] = static_cast<std::int16_t>(t * 3 + k - 60);
      // Even triangles get neighbours above 32500 and odd ones negative neighbours, so both of the
      // rewritten ranges of the neighbour encoding reach the file.
      tb.nb[t][k] = b.tr[t].TRNB[k] = (t % 2 == 0) ? 40000 - t : -199 + k;
      tb.link[t][k] = b.tr[t].TRELNK[k] = static_cast<std::uint8_t>(t + k);
    }
    tb.tcode[t] = b.tr[t].TRCODE = static_cast<std::uint8_t>(t);
    tb.mark[t] = b.tr[t].TRMARK = {1, static_cast<std::int16_t>(t)};
  }
  tb.free_points = b.BLKFP = 0x0000f00f;
  tb.free_triangles = b.BLKFT = 0x80000001;
  tb.exterior = b.BLKEX = 0x12345678;

  support::TempDir dir;
  support::TriFile f;
  f.header.orgx = 1234;
  f.header.orgy = 4000;
  f.blocks[8] = tb;
  ASSERT_TRUE(support::write_tri_file(dir.file("A.TRI"), f));
  std::string file = support::read_all(dir.file("A.TRI"));
  // Records count from 1, so record 8 occupies bytes 7 * 1024 to 8 * 1024. As the highest record
  // given, it also sets the length of the file.
  ASSERT_EQ(file.size(), 8u * 1024);

  std::uint8_t rec[1024];
  triangulation::encode_block(b, 1234, 4000, rec);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 1024), file.substr(7 * 1024));
  // Spot checks of the arithmetic: x 1234.001 from origin 1234 is 1 mm; point 2's x follows
  // point 1's z; triangle 1's neighbour 40000 is -7500; the masks at 736.
  EXPECT_EQ(common::get_i32(rec, 0), 1);
  // A point takes three 32-bit integers, so point 2 starts at byte 12. Its z, like the others, is
  // held in ten-thousandths: -12.3456 reads back as -123456 at byte 8.
  EXPECT_EQ(common::get_i32(rec, 12), 38);
  EXPECT_EQ(common::get_i32(rec, 8), -123456);
  // The vertices begin at byte 224 and take 32 * 3 * 2 = 192 bytes, which puts the first neighbour
  // at 416.
  EXPECT_EQ(common::get_i16(rec, 416), -7500);
  EXPECT_EQ(common::get_i16(rec, 224 + 6), -57);  // triangle 2, vertex 1
  EXPECT_EQ(common::get_u32(rec, 740), 0x80000001u);

  Block back;
  triangulation::decode_block(rec, 1234, 4000, back);
  for (int i = 0; i < 16; ++i) {
    // The decoded coordinate is the origin plus a scaled integer, which may differ from the
    // original double in its last bits, hence the tolerance. The integer fields are compared
    // exactly.
    EXPECT_NEAR(back.pt[i].PTX, b.pt[i].PTX, 1e-9);
    EXPECT_NEAR(back.pt[i].PTZ, b.pt[i].PTZ, 1e-9);
    EXPECT_EQ(back.pt[i].PTATTR, b.pt[i].PTATTR);
  }
  for (int t = 0; t < 32; ++t) {
    EXPECT_EQ(back.tr[t].TRNB, b.tr[t].TRNB) << t;
    EXPECT_EQ(back.tr[t].TRVX, b.tr[t].TRVX) << t;
    EXPECT_EQ(back.tr[t].TRMARK, b.tr[t].TRMARK) << t;
  }
  EXPECT_EQ(back.BLKEX, b.BLKEX);
}

TEST(TriangleLayout, ScaledCoordinates) {
  Block b;
  triangulation::make_empty_block(b);
  b.pt[0].PTX = 1234.5678;
  b.pt[0].PTY = -0.0005;  // a half rounds away from zero
  b.pt[0].PTZ = 50.00006;
  std::uint8_t rec[1024];
  triangulation::encode_block(b, 1234, 0, rec);
  EXPECT_EQ(common::get_i32(rec, 0), 568);
  EXPECT_EQ(common::get_i32(rec, 4), -1);
  EXPECT_EQ(common::get_i32(rec, 8), 500001);
  Block back;
  triangulation::decode_block(rec, 1234, 0, back);
  EXPECT_DOUBLE_EQ(back.pt[0].PTX, 1234.568);
  EXPECT_DOUBLE_EQ(back.pt[0].PTZ, 50.0001);
}

TEST(TriangleStoreSeek, FirstPointOfANewFileExtendsItToRecord8) {
  trifix::Store s;
  s.new_file();
  int slot = 0, buf = 0;
  // Seeking an item beyond the last record makes the records up to it. Records 1 to 3 are the
  // header, so point 1 in record 8 brings records 4 to 8 into being, the five blocks counted after
  // the flush.
  ASSERT_EQ(s.store.TMSEEK(1, 1, 1, slot, buf), 0);
  EXPECT_EQ(s.store.file(1).TFNREC, 8);
  // A slot number covers the whole pool: 16 point slots or 32 triangle slots for each buffer,
  // counted from 1. The same buffer thus gives different slot numbers for points and triangles.
  EXPECT_EQ(slot, (buf - 1) * 16 + 1);
  for (int p = 1; p <= 16; ++p) EXPECT_TRUE(s.store.point_free(buf, p));
  for (int t = 1; t <= 32; ++t) EXPECT_TRUE(s.store.triangle_free(buf, t));
  int tslot = 0, tbuf = 0;
  ASSERT_EQ(s.store.TMSEEK(1, 2, 32, tslot, tbuf), 0);
  EXPECT_EQ(tbuf, buf);  // a point and its triangles share the block
  EXPECT_EQ(tslot, (buf - 1) * 32 + 32);
  EXPECT_EQ(s.store.TRVX(tslot, 2), -199);
  EXPECT_EQ(s.store.TRNB(tslot, 3), -199);

  // The records that extend the file are empty blocks, written with the file when it is
  // flushed (until then it holds its header alone).
  EXPECT_EQ(support::read_all(s.dir.file("T.TRI")).size(), 3u * 1024u);
  ASSERT_EQ(s.store.TMCLER(), 0);
  support::TriFile f;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), f));
  ASSERT_EQ(f.blocks.size(), 5u);
  for (const auto& [rec, b] : f.blocks) {
    EXPECT_EQ(b.free_points, 0xffffffffu) << rec;
    EXPECT_EQ(b.free_triangles, 0xffffffffu) << rec;
    EXPECT_EQ(b.exterior, 0u);
    EXPECT_EQ(b.vx[5][1], -199);
    EXPECT_EQ(b.nb[31][2], -199);
    EXPECT_EQ(b.x[3], 0.0);
  }
  // Items that lie in no frame or data block.
  EXPECT_EQ(s.store.TMSEEK(1, 1, -64, slot, buf), -8);
  // Triangle -127 is the first of record 4, so -128 would fall in header record 3. At the other
  // end 65024 closes record 2039, so 65025 would need record 2040. An unknown kind is refused with
  // the same code, while a file index of 0 gives -1 and an index with no file bound gives -2.
  EXPECT_EQ(s.store.TMSEEK(1, 2, -128, slot, buf), -8);
  EXPECT_EQ(s.store.TMSEEK(1, 2, 65025, slot, buf), -8);
  EXPECT_EQ(s.store.TMSEEK(1, 3, 1, slot, buf), -8);
  EXPECT_EQ(s.store.TMSEEK(0, 1, 1, slot, buf), -1);
  EXPECT_EQ(s.store.TMSEEK(2, 1, 1, slot, buf), -2);
}

TEST(TriangleStoreHeader, WriteAndReadBackAndWrongTag) {
  trifix::Store s;
  s.new_file();
  // This is a reference to the state the store itself uses, so the assignments below are what the
  // header write puts in the file.
  triangulation::FileState& f = s.store.file(1);
  f.TFVERS = 2.1;
  f.TFNPT = 12;
  f.TFMXPT = 14;
  f.TFEXT = {1, 2, 3, 4, 5, 6};
  f.TFRES = {7, 8, 9, 10, 11};
  f.TFSTAL = 1;
  f.TFLAST[15] = 27;
  f.TFORGX = 1000;
  f.TFORGY = -2000;
  f.TFPCNT[254] = 3;
  f.TFLCNT[0] = 4;
  f.TFTCNT[9] = 5;
  // The second argument chooses the direction: 2 writes the three header records from memory, 1
  // reads them back.
  ASSERT_EQ(s.store.TMREC1(1, 2), 0);
  support::TriFile disk;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), disk));
  EXPECT_EQ(disk.header.tag, "TRIANGLE");
  EXPECT_EQ(disk.header.mxpt, 14);
  EXPECT_EQ(disk.header.ext[5], 6.0);
  EXPECT_EQ(disk.header.res[4], 11);
  EXPECT_EQ(disk.header.last[15], 27);
  EXPECT_EQ(disk.header.orgy, -2000.0);
  EXPECT_EQ(disk.header.pcnt[254], 3);
  EXPECT_EQ(disk.header.lcnt[0], 4);
  EXPECT_EQ(disk.header.tcnt[9], 5);
  EXPECT_EQ(disk.header.title, support::kTriangleTitle);
  std::string raw = support::read_all(s.dir.file("T.TRI"));
  for (int c = 0; c < 7; ++c) EXPECT_EQ(raw.substr(184 + 48 * c, 48), support::kTriangleTitle);

  // Clearing the state ensures that the values checked next come from the file. The channel is
  // cleared with it and must be set again, or the read would have no file to go to.
  f = triangulation::FileState{};
  f.TFCHAN = 15;
  ASSERT_EQ(s.store.TMREC1(1, 1), 0);
  EXPECT_EQ(f.TFNPT, 12);
  EXPECT_EQ(f.TFSTAL, 1);
  EXPECT_EQ(f.TFORGX, 1000.0);
  EXPECT_EQ(f.TFTCNT[9], 5);

  // The title is taken from the last of its seven copies.
  support::TriFile other;
  other.header.title = "An old title";
  ASSERT_TRUE(support::write_tri_file(s.dir.file("B.TRI"), other));
  std::string b = support::read_all(s.dir.file("B.TRI"));
  // The replacement has the same 12 characters as the old title, so nothing after it moves. The
  // other six copies still hold the old title, which tells them apart from the one that is read.
  b.replace(184 + 48 * 6, 12, "Last copy   ");
  support::write_all(s.dir.file("B.TRI"), b);
  ASSERT_EQ(s.files.open(20, s.dir.file("B.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.bind(2, 20);
  ASSERT_EQ(s.store.TMREC1(2, 1), 0);
  EXPECT_EQ(s.store.TFTITL().substr(0, 9), "Last copy");

  // A wrong tag stops the read before records 2 and 3.
  b.replace(0, 8, "TRIANGEL");
  // The explicit length is needed because the second byte is zero, which would otherwise end the
  // literal after one character.
  b.replace(1024, 2, "\x09\x00", 2);  // a point count in record 2
  support::write_all(s.dir.file("B.TRI"), b);
  // The 77 is a marker: had the read gone on to record 2, the count there would have replaced it.
  // The wrong tag itself gives 1 from this routine, where a failed transfer gives a negative code.
  s.store.file(2).TFPCNT[0] = 77;
  EXPECT_EQ(s.store.TMREC1(2, 1), 1);
  EXPECT_EQ(s.store.file(2).TFPCNT[0], 77);
}

// A file with blocks in records 8 to 47: point 16 (r - 8) + 1 in each, triangle 1 (record 8)
// with vertices 17, 33, 49 in records 9, 10, 11, and triangle 129 (record 12) neighbour of 1.
support::TriFile forty_records() {
  // The highest point is the one in record 47, 16 * (47 - 8) + 1 = 625. With x = 100 + r and y =
  // 200 + r, a coordinate tells which record it was read from.
  support::TriFile f;
  f.header.npt = 40;
  f.header.mxpt = 16 * 39 + 1;
  f.header.orgx = 100;
  f.header.orgy = 200;
  for (int r = 4; r <= 47; ++r) {
    support::TriBlock b;
    if (r >= 8) {
      b.x[0] = 100 + r;
      b.y[0] = 200 + r;
      // A set bit means a free slot, so clearing bit 0 marks position 1 as taken and leaves the
      // rest free.
      b.free_points = 0xfffffffeu;
    }
    f.blocks[r] = b;
  }
  support::TriBlock& b8 = f.blocks[8];
  b8.vx[0] = {17, 33, 49};
  // Triangle 129 is the first of record 12, since 128 / 32 = 4. The two triangles name each other
  // as neighbours, so a change to either reference can be seen in a record of its own.
  b8.nb[0] = {129, -199, -199};
  b8.free_triangles = 0xfffffffeu;
  support::TriBlock& b12 = f.blocks[12];
  b12.vx[0] = {49, 33, 65};
  b12.nb[0] = {1, -199, -199};
  b12.free_triangles = 0xfffffffeu;
  return f;
}

// The pool has 30 buffers and the file 40 data blocks. The test fills the pool past its size, then
// follows a changed block out of it, back in, and finally into the file.
TEST(TriangleStorePool, LeastRecentlyUsedEvictionSparesThePinnedTriangle) {
  trifix::Store s;
  ASSERT_TRUE(support::write_tri_file(s.dir.file("F.TRI"), forty_records()));
  ASSERT_EQ(s.files.open(15, s.dir.file("F.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  // Triangle 1 current: its block (8) and its vertices' blocks (9, 10, 11) are pinned.
  ASSERT_EQ(s.store.TMGTRI(1, 1), 0);
  // Triangle 129 (record 12) modified: its neighbour reference changes.
  ASSERT_EQ(s.store.TMRPTR(1, 129, 1, 77), 0);
  int slot = 0, buf = 0;
  // Records 8 to 12 are already held, and these 26 make 31 blocks for 30 buffers. The last seek of
  // the loop therefore has to let one go, and record 39 below needs another buffer.
  for (int r = 13; r <= 38; ++r) ASSERT_EQ(s.store.TMSEEK(1, 1, 16 * (r - 8) + 1, slot, buf), 0);
  // 30 buffers in use; the four pinned ones are the least recently used.
  std::set<int> held;
  for (int b = 1; b <= 30; ++b) held.insert(s.store.buffer(b).BUFBLK);
  // Thirty different numbers, the lowest being 8, mean that no buffer is empty, as an empty one
  // would show up as 0.
  EXPECT_EQ(held.size(), 30u);
  EXPECT_EQ(*held.begin(), 8);
  ASSERT_EQ(s.store.TMSEEK(1, 1, 16 * (39 - 8) + 1, slot, buf), 0);
  held.clear();
  for (int b = 1; b <= 30; ++b) held.insert(s.store.buffer(b).BUFBLK);
  for (int r : {8, 9, 10, 11, 39}) EXPECT_TRUE(held.count(r)) << r;
  EXPECT_FALSE(held.count(12));  // the least recently used unpinned block
  // Dropped modified, it waits to be written with the file; the header says busy from now on.
  support::TriFile disk;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("F.TRI"), disk));
  // The file still has the old neighbour 1 although the block has left the pool. The 77 found by
  // the next seek can therefore come only from the copy kept in memory.
  EXPECT_EQ(disk.blocks[12].nb[0][0], 1);
  EXPECT_EQ(disk.header.busy, 1);
  EXPECT_EQ(s.store.file(1).TFBUSY, 1);
  // Read back into the pool it is as it was changed.
  ASSERT_EQ(s.store.TMSEEK(1, 2, 129, slot, buf), 0);
  EXPECT_EQ(s.store.TRNB(slot, 1), 77);
  // The flush writes it, makes the file consistent again and empties the pool.
  ASSERT_EQ(s.store.TMCLER(), 0);
  ASSERT_TRUE(support::read_tri_file(s.dir.file("F.TRI"), disk));
  EXPECT_EQ(disk.blocks[12].nb[0][0], 77);
  EXPECT_EQ(disk.header.busy, 0);
  for (int b = 1; b <= 30; ++b) EXPECT_EQ(s.store.buffer(b).BUFBLK, 0);
  // The current triangle is forgotten as well, since the blocks that were pinned for it are no
  // longer held.
  EXPECT_EQ(s.store.cache().CURTF, 0);
}

TEST(TriangleStoreClose, ReopenKeepsTheBlocksCloseDropsThemAndLongPathsReopen) {
  trifix::Store s;
  std::string folder = s.dir.path();
  for (int i = 0; i < 4; ++i) {
    folder += "/a-rather-long-folder-name-for-the-reopen-" + std::to_string(i);
    // The folder name grows by one level on each turn, so every parent exists before its child is
    // made. The four levels take 43 characters apiece and the file name 28, which is 200 before
    // the temporary folder's own path is added.
    ASSERT_EQ(s.files.env().make_dir(folder, 0777), 0);
  }
  const std::string name = folder + "/SURVEY-WITH-A-LONG-NAME.TRI";
  ASSERT_GT(name.size(), 200u);
  ASSERT_TRUE(support::write_tri_file(name, forty_records()));
  ASSERT_EQ(s.files.open(15, name, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  ASSERT_EQ(s.store.TMGTRI(1, 1), 0);
  // The third argument is the neighbour to be replaced and the fourth the new one: in triangle 1,
  // 129 becomes 130.
  ASSERT_EQ(s.store.TMRPTR(1, 1, 129, 130), 0);
  // A second argument of 1 writes the file and opens it again on the same channel, keeping the
  // pool and the current triangle. With 0 the file is closed for good and its index is released.
  ASSERT_EQ(s.store.TMCLOS(1, 1), 0);
  EXPECT_TRUE(s.files.is_open(15));
  EXPECT_EQ(s.store.file(1).TFCHAN, 15);
  int held = 0;
  for (int b = 1; b <= 30; ++b) held += s.store.buffer(b).BUFBLK != 0;
  // These are the blocks of triangle 1 and of its three vertices, records 8 to 11. The change to
  // triangle 1 stayed in record 8 and brought in no other block.
  EXPECT_EQ(held, 4);
  EXPECT_EQ(s.store.cache().CURTRI, 1);
  support::TriFile disk;
  ASSERT_TRUE(support::read_tri_file(name, disk));
  EXPECT_EQ(disk.blocks[8].nb[0][0], 130);
  EXPECT_EQ(disk.header.busy, 0);
  // The reopened channel works.
  ASSERT_EQ(s.store.TMRPTR(1, 129, 1, 5), 0);
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  EXPECT_FALSE(s.files.is_open(15));
  EXPECT_EQ(s.store.file(1).TFCHAN, 0);
  EXPECT_EQ(s.store.file(1).TFRES[1], 0);
  for (int b = 1; b <= 30; ++b) EXPECT_EQ(s.store.buffer(b).BUFTF, 0);
  EXPECT_EQ(s.store.cache().CURTF, 0);
  ASSERT_TRUE(support::read_tri_file(name, disk));
  EXPECT_EQ(disk.blocks[12].nb[0][0], 5);
  // The first close released index 1, so a second one finds no file there. Index 5 is refused as
  // out of range.
  EXPECT_EQ(s.store.TMCLOS(1, 0), -2);
  EXPECT_EQ(s.store.TMCLOS(5, 0), -1);
}

TEST(TriangleStoreStat, SentinelsRoundingAndTheBoundFilesOwnHeader) {
  trifix::Store s;
  // File A: no points yet.
  support::TriFile a;
  a.header.npt = -199;
  ASSERT_TRUE(support::write_tri_file(s.dir.file("A.TRI"), a));
  // File B: two points, extents that round to three decimals.
  support::TriFile b = forty_records();
  b.header.npt = 2;
  b.header.mxpt = 17;
  // The order is the three minima, then the three maxima. The values round both ways: 1000.00049
  // goes down to 1000.0, while 2100.9996 goes up to 2101.0.
  b.header.ext = {1000.00049, 2000.0005, -3.0004, 1100.1234, 2100.9996, 12.34567};
  ASSERT_TRUE(support::write_tri_file(s.dir.file("B.TRI"), b));

  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  ASSERT_EQ(s.files.open(15, s.dir.file("A.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  ASSERT_EQ(s.store.TMSTAT(1, npt, mxpt, xr, yr, zr), 0);
  EXPECT_EQ(npt, -199);
  EXPECT_EQ(mxpt, 0);
  // With no points the minimum is above the maximum, an empty range that cannot be mistaken for
  // real extents.
  EXPECT_EQ(xr, (std::array<double, 2>{9999999.999, -999999.999}));
  EXPECT_EQ(yr, (std::array<double, 2>{9999999.999, -999999.999}));
  EXPECT_EQ(zr, (std::array<double, 2>{99999.999, -9999.999}));
  EXPECT_EQ(s.files.close(15), 0);

  // Binding another file: its own header answers, not the one in memory.
  ASSERT_EQ(s.files.open(15, s.dir.file("B.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  ASSERT_EQ(s.store.TMSTAT(1, npt, mxpt, xr, yr, zr), 0);
  EXPECT_EQ(npt, 2);
  EXPECT_EQ(mxpt, 17);
  EXPECT_DOUBLE_EQ(xr[0], 1000.0);
  EXPECT_DOUBLE_EQ(yr[0], 2000.001);
  EXPECT_DOUBLE_EQ(zr[0], -3.0);
  EXPECT_DOUBLE_EQ(xr[1], 1100.123);
  EXPECT_DOUBLE_EQ(yr[1], 2101.0);
  EXPECT_DOUBLE_EQ(zr[1], 12.346);
  int model = 0, code = 0;
  std::int32_t attr = 0;
  double x = 0, y = 0, z = 0;
  // Point 17 is the first of record 9, hence x = 100 + 9 and y = 200 + 9.
  ASSERT_EQ(s.store.TMGETP(1, 17, model, x, y, z, code, attr), 0);
  EXPECT_EQ(model, 1);
  EXPECT_DOUBLE_EQ(x, 109.0);
  EXPECT_DOUBLE_EQ(y, 209.0);
  // Outside 1..TFMXPT, or a free slot: 1, outputs untouched.
  x = y = z = -5;
  // The blocks hold points up to 625, but the header's highest point was set to 17, so 18 is out
  // of range. Point 2 is within it but its slot in record 8 is free.
  EXPECT_EQ(s.store.TMGETP(1, 18, model, x, y, z, code, attr), 1);
  EXPECT_EQ(s.store.TMGETP(1, 2, model, x, y, z, code, attr), 1);
  EXPECT_EQ(s.store.TMGETP(1, 0, model, x, y, z, code, attr), 1);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(model, 1);
  EXPECT_EQ(s.files.close(15), 0);
}

TEST(TriangleStoreStat, StaleExtentsAreRecomputedFromThePoints) {
  trifix::Store s;
  support::TriFile f = forty_records();
  f.header.npt = 40;
  f.header.stal = 1;
  // Zero extents differ from what the points give, so an answer taken from the header instead of
  // the blocks would be noticed.
  f.header.ext = {0, 0, 0, 0, 0, 0};
  f.blocks[20].z[0] = -7.5;
  f.blocks[30].z[0] = 9.25;
  ASSERT_TRUE(support::write_tri_file(s.dir.file("S.TRI"), f));
  ASSERT_EQ(s.files.open(15, s.dir.file("S.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  ASSERT_EQ(s.store.TMSTAT(1, npt, mxpt, xr, yr, zr), 0);
  // Records 8 to 47 give x from 108 to 147 and y from 208 to 247. The z limits come from the two
  // points raised and lowered above.
  EXPECT_EQ(xr, (std::array<double, 2>{108.0, 147.0}));
  EXPECT_EQ(yr, (std::array<double, 2>{208.0, 247.0}));
  EXPECT_EQ(zr, (std::array<double, 2>{-7.5, 9.25}));
  EXPECT_TRUE(s.files.is_open(15));  // reopened
  support::TriFile disk;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("S.TRI"), disk));
  // The recomputed extents go back to the file with the stale mark cleared, so a later call can
  // answer from the header.
  EXPECT_EQ(disk.header.stal, 0);
  EXPECT_EQ(disk.header.ext[3], 147.0);
}

TEST(TriangleStoreStat, DamagedHeadersFailInsteadOfAnswering) {
  struct Case {
    const char* what;
    int npt, mxpt;
    bool bad_tag, truncated;
    int want;
  };
  const Case cases[] = {
      {"wrong tag", 2, 2, true, false, -8},
      {"header records missing", 2, 2, false, true, -5},
      {"absurd highest point", 2, 99999, false, false, -8},
      {"absurd point count", 1 << 30, 2, false, false, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trifix::Store s;
    support::TriFile f;
    f.header.npt = c.npt;
    f.header.mxpt = c.mxpt;
    if (c.bad_tag) f.header.tag = "NOTATRI!";
    ASSERT_TRUE(support::write_tri_file(s.dir.file("D.TRI"), f));
    if (c.truncated) {
      // 1500 bytes keep record 1 whole but cut record 2 short. The tag can still be read, and the
      // failure is that of a read (-5), not of a bad header (-8).
      support::write_all(s.dir.file("D.TRI"),
                         support::read_all(s.dir.file("D.TRI")).substr(0, 1500));
    }
    ASSERT_EQ(s.files.open(15, s.dir.file("D.TRI"), environment::OpenStatus::kOld, 1024), 0);
    s.store.TMINIT(15);
    int npt = 0, mxpt = 0;
    std::array<double, 2> xr{}, yr{}, zr{};
    EXPECT_EQ(s.store.TMSTAT(1, npt, mxpt, xr, yr, zr), c.want);
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    // The second call must fail as the first did: a header that was refused does not count as
    // read, so no point is looked up with its values.
    EXPECT_EQ(s.store.TMGETP(1, 1, model, x, y, z, code, attr), c.want);
  }
}

TEST(TriangleStoreErrors, FailedWritesAndReadsAreLoggedWithTheirRecord) {
  support::FaultEnv env(environment::default_env());
  trifix::Store s(env);
  ASSERT_TRUE(support::write_tri_file(s.dir.file("F.TRI"), forty_records()));
  ASSERT_EQ(s.files.open(15, s.dir.file("F.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  ASSERT_EQ(s.store.TMRPTR(1, 129, 1, 77), 0);
  env.reset_counts();
  // Writes are counted from the reset above, so the header takes 1 to 3 and the changed block,
  // record 12, is the fourth. The log line gives the direction (2 for a write), the record and the
  // error.
  env.fail_write_at(4);  // the header (three records, busy) goes through, the block does not
  EXPECT_EQ(s.store.TMCLER(), -6);
  ASSERT_FALSE(s.log.lines().empty());
  EXPECT_EQ(s.log.lines().back(), "TMIO : IND, NR, IOS =      2    12     5");
  // A record the header counts but the file does not hold.
  s.store.file(1).TFNREC = 60;
  int slot = 0, buf = 0;
  // The file ends at record 47. Raising the record count to 60 makes the store read record 50; a
  // record above the count would have been made as an empty block.
  EXPECT_EQ(s.store.TMSEEK(1, 1, 16 * (50 - 8) + 1, slot, buf), -5);
  EXPECT_EQ(s.log.lines().back(), "TMIO : IND, NR, IOS =      1    50  3081");
}

// Records read in order come in with the ones after them; a failure is still reported for the
// record asked for, and a run that reaches past the end of the file brings in what is there.
TEST(TriangleStoreErrors, ReadsOfRecordsInOrderFailForTheRecordAskedFor) {
  support::FaultEnv env(environment::default_env());
  trifix::Store s(env);
  ASSERT_TRUE(support::write_tri_file(s.dir.file("F.TRI"), forty_records()));
  ASSERT_EQ(s.files.open(15, s.dir.file("F.TRI"), environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  auto point_of = [&](int record) {
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    const int r = s.store.TMGETP(1, 16 * (record - 8) + 1, model, x, y, z, code, attr);
    // One value carries both outcomes: the points have x above 100, so a negative result is an
    // error code.
    return r == 0 ? x : r;
  };
  ASSERT_EQ(point_of(8), 108);  // the header, then record 8 on its own
  env.reset_counts();
  env.fail_read_at(2);  // records 9 and 10, then 11 to 14: the second read
  EXPECT_EQ(point_of(9), 109);
  EXPECT_EQ(point_of(10), 110);
  EXPECT_EQ(point_of(11), -5);
  EXPECT_EQ(s.log.lines().back(), "TMIO : IND, NR, IOS =      1    11     5");
  // The failed run left nothing behind as if it had been read: record 11 is fetched again and
  // gives its point. The counter still includes the two reads before, so records 9 to 47 take
  // fewer than ten in all.
  for (int r = 10; r <= 47; ++r) ASSERT_EQ(point_of(r), 100 + r) << r;
  EXPECT_LT(env.reads(), 10);
  // Records the header counts and the file does not hold.
  s.store.file(1).TFNREC = 60;
  // The point number is checked against the highest point before any record is read. Without this
  // line, point 641 in record 48 would give 1 for being out of range, not the read error.
  s.store.file(1).TFMXPT = 16 * (60 - 8) + 1;
  EXPECT_EQ(point_of(48), -5);
  EXPECT_EQ(s.log.lines().back(), "TMIO : IND, NR, IOS =      1    48  3081");
}

// Half added away from zero, then truncated; kept inside int32.
std::int32_t rounded_by_rule(double v) {
  const double r = v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  // Written as a negated comparison so that a NaN, for which every comparison is false, also ends
  // up at INT32_MIN.
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

TEST(TriangleLayout, RoundingAgreesWithItsPlainForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // The large values sit around the ends of int32: 2147483646.5 rounds to the maximum itself,
  // 2147483647.5 goes past it and is held there. Halves of both signs show that ties go away from
  // zero.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                -1.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                -0.49999999999999994,
                                1234567.5,
                                -617000.0000001,
                                2147483646.5,
                                2147483646.4999998,
                                2147483647.0,
                                2147483647.4,
                                2147483647.5,
                                -2147483647.5,
                                -2147483648.0,
                                -2147483648.4,
                                -2147483648.5,
                                4503599627370497.0,
                                1e300,
                                -1e300,
                                inf,
                                -inf,
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> wide(-3e9, 3e9);
  std::uniform_int_distribution<int> whole(-2000000, 2000000);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(wide(rng));
    // A whole number plus 0.5 is exact in a double at this size. The value and its nearest
    // neighbours on either side thus test the tie and the smallest step off it.
    const double half = whole(rng) + 0.5;
    values.push_back(half);
    values.push_back(std::nextafter(half, inf));
    values.push_back(std::nextafter(half, -inf));
  }
  for (double v : values) EXPECT_EQ(triangulation::round_to_i32(v), rounded_by_rule(v)) << v;
  // Where the rule and std::round part: the half added to the largest double below one half
  // is exactly 1.
  EXPECT_EQ(triangulation::round_to_i32(0.49999999999999994), 1);
  EXPECT_EQ(triangulation::round_to_i32(-0.49999999999999994), -1);
}

}  // namespace
