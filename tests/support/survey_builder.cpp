/*
 * Builds survey files in memory as 512-byte blocks, in a main layout and two early ones, and
 * writes them out. Headers are laid down field after field by Cursor, which checks the running
 * offset, while observations, supplementary records and codes go to computed places in blocks held
 * in a map. The write functions join header and blocks in number order, with zeros for blocks that
 * were not set. read_block() and the get_ functions go the other way, so a test can inspect single
 * records. Blocks and records count from 1, positions in a block from 0.
 */
#include "support/survey_builder.h"

#include <algorithm>
#include <stdexcept>

#include "common/codec.h"
#include "support/temp_dir.h"

namespace support {
namespace {

// Moves fields one after the other, as the records are laid out: no gaps, no padding. The
// offsets follow from the order and widths alone, which checks the tables they come from.
class Cursor {
 public:
  // Writes into the caller's block, which must outlive the cursor. Bytes no field covers keep
  // their value, zero in the header functions.
  explicit Cursor(SrvBlock& b) : b_(b) {}
  void text(std::size_t n, std::string_view s) { common::put_text(b_.data(), next(n), n, s); }
  void f64(double v) { common::put_f64(b_.data(), next(8), v); }
  void i32(std::int32_t v) { common::put_i32(b_.data(), next(4), v); }
  void i16(int v) { common::put_i16(b_.data(), next(2), static_cast<std::int16_t>(v)); }
  void bytes(const std::uint8_t* p, std::size_t n) { std::copy(p, p + n, b_.data() + next(n)); }
  template <std::size_t N>
  void f64s(const std::array<double, N>& a) {
    for (double v : a) f64(v);
  }
  template <std::size_t N>
  void i32s(const std::array<int, N>& a) {
    for (int v : a) i32(v);
  }
  // Catches a field left out, added or given a wrong width; two swapped fields of equal width
  // still pass.
  void expect_at(std::size_t used) const {
    if (pos_ != used) throw std::logic_error("record layout does not add up");
  }

