#pragma once
// The value types of the survey database: the header in memory (a slot's row and the
// survey-wide copies), a block and a cache entry, and the current records of a slot
// (supplementary record, feature codes, text-file header, text) with the box work record.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/constants.h"

namespace surveydb {

inline constexpr int kBlockSize = 512;
using Block = std::array<std::uint8_t, kBlockSize>;

// A fixed-size array indexed from 1, as the tables of the survey header are.
template <typename T, int N>
struct Array1 {
  std::array<T, N> v{};

  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i - 1)];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i - 1)];
  }
  static constexpr int size() { return N; }
  auto begin() { return v.begin(); }
  auto end() { return v.end(); }
  auto begin() const { return v.begin(); }
  auto end() const { return v.end(); }
  bool operator==(const Array1&) const = default;

  static Array1 filled(const T& x) {
    Array1 a;
    a.v.fill(x);
    return a;
  }
};

// Four bytes (in file order) as the integer that holds them, and back.
constexpr int pack_bytes(int b0, int b1, int b2, int b3) {
  return static_cast<int>(static_cast<std::uint32_t>(b0 & 0xFF) |
                          (static_cast<std::uint32_t>(b1 & 0xFF) << 8) |
                          (static_cast<std::uint32_t>(b2 & 0xFF) << 16) |
                          (static_cast<std::uint32_t>(b3 & 0xFF) << 24));
}
constexpr int byte_of(int word, int k) {
  return static_cast<int>((static_cast<std::uint32_t>(word) >> (8 * k)) & 0xFFu);
}

// Per-slot fields of header record 1, with their start values.
struct SlotHeader {
  int IHDR1 = -1;
  int NSUPS = 0;
  int NOBS = 0;
  Array1<int, 4> NCODES{};  // code types 1 to 4
  int IOBMOD = 0;
  int IHDR2 = 0;
  double RHDR1 = common::HALFPI;
  double RHDR2 = 0.0;
  double RHDR3 = 1.0;
  int IHDR3 = 0;
  int IHDR4 = 0;
  int IHDR5 = 0;
  int IHDR6 = 0;
  int NTEXT = 0;
  char BOXCH1 = 'C';
  int BOXPC1 = 10;
  char BOXCH2 = 'A';
  int BOXPC2 = 50;
  int BOXPC3 = 10;
  int BOXPC4 = 30;
  std::string HDRTXT = std::string(40, ' ');
  double TXSIZE = 500.0;
  int ICODB1 = pack_bytes(0, 0, 254, 1);
  int IHDR7 = 1;
  double RHDR8 = 0.0;
  int ICODB2 = pack_bytes(2, 2, 20, 15);
  // Device name of the headers before 3.16 (and of the old layouts); not in the current record.
  std::string HDRDEV = std::string(4, ' ');
  // Reserved fields of record 1, carried from the file as read: the two integers at 348 (where
  // the early layouts' two carried integers go) and the bytes 394-411 and 480-491.
  Array1<int, 2> reserved_348{};
  std::array<std::uint8_t, 18> reserved_394 = blanks<18>();
  std::array<std::uint8_t, 12> reserved_480 = {0, 0, 0, 0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

  template <std::size_t N>
  static std::array<std::uint8_t, N> blanks() {
    std::array<std::uint8_t, N> a;
    a.fill(' ');
    return a;
  }
};

// Survey-wide fields (header records 1 to 3), with their start values. There are two copies:
// the master copy (filled by reading the master slot, source of every write) and the secondary
// copy (filled by reading any other slot).
struct SurveyWide {
  Array1<double, 5> VIEWX1{};
  Array1<double, 5> VIEWY1{};
  Array1<double, 5> VIEWX2{};
  Array1<double, 5> VIEWY2{};
  Array1<double, 5> VIEWFL{{-2.0, -1.0, -1.0, -1.0, -1.0}};
  double RHDR4 = 1.0;
  double RHDR5 = 0.75;
  double RHDR6 = 500.0;
  double RHDR7 = 100.0;
  Array1<int, 10> IOPTLO{{1, 1, 1, 1, 0, 0, -1, 0, 0, 0}};
  Array1<int, 10> IOPTHI{{0, 0, 3, 1, 1, 0, 0, 0, 0, 0}};
  // record 2
  int R2N = 0;
  Array1<double, 6> R2A{};
  Array1<double, 36> R2B = Array1<double, 36>::filled(9999999.0);  // 4 x 9, first index fastest
  Array1<double, 12> R2C{};                                        // 3 x 4, first index fastest
  double R2D = 0.0;
  double R2E = 0.0;
  Array1<double, 4> R2F{};
  int R2G = 0;
  int R2H = 0;
  // record 3
  int R3N = 0;
  Array1<int, 10> R3I{};
  Array1<double, 14> R3R{};
  int R3K = 0;
  double R3S = 0.0;
};

// One entry of the block cache.
struct CacheEntry {
  Block BUF{};
  int BUFDTY = 0;  // > 0: changed since it was read
  int BUFBLK = 0;  // block held; 0 when empty
  int BUFSLT = 0;  // survey slot the block came from; 0 when empty
};

// The current supplementary record of a slot.
struct SupRecord {
  int NSUPCR = 0;  // its number; 0 = none
  int ISUPA = 0;
  int ISUPB = 0;
  int ISUPC = 0;
  char SUPTYP = ' ';
  double SUPV1 = 0.0;
  double SUPV2 = 0.0;
  double SUPV3 = 0.0;
  int NSOBS = 0;
  int IFSTOB = 0;
  int ISUPI3 = 0;
  int ISUPI4 = 0;
  int ISUPI5 = 0;
  double SUPMN1 = 0.0;
  double SUPMN2 = 0.0;
  double SUPMX1 = 0.0;
  double SUPMX2 = 0.0;
};

// The current feature code of each type of a slot, and the slot's detail records.
struct CodeRecords {
  Array1<int, 4> CURCOD{};  // 0 = none
  Array1<std::string, 4> CODE = Array1<std::string, 4>::filled(std::string(4, ' '));
  Array1<std::string, 4> CODDSC = Array1<std::string, 4>::filled(std::string(16, ' '));
  std::array<std::uint8_t, 26> CODDT1{};
  std::array<std::uint8_t, 16> CODDT2{};
  std::array<std::uint8_t, 16> CODDT3{};
  std::array<std::uint8_t, 12> CODDT4{};

