/*
 * Builds text files in memory as numbered 512-byte blocks and reads single records back by the
 * same position arithmetic. Block 1 is the header; after it come groups of three blocks, one with
 * 20 text records and two with 10 line records each. Writing first settles line record numbers and
 * header counters, then fills the blocks, then writes them out in order. A text points to its
 * first line record, and each line record holds the number of the next, with 0 ending the chain.
 * The parameter-line helpers are independent of this and only produce or decode strings.
 */
#include "support/text_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/codec.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"

namespace support {
namespace {

// The text file's fields, tabled here on their own.
constexpr int kHdrTXNBLK = 0, kHdrTXNREC = 4, kHdrTXNLIN = 8, kHdrTXHDI = 12, kHdrXMN = 44,
              kHdrYMN = 52, kHdrXMX = 60, kHdrYMX = 68;
// A record's fields are not adjacent: each field has its own run holding that field for the
// block's records side by side. For position 2, kTY.at(2) is 160 + 2 * 8 = 176.
struct RunDef {
  int start, width;
  int at(int p) const { return start + p * width; }
};
// Runs of a text block, 20 entries each; the last one, kTATT4, ends at byte 500.
constexpr RunDef kTX{0, 8}, kTY{160, 8}, kTANG{320, 2}, kTATT1{360, 1}, kTATT2{380, 1},
    kTATT3{400, 1}, kTNLN{420, 1}, kTFLN{440, 2}, kTATT4{480, 1};
// Runs of a line block, 10 entries each: texts fill bytes 0 to 479, links 480 to 499.
constexpr RunDef kLTEXT{0, 48}, kLNEXT{480, 2};
constexpr double kPi = 3.141592653589793;

// Right-aligns v with three decimals, so 0.5 in width 8 gives three blanks and 0.500. A number
// that is too long becomes asterisks, which keeps the fields after it at their offsets.
std::string fixed(double v, int width) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

// The 0 byte is added separately because a C string would end at it. With a four-character tag the
// prefix is 5 bytes, the offset leaders_of skips.
std::string tagged(const char* tag) {
  std::string s(1, '\0');
  s += tag;
  return s;
}

}  // namespace

// T counts from 1. Text 21 opens the second group: 2 + 3 * 1 = block 5, position 0.
int trx_text_block(int T) {
  return 2 + 3 * ((T - 1) / 20);
}
int trx_text_position(int T) {
  return (T - 1) % 20;
}
int trx_line_block(int L) {
  const int group = (L - 1) / 20;         // groups hold 20 line records
  const int second = ((L - 1) / 10) % 2;  // the group's second line block
  return 2 + 3 * group + 1 + second;
}
int trx_line_position(int L) {
  return (L - 1) % 10;
}

// Anything below -999998 counts as no angle. Other angles are first brought into one positive
// turn, then rounded: -pi/2 becomes 3 pi/2 and is stored as 13500.
int trx_angle(double radians) {
  if (radians < -999998.0) return 32000;
  double a = std::fmod(radians, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return static_cast<int>(a * 9000 / kPi + 0.5);
}

TrxBlock text_header_record(const TextHeaderFields& h) {
  TrxBlock b{};
  common::put_i32(b.data(), kHdrTXNBLK, h.TXNBLK);
  common::put_i32(b.data(), kHdrTXNREC, h.TXNREC);
  common::put_i32(b.data(), kHdrTXNLIN, h.TXNLIN);
  // The eight integers take bytes 12 to 43, ending right where the extents begin.
  for (int i = 0; i < 8; ++i)
    common::put_i32(b.data(), static_cast<std::size_t>(kHdrTXHDI + 4 * i),
                    h.TXHDI[static_cast<std::size_t>(i)]);
  if (h.extents) {
    common::put_f64(b.data(), kHdrXMN, h.TXXMN);
    common::put_f64(b.data(), kHdrYMN, h.TXYMN);
    common::put_f64(b.data(), kHdrXMX, h.TXXMX);
    common::put_f64(b.data(), kHdrYMX, h.TXYMX);
  }
  return b;
}

namespace {
// Line records of every text, in text order: given ones, or the next free ones.
std::vector<std::vector<int>> line_records(const TextFile& f, int& highest) {
  std::vector<std::vector<int>> all;
  int next = 1;
  highest = 0;
  for (const TextRecord& t : f.texts) {
    std::vector<int> recs = t.records;
    if (recs.empty())
      for (std::size_t i = 0; i < t.lines.size(); ++i) recs.push_back(next++);
    // Lines and records are paired by index when written, so their counts must match.
    if (recs.size() != t.lines.size())
      throw std::logic_error("a text needs one line record per line");
    for (int r : recs) {
      highest = std::max(highest, r);
      next = std::max(next, r + 1);
    }
    all.push_back(recs);
  }
  // Raw lines raise only highest, which sizes the file; they do not shift the automatic numbering
  // above.
  for (const auto& [r, line] : f.raw_lines) highest = std::max(highest, r);
  return all;
}
}  // namespace

TextHeaderFields resolved_header(const TextFile& f) {
  TextHeaderFields h = f.header;
  int highest = 0;
  line_records(f, highest);
  if (h.TXNREC == -1) h.TXNREC = static_cast<int>(f.texts.size());
  if (h.TXNLIN == -1) h.TXNLIN = highest;
  if (h.TXNBLK == -1) {
    const int texts = std::max(h.TXNREC, static_cast<int>(f.texts.size()));
    const int groups = std::max((texts + 19) / 20, (std::max(highest, h.TXNLIN) + 19) / 20);
    h.TXNBLK = 2 + 3 * groups;
  }
  return h;
}

void write_text_file(const std::string& path, const TextFile& f) {
  const TextHeaderFields h = resolved_header(f);
  int highest = 0;
  // Same input and same numbering as in resolved_header, so the chains agree with the counters in
  // the header.
  const std::vector<std::vector<int>> recs = line_records(f, highest);
  std::map<int, TrxBlock> blocks;
  blocks[1] = text_header_record(h);
  // New blocks start zeroed, so record slots that no text or line fills stay zero.
  auto block = [&](int n) -> TrxBlock& {
    auto it = blocks.find(n);
    if (it == blocks.end()) it = blocks.emplace(n, TrxBlock{}).first;
    return it->second;
  };
  auto put_line = [&](int L, const std::string& text, int next) {
    TrxBlock& b = block(trx_line_block(L));
    const int p = trx_line_position(L);
    common::put_text(b.data(), static_cast<std::size_t>(kLTEXT.at(p)), 48, text);
    common::put_i16(b.data(), static_cast<std::size_t>(kLNEXT.at(p)),
                    static_cast<std::int16_t>(next));
  };
  for (std::size_t i = 0; i < f.texts.size(); ++i) {
    const TextRecord& t = f.texts[i];
    const int T = static_cast<int>(i) + 1;
    TrxBlock& b = block(trx_text_block(T));
    const int p = trx_text_position(T);
    auto at = [&](const RunDef& r) { return static_cast<std::size_t>(r.at(p)); };
    const std::vector<int>& r = recs[i];
    common::put_f64(b.data(), at(kTX), t.TXX);
    common::put_f64(b.data(), at(kTY), t.TXY);
    common::put_i16(b.data(), at(kTANG), static_cast<std::int16_t>(t.TXANG));
    b[at(kTATT1)] = static_cast<std::uint8_t>(t.TXATT1);
    b[at(kTATT2)] = static_cast<std::uint8_t>(t.TXATT2);
    b[at(kTATT3)] = static_cast<std::uint8_t>(t.TXATT3);
    b[at(kTATT4)] = static_cast<std::uint8_t>(t.TXATT4);
    // Only a negative TXNLN means "count the lines"; an explicit 0 is stored as it is, even when
    // the text has lines. The field is a single byte.
    b[at(kTNLN)] =
        static_cast<std::uint8_t>(t.TXNLN >= 0 ? t.TXNLN : static_cast<int>(t.lines.size()));
    const int first = t.TXFLN >= 0 ? t.TXFLN : (r.empty() ? 0 : r[0]);
    common::put_i16(b.data(), at(kTFLN), static_cast<std::int16_t>(first));
    // Links each line to the record of the following one; the last gets 0, where read_text_lines
    // stops.
    for (std::size_t k = 0; k < r.size(); ++k)
      put_line(r[k], t.lines[k], k + 1 < r.size() ? r[k + 1] : 0);
  }
  // Must come after the texts, so that a raw line replaces a chained record with the same number.
  for (const auto& [L, line] : f.raw_lines) put_line(L, line.text, line.next);

  // The header's TXNBLK is one more than the number of blocks written. At least the header block
  // is written, gaps are filled with zeros, and blocks beyond last are dropped.
  int last = f.file_blocks >= 0 ? f.file_blocks : h.TXNBLK - 1;
  last = std::max(last, 1);
  std::string data;
  for (int n = 1; n <= last; ++n) {
    auto it = blocks.find(n);
    TrxBlock b = it == blocks.end() ? TrxBlock{} : it->second;
    data.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  write_all(path, data);
}

std::string box_measures_line(double height, double width, double size, double offset) {
  return tagged("0001") + fixed(height, 8) + fixed(width, 8) + fixed(size, 10) + fixed(offset, 8);
}

std::string box_style_line(const std::array<std::uint8_t, 32>& style) {
  return tagged("0002") + std::string(style.begin(), style.end());
}

// Sets the first 17 bytes; the other 15 stay blank.
std::array<std::uint8_t, 32> default_box_style() {
  std::array<std::uint8_t, 32> s;
  s.fill(' ');
  const std::uint8_t head[17] = {10, 6, 67, 5, 3, 33, 0, 0, 1, 1, ' ', 0, 'N', 3, ' ', 0, 'T'};
  std::copy(head, head + 17, s.begin());
  return s;
}

// The 40 bytes are grouped by field, not by leader: four K bytes, four T bytes, four X integers
// from 8 and four Y integers from 24. Leader index 1 thus has its X at 12 and its Y at 28.
std::string leader_line(const std::array<Leader, 4>& leaders) {
  std::uint8_t rec[40] = {};
  for (int j = 0; j < 4; ++j) {
    const Leader& l = leaders[static_cast<std::size_t>(j)];
    rec[j] = static_cast<std::uint8_t>(l.K);
    rec[4 + j] = static_cast<std::uint8_t>(l.T);
    common::put_i32(rec, static_cast<std::size_t>(8 + 4 * j), l.X);
    common::put_i32(rec, static_cast<std::size_t>(24 + 4 * j), l.Y);
  }
  // The length is passed explicitly because the record can contain 0 bytes.
  return tagged("0003") + std::string(reinterpret_cast<const char*>(rec), 40);
}

// Inverse of leader_line. A line under 5 + 40 bytes gives four zeroed leaders; the tag itself is
// not checked, so the caller must pass the right line.
std::array<Leader, 4> leaders_of(const std::string& line) {
  std::array<Leader, 4> out{};
  if (line.size() < 45) return out;
  const auto* rec = reinterpret_cast<const std::uint8_t*>(line.data()) + 5;
  for (int j = 0; j < 4; ++j) {
    Leader& l = out[static_cast<std::size_t>(j)];
    l.K = rec[j];
    l.T = rec[4 + j];
    l.X = common::get_i32(rec, static_cast<std::size_t>(8 + 4 * j));
    l.Y = common::get_i32(rec, static_cast<std::size_t>(24 + 4 * j));
  }
  return out;
}

// The extents flag is not derived from the file: it keeps its default true, even when bytes 44 to
// 75 are zero and the four extents read as 0.
TextHeaderFields read_text_header(const std::string& path) {
  const SrvBlock b = read_block(path, 1);
  TextHeaderFields h;
  h.TXNBLK = common::get_i32(b.data(), kHdrTXNBLK);
  h.TXNREC = common::get_i32(b.data(), kHdrTXNREC);
  h.TXNLIN = common::get_i32(b.data(), kHdrTXNLIN);
  for (int i = 0; i < 8; ++i)
    h.TXHDI[static_cast<std::size_t>(i)] =
        common::get_i32(b.data(), static_cast<std::size_t>(kHdrTXHDI + 4 * i));
  h.TXXMN = common::get_f64(b.data(), kHdrXMN);
  h.TXYMN = common::get_f64(b.data(), kHdrYMN);
  h.TXXMX = common::get_f64(b.data(), kHdrXMX);
  h.TXYMX = common::get_f64(b.data(), kHdrYMX);
  return h;
}

// Reads through the same run tables the writer uses, and returns TXNLN and TXFLN as stored,
// without comparing them with the chain.
StoredText read_text_record(const std::string& path, int T) {
  const SrvBlock b = read_block(path, trx_text_block(T));
  const int p = trx_text_position(T);
  auto at = [&](const RunDef& r) { return static_cast<std::size_t>(r.at(p)); };
  StoredText s;
  s.TXX = common::get_f64(b.data(), at(kTX));
  s.TXY = common::get_f64(b.data(), at(kTY));
  s.TXANG = common::get_i16(b.data(), at(kTANG));
  s.TXATT1 = b[at(kTATT1)];
  s.TXATT2 = b[at(kTATT2)];
  s.TXATT3 = b[at(kTATT3)];
  s.TXATT4 = b[at(kTATT4)];
  s.TXNLN = b[at(kTNLN)];
  s.TXFLN = common::get_i16(b.data(), at(kTFLN));
  return s;
}

RawLine read_line_record(const std::string& path, int L) {
  const SrvBlock b = read_block(path, trx_line_block(L));
  const int p = trx_line_position(L);
  RawLine l;
  l.text = common::get_text(b.data(), static_cast<std::size_t>(kLTEXT.at(p)), 48);
  l.next = common::get_i16(b.data(), static_cast<std::size_t>(kLNEXT.at(p)));
  return l;
}

// TXNLN bounds the walk, so a chain that loops still ends: with a count of 3, a line linked to
// itself is returned three times. A link of 0 or below ends it sooner, giving fewer lines than the
// count.
std::vector<std::string> read_text_lines(const std::string& path, int T) {
  const StoredText t = read_text_record(path, T);
  std::vector<std::string> lines;
  int c = t.TXFLN;
  for (int k = 0; k < t.TXNLN && c > 0 && c <= 32767; ++k) {
    RawLine l = read_line_record(path, c);
    lines.push_back(l.text);
    c = l.next;
  }
  return lines;
}

}  // namespace support