 private:
  // The check comes before the caller writes, so a field that does not fit throws instead of
  // running over the end. Ending exactly at the block's size is allowed, which header_record_107()
  // needs.
  std::size_t next(std::size_t n) {
    std::size_t at = pos_;
    pos_ += n;
    if (pos_ > b_.size()) throw std::logic_error("record overflows its block");
    return at;
  }
  SrvBlock& b_;
  std::size_t pos_ = 0;
};

// A section's first block and how many records share a block. Row 0 is section 1, so section
// numbers run from 1 to 11.
struct SectionRow {
  int first, per_block;
};
constexpr SectionRow kSections[11] = {{5, 128}, {29, 128}, {47, 128}, {4, 16},  {7, 12},  {31, 16},
                                      {49, 16}, {65, 85},  {68, 12},  {90, 12}, {112, 21}};

std::string as_string(const SrvBlock& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// An explicit tail overrides the version, so a test can pair any version with either layout.
// Otherwise 3.15 gives the old tail and 3.16 the new one.
bool HeaderFields::old_tail() const {
  if (tail == Tail::k160) return true;
  if (tail == Tail::k316) return false;
  return VERSN < 3.159;
}

SrvBlock header_record1(const HeaderFields& h) {
  SrvBlock b{};
  Cursor c(b);
  c.text(8, h.SRVTAG);
  c.f64(h.VERSN);
  c.i32(h.IHDR1);
  c.i32(h.NSUPS);
  c.i32(h.NOBS);
  c.i32s(h.NCODES);
  c.i32(h.IOBMOD);
  c.i32(h.IHDR2);
  c.f64(h.RHDR1);
  c.f64(h.RHDR2);
  c.f64(h.RHDR3);
  c.f64s(h.VIEWX1);
  c.f64s(h.VIEWY1);
  c.f64s(h.VIEWX2);
  c.f64s(h.VIEWY2);
  c.f64s(h.VIEWFL);
  c.f64(h.RHDR4);
  c.f64(h.RHDR5);
  c.f64(h.RHDR6);
  c.f64(h.RHDR7);
  c.i32s(h.P);
  c.i32(h.reserved348);
  c.i32(h.reserved352);
  c.i32(h.IHDR3);
  c.i32(h.IHDR4);
  c.i32(h.IHDR5);
  c.i32(h.IHDR6);
  c.expect_at(372);
  // Both tails continue from byte 372, but HDRTXT lands at 376 in the old one and at 412 in the
  // new one.
  if (h.old_tail()) {
    c.text(4, h.HDRDEV);
    c.text(40, h.HDRTXT);
    c.f64(h.TXSIZE);
    c.bytes(h.ICODB1.data(), 4);
    c.i32(h.IHDR7);
    c.f64(h.RHDR8);
    c.bytes(h.ICODB2.data(), 4);
    c.expect_at(444);
  } else {
    // Nothing is aligned: BOXCH1 takes byte 376, so the 4-byte BOXPC1 starts at 377.
    c.i32(h.NTEXT);
    c.text(1, std::string(1, h.BOXCH1));
    c.i32(h.BOXPC1);
    c.text(1, std::string(1, h.BOXCH2));
    c.i32(h.BOXPC2);
    c.i32(h.BOXPC3);
    c.i32(h.BOXPC4);
    c.text(18, h.reserved394);
    c.text(40, h.HDRTXT);
    c.f64(h.TXSIZE);
    c.bytes(h.ICODB1.data(), 4);
    c.i32(h.IHDR7);
    c.f64(h.RHDR8);
    c.bytes(h.ICODB2.data(), 4);
    c.i32(h.reserved480);
    c.text(8, h.reserved484);
    c.expect_at(492);
  }
  return b;
}

SrvBlock header_record2(const HeaderFields& h) {
  SrvBlock b{};
  Cursor c(b);
  c.i32(h.R2N);
  c.f64s(h.R2A);
  c.f64s(h.R2B);
  c.f64s(h.R2C);
  c.f64(h.R2D);
  c.f64(h.R2E);
  c.f64s(h.R2F);
  c.i16(h.R2G);
  c.i16(h.R2H);
  c.expect_at(488);
  return b;
}

SrvBlock header_record3(const HeaderFields& h) {
  SrvBlock b{};
  Cursor c(b);
  c.i32(h.R3N);
  c.i32s(h.R3I);
  c.f64s(h.R3R);
  c.i32(h.R3K);
  c.f64(h.R3S);
  c.expect_at(168);
  return b;
}

// Section 11 holds 21 records a block from block 112 on, so record 21 is the last in 112 and
// record 22 the first in 113.
int section_block(int s, int n) {
  const SectionRow& r = kSections[s - 1];
  return r.first + (n - 1) / r.per_block;
}
int section_position(int s, int n) {
  return (n - 1) % kSections[s - 1].per_block;
}
// One past the last observation block, rounded up: 0 observations give 112, 1 to 21 give 113 and
// 22 give 114.
int observations_end(int nobs) {
  return 112 + (nobs + 20) / 21;
}

// Stored by column: 21 values of one field, then 21 of the next, so p (0 to 20) is scaled by the
// field's width. value1 for p = 2 is at 84 + 8 = 92. The other observations in the block are left
// alone.
void put_observation(SrvBlock& b, int p, const ObsRaw& o) {
  std::uint8_t* d = b.data();
  d[0 + p] = static_cast<std::uint8_t>(o.INDSOB);
  // One byte is kept, so an NSUP of 300 would be read back as 44.
  d[21 + p] = static_cast<std::uint8_t>(o.NSUP);
  common::put_i16(d, 42 + 2 * p, static_cast<std::int16_t>(o.NUO));
  common::put_i32(d, 84 + 4 * p, o.value1);
  common::put_i32(d, 168 + 4 * p, o.value2);
  common::put_i32(d, 252 + 4 * p, o.value3);
  common::put_i16(d, 336 + 2 * p, static_cast<std::int16_t>(o.value4));
  d[378 + p] = static_cast<std::uint8_t>(o.OBCHR1);
  d[399 + p] = static_cast<std::uint8_t>(o.OBCHR2);
  common::put_i16(d, 420 + 2 * p, static_cast<std::int16_t>(o.NEXTOB));
}

// Has to match put_observation() offset for offset, or a round trip gives other values.
ObsRaw get_observation(const SrvBlock& b, int p) {
  const std::uint8_t* d = b.data();
  ObsRaw o;
  o.INDSOB = d[0 + p];
  o.NSUP = d[21 + p];
  o.NUO = common::get_i16(d, 42 + 2 * p);
  o.value1 = common::get_i32(d, 84 + 4 * p);
  o.value2 = common::get_i32(d, 168 + 4 * p);
  o.value3 = common::get_i32(d, 252 + 4 * p);
  o.value4 = common::get_i16(d, 336 + 2 * p);
  o.OBCHR1 = static_cast<char>(d[378 + p]);
  o.OBCHR2 = static_cast<char>(d[399 + p]);
  o.NEXTOB = common::get_i16(d, 420 + 2 * p);
  return o;
}

// The same column scheme with 12 records a block, so p runs from 0 to 11. The last column ends at
// byte 480, and what follows is not touched.
void put_supplementary(SrvBlock& b, int p, const SupRaw& s) {
  std::uint8_t* d = b.data();
  d[0 + p] = static_cast<std::uint8_t>(s.A);
  d[12 + p] = static_cast<std::uint8_t>(s.B);
  d[24 + p] = static_cast<std::uint8_t>(s.C);
  d[36 + p] = static_cast<std::uint8_t>(s.SUPTYP);
  common::put_i32(d, 48 + 4 * p, s.value1);
  common::put_i32(d, 96 + 4 * p, s.value2);
  common::put_i16(d, 144 + 2 * p, static_cast<std::int16_t>(s.value3));
  common::put_i16(d, 168 + 2 * p, static_cast<std::int16_t>(s.NSOBS));
  common::put_i16(d, 192 + 2 * p, static_cast<std::int16_t>(s.IFSTOB));
  common::put_i16(d, 216 + 2 * p, static_cast<std::int16_t>(s.short3));
  common::put_i16(d, 240 + 2 * p, static_cast<std::int16_t>(s.short4));
  common::put_i16(d, 264 + 2 * p, static_cast<std::int16_t>(s.short5));
  common::put_f32(d, 288 + 4 * p, s.bound1);
  common::put_f32(d, 336 + 4 * p, s.bound2);
  common::put_f32(d, 384 + 4 * p, s.bound3);
  common::put_f32(d, 432 + 4 * p, s.bound4);
}

SupRaw get_supplementary(const SrvBlock& b, int p) {
  const std::uint8_t* d = b.data();
  SupRaw s;
  s.A = d[0 + p];
  s.B = d[12 + p];
  s.C = d[24 + p];
  s.SUPTYP = static_cast<char>(d[36 + p]);
  s.value1 = common::get_i32(d, 48 + 4 * p);
  s.value2 = common::get_i32(d, 96 + 4 * p);
  s.value3 = common::get_i16(d, 144 + 2 * p);
  s.NSOBS = common::get_i16(d, 168 + 2 * p);
  s.IFSTOB = common::get_i16(d, 192 + 2 * p);
  s.short3 = common::get_i16(d, 216 + 2 * p);
  s.short4 = common::get_i16(d, 240 + 2 * p);
  s.short5 = common::get_i16(d, 264 + 2 * p);
  s.bound1 = common::get_f32(d, 288 + 4 * p);
  s.bound2 = common::get_f32(d, 336 + 4 * p);
  s.bound3 = common::get_f32(d, 384 + 4 * p);
  s.bound4 = common::get_f32(d, 432 + 4 * p);
  return s;
}

// Types 1 to 3 keep codes in sections 1 to 3 and the texts in sections 5 to 7, which hold fewer
// records a block. For type 1, n = 13, the code is in block 5 at 48, but the description opens
// block 8, with its detail at 192.
CodePlace code_place(int type, int n) {
  CodePlace c{};
  // Type 4 has all three columns in one block: n = 3 gives offsets 8, 96 and 344.
  if (type == 4) {
    int p = section_position(4, n);
    c.code_block = c.desc_block = c.detail_block = section_block(4, n);
    c.code_offset = 4 * p;
    c.desc_offset = 64 + 16 * p;
    c.detail_offset = 320 + 12 * p;
    c.detail_width = 12;
    return c;
  }
  c.code_block = section_block(type, n);
  c.code_offset = 4 * section_position(type, n);
  int p = section_position(type + 4, n);
  c.desc_block = c.detail_block = section_block(type + 4, n);
  c.desc_offset = 16 * p;
  c.detail_width = type == 1 ? 26 : 16;
  // The details follow the descriptions: 12 of 16 bytes end at 192 for type 1, 16 of them at 256
  // for the others.
  c.detail_offset = (type == 1 ? 192 : 256) + c.detail_width * p;
  return c;
}

// Asking for a block adds it, filled with zeros, so even a block that is never written to can
// lengthen the file through file_blocks().
SrvBlock& MasterFile::block(int n) {
  return blocks[n];
}

// Leaves header.NOBS alone; the count in the header is the test's to set.
void MasterFile::observation(int MO, const ObsRaw& o) {
  put_observation(block(section_block(11, MO)), section_position(11, MO), o);
}

void MasterFile::supplementary(int NSUP, const SupRaw& s) {
  put_supplementary(block(section_block(10, NSUP)), section_position(10, NSUP), s);
}

void MasterFile::code(int type, int n, std::string_view code, std::string_view description,
                      const std::vector<std::uint8_t>& detail) {
  CodePlace c = code_place(type, n);
  common::put_text(block(c.code_block).data(), static_cast<std::size_t>(c.code_offset), 4, code);
  common::put_text(block(c.desc_block).data(), static_cast<std::size_t>(c.desc_offset), 16,
                   description);
  SrvBlock& d = block(c.detail_block);
  // The full width is written: a short detail is filled up with zeros and a long one is cut.
  for (int k = 0; k < c.detail_width; ++k)
    d[static_cast<std::size_t>(c.detail_offset + k)] =
        k < static_cast<int>(detail.size()) ? detail[static_cast<std::size_t>(k)] : 0;
}

int MasterFile::file_blocks() const {
  // A positive last_block decides the length outright, even where that cuts off blocks that were
  // set. Otherwise the file reaches at least block 111, just before the observations; NOBS = 22
  // takes it to 113.
  if (last_block > 0) return last_block;
  int n = std::max(111, observations_end(header.NOBS) - 1);
  if (!blocks.empty()) n = std::max(n, blocks.rbegin()->first);
  return n;
}

void write_master(const std::string& path, const MasterFile& file) {
  const int n = file.file_blocks();
  std::string data;
  data.reserve(static_cast<std::size_t>(n) * 512);
  const SrvBlock zero{};
  for (int b = 1; b <= n; ++b) {
    // Blocks 1 to 3 come from the header fields, so anything put there through block() is not
    // written.
    if (b == 1) {
      data += as_string(header_record1(file.header));
    } else if (b == 2) {
      data += as_string(header_record2(file.header));
    } else if (b == 3) {
      data += as_string(header_record3(file.header));
    } else {
      auto it = file.blocks.find(b);
      data += as_string(it == file.blocks.end() ? zero : it->second);
    }
  }
  write_all(path, data);
}

void write_master(const std::string& path, const HeaderFields& header) {
  MasterFile f;
  f.header = header;
  write_master(path, f);
}

// Bytes past the end of the file come back as zero, so a block that is not there looks like an
// empty one. n must be at least 1.
SrvBlock read_block(const std::string& path, int n) {
  std::string data = read_all(path);
  SrvBlock b{};
  std::size_t at = static_cast<std::size_t>(n - 1) * 512;
  for (std::size_t k = 0; k < 512 && at + k < data.size(); ++k)
    b[k] = static_cast<std::uint8_t>(data[at + k]);
  return b;
}

// An incomplete block at the end is not counted: 1030 bytes give 2.
int block_count(const std::string& path) {
  return static_cast<int>(read_all(path).size() / 512);
}

// ---- Early layouts -----------------------------------------------------------------------------

SrvBlock header_record_120(const Header120& h) {
  SrvBlock b{};
  Cursor c(b);
  c.text(8, h.SRVTAG);
  c.f64(h.VERSN);
  c.i32(h.IHDR1);
  c.i32(h.NSUPS);
  c.i32(h.NOBS);
  c.i32s(h.NCODES);
  c.i32(h.IOBMOD);
  c.i32(h.IHDR2);
  c.f64s(h.RHDR);
  c.f64s(h.VIEWX1);
  c.f64s(h.VIEWY1);
  c.f64s(h.VIEWX2);
  c.f64s(h.VIEWY2);
  c.f64s(h.VIEWFL);
  c.f64s(h.RHDR456);
  c.i32s(h.options);
  c.i32s(h.carried);
  c.i32s(h.IHDR3456);
  c.expect_at(360);
  c.text(4, h.HDRDEV);
  c.text(32, h.text1);
  c.text(40, h.text2);
  c.text(40, h.text3);
  c.expect_at(476);
  return b;
}

SrvBlock header_record_107(const Header107& h) {
  SrvBlock b{};
  Cursor c(b);
  c.text(8, h.SRVTAG);
  c.f64(h.VERSN);
  c.i32(h.IHDR1);
  c.i32(h.NSUPS);
  c.i32(h.NOBS);
  c.i32s(h.NCODES);
  c.i32(h.IOBMOD);
  c.i32(h.IHDR2);
  c.f64s(h.RHDR);
  c.f64s(h.VIEWX1);
  c.f64s(h.VIEWY1);
  c.f64s(h.VIEWX2);
  c.f64s(h.VIEWY2);
  c.f64s(h.VIEWFL);
  c.f64s(h.RHDR456);
  c.i32s(h.options);
  c.i32s(h.carried);
  c.i32s(h.IHDR3456);
  c.expect_at(396);
  // These fields start 36 bytes later than the last four of header_record_120(), and the texts
  // fill the block to its last byte.
  c.text(36, h.text1);
  c.text(40, h.text2);
  c.text(40, h.text3);
  c.expect_at(512);
  return b;
}

SrvBlock& OldMasterFile::block(int n) {
  return blocks[n];
}

// offset may run past the first block: first = 8 with offset 600 leads to block 9, byte 88.
std::uint8_t& OldMasterFile::byte(int first, int offset) {
  return block(first + offset / 512)[static_cast<std::size_t>(offset % 512)];
}

// Goes byte by byte, so a text may cross into the next block. It adds no padding; code120() and
// name120() fill up with spaces first.
void OldMasterFile::put_text(int first, int offset, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k)
    byte(first, offset + static_cast<int>(k)) = static_cast<std::uint8_t>(text[k]);
}

// Types 1, 2 and 3 start at blocks 2, 4 and 6. A block takes 128 codes, so n = 129 of type 1 opens
// block 3.
void OldMasterFile::code120(int type, int n, std::string_view code) {
  std::string c(code.substr(0, std::min<std::size_t>(4, code.size())));
  c.resize(4, ' ');
  put_text(2 + 2 * (type - 1), 4 * (n - 1), c);
}

// Each k has a run of 256 bytes, one per code. Type 1 with n = 3 and k = 3 gives offset 514, which
// is block 9, byte 2.
void OldMasterFile::attribute120(int type, int n, int k, std::uint8_t value) {
  static constexpr int kFirst[3] = {8, 17, 21};
  byte(kFirst[type - 1], 256 * (k - 1) + n - 1) = value;
}

// A block takes 32 names, so n = 33 of type 2 opens block 73.
void OldMasterFile::name120(int type, int n, std::string_view name) {
  static constexpr int kFirst[3] = {64, 72, 80};
  std::string s(name.substr(0, std::min<std::size_t>(16, name.size())));
  s.resize(16, ' ');
  put_text(kFirst[type - 1], 16 * (n - 1), s);
}

// Uses first_observation_block as it is at the call, so that must be set before the first
// observation is added.
void OldMasterFile::observation(int MO, const ObsRaw& o) {
  put_observation(block(first_observation_block + (MO - 1) / 21), (MO - 1) % 21, o);
}

// The links fill bytes 462 to 503, after the columns of put_observation() and before the pair
// block_tail() writes, so the three can be called in any order.
void OldMasterFile::old_link(int MO, int link) {
  common::put_i16(block(first_observation_block + (MO - 1) / 21).data(),
                  static_cast<std::size_t>(462 + 2 * ((MO - 1) % 21)),
                  static_cast<std::int16_t>(link));
}

// The three values go to separate blocks, two blocks earlier with layout107. The 2-byte offsets
// are even, so a value does not straddle two blocks and a pointer to its first byte is enough.
void OldMasterFile::setup120(int NSUP, char SUPTYP, int NSOBS, int IFSTOB, bool layout107) {
  const int shift = layout107 ? 2 : 0;
  byte(44 - shift, NSUP - 1) = static_cast<std::uint8_t>(SUPTYP);
  common::put_i16(&byte(59 - shift, 2 * (NSUP - 1)), 0, static_cast<std::int16_t>(NSOBS));
  common::put_i16(&byte(60 - shift, 2 * (NSUP - 1)), 0, static_cast<std::int16_t>(IFSTOB));
}

void OldMasterFile::block_tail(int block_number, std::int32_t a, std::int32_t b) {
  common::put_i32(block(block_number).data(), 504, a);
  common::put_i32(block(block_number).data(), 508, b);
}

int OldMasterFile::file_blocks() const {
  if (last_block > 0) return last_block;
  // Without observations the file stops just before first_observation_block, but never below one
  // block; 22 observations add two.
  int n = std::max(1, first_observation_block - 1 + (nobs + 20) / 21);
  if (!blocks.empty()) n = std::max(n, blocks.rbegin()->first);
  return n;
}

void write_old_master(const std::string& path, const OldMasterFile& file) {
  const int n = file.file_blocks();
  // The header is block 1, so the loop starts at 2 and a map entry for block 1 is not used.
  std::string data = as_string(file.header);
  const SrvBlock zero{};
  for (int b = 2; b <= n; ++b) {
    auto it = file.blocks.find(b);
    data += as_string(it == file.blocks.end() ? zero : it->second);
  }
  write_all(path, data);
}

}  // namespace support
