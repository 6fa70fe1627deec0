#pragma once
// Builders for text files (.TRX) from field values, written byte by byte with the codec from
// this file's own tables of the layout, never through the survey database.
//
// The layout is the same in every version except the header: files before 2.05 end their
// header after TXHDI (44 bytes; TextHeaderFields::extents = false leaves bytes 44-75 zero).
//
//  - TextFile / write_text_file: a header and texts 1, 2, ... with their lines. Each text's
//    lines get line records (the next free ones, or the records given) chained in order; the
//    counters default to what the texts need. raw_lines writes line records as given (for
//    broken chains and spare records).
//  - box_measures_line, box_style_line, leader_line: the three text-box parameter lines.
//  - read_text_header, read_text_record, read_line_record: what a file holds.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

using TrxBlock = std::array<std::uint8_t, 512>;

// Block and position (from 0) of text record T and of line record L.
int trx_text_block(int T);
int trx_text_position(int T);
int trx_line_block(int L);
int trx_line_position(int L);
// Stored angle of an angle in radians (pi/9000 units); 32000 for "no angle".
int trx_angle(double radians);

struct TextHeaderFields {
  int TXNBLK = -1;  // -1: 2 + 3 x the groups the texts and lines fill
  int TXNREC = -1;  // -1: the number of texts
  int TXNLIN = -1;  // -1: the highest line record written
  std::array<int, 8> TXHDI{};
  double TXXMN = 9999999.0, TXYMN = 9999999.0, TXXMX = -999999.0, TXYMX = -999999.0;
  bool extents = true;  // false: a header before 2.05 (bytes 44-75 zero)
};
// Record 1 from concrete values (a -1 counter is written as -1).
TrxBlock text_header_record(const TextHeaderFields& h);

struct TextRecord {
  double TXX = 0.0, TXY = 0.0;
  int TXANG = 4500;  // as stored: pi/9000 radian (4500 = pi/2, horizontal), above 18000 none
  int TXATT1 = 1, TXATT2 = 18, TXATT3 = 0, TXATT4 = 0;
  std::vector<std::string> lines;  // up to 48 bytes each, blank-padded
  std::vector<int> records;        // their line records; empty: the next free ones
  int TXNLN = -1;                  // -1: the number of lines
  int TXFLN = -1;                  // -1: the first line's record (0 without lines)
};

struct RawLine {
  std::string text;  // blank-padded to 48
  int next = 0;      // TXNXL
};

struct TextFile {
  TextHeaderFields header;
  std::vector<TextRecord> texts;     // texts 1, 2, ...
  std::map<int, RawLine> raw_lines;  // written after the texts' lines, over them
  int file_blocks = -1;              // blocks in the file; -1: TXNBLK - 1
};

// The header write_text_file writes: the -1 counters resolved.
TextHeaderFields resolved_header(const TextFile& f);
void write_text_file(const std::string& path, const TextFile& f);

// Text-box parameter lines: the 0 byte, the tag, then the fields.
std::string box_measures_line(double height, double width, double size, double offset);  // 0001
std::string box_style_line(const std::array<std::uint8_t, 32>& style);                   // 0002
// The style record a text without parameter lines has (a 1.0, w0 0.667, g 0.5, s 0.333,
// margins 0, fits 1, byte 13 "N", byte 14 3, byte 17 "T"). Index i is byte i + 1.
std::array<std::uint8_t, 32> default_box_style();
struct Leader {
  int K = 0, T = 0;
  std::int32_t X = 0, Y = 0;
};
std::string leader_line(const std::array<Leader, 4>& leaders);  // 0003; unused: codes 0
std::array<Leader, 4> leaders_of(const std::string& line);      // the record of a 0003 line

// What a file holds.
TextHeaderFields read_text_header(const std::string& path);
struct StoredText {
  double TXX = 0, TXY = 0;
  int TXANG = 0, TXATT1 = 0, TXATT2 = 0, TXATT3 = 0, TXATT4 = 0, TXNLN = 0, TXFLN = 0;
};
StoredText read_text_record(const std::string& path, int T);
RawLine read_line_record(const std::string& path, int L);
// The lines of text T as its chain links them (at most its TXNLN, stopping at a bad link).
std::vector<std::string> read_text_lines(const std::string& path, int T);

}  // namespace support