  // The detail record of code type t (1 to 4).
  std::span<std::uint8_t> detail(int t);
};

// The text-file header of a slot in memory (record 1 of the text file).
struct TextHeader {
  int TXNBLK = 0;  // first block not yet in the file
  int TXNREC = 0;  // text records
  int TXNLIN = 0;  // line records handed out
  Array1<int, 8> TXHDI{};
  double TXXMN = 9999999.0;  // extents of the texts' boxes
  double TXYMN = 9999999.0;
  double TXXMX = -999999.0;
  double TXYMX = -999999.0;

  // The header of a newly created text file: TXNBLK 2, no records, empty extents.
  static TextHeader new_file() {
    TextHeader h;
    h.TXNBLK = 2;
    return h;
  }
};

// The current text of a slot. set_start_values() and the slot flush give it the new-text and
// box defaults (reset_new_text, reset_box).
struct CurrentText {
  int TXCUR = 0;   // its number; 0 = none
  int TXLCUR = 0;  // current line; 0 = none
  double TXX = 0.0;
  double TXY = 0.0;
  double TXANG = 0.0;  // radians; below -999998: no angle (read back as -999999.0)
  int TXATT1 = 0;      // style: a type-4 feature code
  int TXATT2 = 0;      // 128 x flag + 8 x vertical + horizontal justification
  int TXATT3 = 0;
  int TXATT4 = 0;
  int TXNLN = 0;  // lines of the text
  int TXFLN = 0;  // its first line record (as read; kept up to date by BATXTW)
  std::string TXLINE = std::string(48, ' ');  // the current line
  int BXKIND = 0;                             // tag (1-3) of the last parameter line read; 0 none
  double BXVAL1 = 0.0;                        // "0001": box height (below -998: not given)
  double BXVAL2 = 0.0;                        // "0001": box width
  double BXSIZE = 0.0;                        // "0001": the text's own size
  std::string BXTXT2 = std::string(32, ' ');  // "0002": box-style record
  double BXVAL4 = 0.0;                        // "0001": offset along the up direction
  std::string BXTXT3 = std::string(40, ' ');  // "0003": leader record
};

// The box work record shared by BABOXR, BABOXT and BABOXL: what BABOXR gathered for one text.
struct BoxWork {
  int NTXT = 0;    // the text it describes
  double X = 0.0;  // reference point
  double Y = 0.0;
  double A = 0.0;       // angle in radians (the default one for texts without their own)
  int V = 0;            // vertical justification (1 above, 2 centred, 3 below)
  int Hz = 0;           // horizontal justification (1 right of, 2 centred, 3 left of)
  double scale = 0.0;   // text scale: TXSIZE / 100
  double f = 0.0;       // height factor of the text's style
  double a = 0.0;       // character height factor
  double w0 = 0.0;      // character width, in character heights
  double g = 0.0;       // gap between lines
  double s = 0.0;       // gap between characters
  double mv = 0.0;      // margin above and below, in character heights
  double m = 0.0;       // margin left and right
  int FV = 0;           // height fit mode
  int FH = 0;           // width fit mode
  int own_size = 0;     // style byte 12
  int extra_line = 0;   // style byte 13
  int leaders = 0;      // style byte 14
  int second16 = 0;     // style byte 16
  int second17 = 0;     // style byte 17
  double BXVAL1 = 0.0;  // box measures
  double BXVAL2 = 0.0;
  double BXSIZE = 0.0;
  double BXVAL4 = 0.0;
  int N = 0;       // lines in the box
  int L = 0;       // longest ordinary line
  int nboxes = 0;  // 1, or 2 when a second box applies
  int parameter_lines = 0;
};

}  // namespace surveydb
