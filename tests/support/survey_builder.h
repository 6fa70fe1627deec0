#pragma once
// Builders for master survey files (.SRV) of any version, from field values.
//
// Everything here is written byte by byte with the codec, from its own tables of the layouts,
// and never through the survey database: a test that writes a file here and reads it with the
// database (or the other way round) checks both against each other.
//
//  - HeaderFields / header_record1..3: header records 1 to 3 of versions from 1.60 on; record 1
//    in the layout of 3.16 and later, or (for versions below 3.159, or when asked) with the
//    tail of the 1.60 layout from offset 372 on (HDRDEV, HDRTXT, TXSIZE, ICODB1, IHDR7, RHDR8,
//    ICODB2 at 372, 376, 416, 424, 428, 432, 440).
//  - MasterFile / write_master: a whole file: the header and the blocks from 4 on, with helpers
//    that place observations, supplementary records and feature codes as raw stored values.
//  - Header120 / Header107 / OldMasterFile / write_old_master: the early layouts 1.20 and 1.07.
//
// Defaults are the start values of a fresh survey.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using SrvBlock = std::array<std::uint8_t, 512>;

template <typename T, std::size_t N>
constexpr std::array<T, N> filled(T value) {
  std::array<T, N> a{};
  for (auto& x : a) x = value;
  return a;
}

// Packed option pair i (1 to 10) as a file of version 3.14 or later stores it.
constexpr int pack_option(int i, int hi, int lo) {
  return hi * 16 + lo + ((i == 4 || i == 7) ? 1 : 0);
}

// ---- Header records of versions from 1.60 on ---------------------------------------------------

struct HeaderFields {
  enum class Tail { kByVersion, k160, k316 };

  std::string SRVTAG = "SURVEY  ";
  double VERSN = 3.2;
  Tail tail = Tail::kByVersion;  // by version: 1.60 tail below 3.159

  // record 1, per-slot fields
  int IHDR1 = -1;
  int NSUPS = 0;
  int NOBS = 0;
  std::array<int, 4> NCODES{};  // types 1 to 4
  int IOBMOD = 0;
  int IHDR2 = 0;
  double RHDR1 = 1.5707963267948966;
  double RHDR2 = 0.0;
  double RHDR3 = 1.0;
  int IHDR3 = 0, IHDR4 = 0, IHDR5 = 0, IHDR6 = 0;
  int NTEXT = 0;  // the fields from NTEXT to reserved394 exist in the 3.16 tail only
  char BOXCH1 = 'C';
  int BOXPC1 = 10;
  char BOXCH2 = 'A';
  int BOXPC2 = 50, BOXPC3 = 10, BOXPC4 = 30;
  std::string reserved394 = std::string(18, ' ');
  std::string HDRDEV = "    ";  // the 1.60 tail only
  std::string HDRTXT = std::string(40, ' ');
  double TXSIZE = 500.0;
  std::array<std::uint8_t, 4> ICODB1 = {0, 0, 254, 1};
  int IHDR7 = 1;
  double RHDR8 = 0.0;
  std::array<std::uint8_t, 4> ICODB2 = {2, 2, 20, 15};
  int reserved480 = 0;  // these two exist in the 3.16 tail only
  std::string reserved484 = std::string(8, ' ');

  // record 1, survey-wide fields
  std::array<double, 5> VIEWX1{}, VIEWY1{}, VIEWX2{}, VIEWY2{};
  std::array<double, 5> VIEWFL = {-2.0, -1.0, -1.0, -1.0, -1.0};
  double RHDR4 = 1.0, RHDR5 = 0.75, RHDR6 = 500.0, RHDR7 = 100.0;
  // The ten option integers as stored (start values packed as from 3.14 on).
  std::array<int, 10> P = {1, 1, 49, 18, 16, 0, 0, 0, 0, 0};
  int reserved348 = 0, reserved352 = 0;

  // record 2
  int R2N = 0;
  std::array<double, 6> R2A{};
  std::array<double, 36> R2B = filled<double, 36>(9999999.0);
  std::array<double, 12> R2C{};
  double R2D = 0.0, R2E = 0.0;
  std::array<double, 4> R2F{};
  int R2G = 0, R2H = 0;  // shorts

  // record 3
  int R3N = 0;
  std::array<int, 10> R3I{};
  std::array<double, 14> R3R{};
  int R3K = 0;
  double R3S = 0.0;

  bool old_tail() const;
};

SrvBlock header_record1(const HeaderFields& h);
SrvBlock header_record2(const HeaderFields& h);
SrvBlock header_record3(const HeaderFields& h);

// ---- Record sections ---------------------------------------------------------------------------

// Block and position (from 0) of record n of section s (1 to 11).
int section_block(int s, int n);
int section_position(int s, int n);
int observations_end(int nobs);  // first block after the observation blocks (NOBSEND)

// An observation record as stored.
struct ObsRaw {
  int INDSOB = 0;
  int NSUP = 0;
  int NUO = 0;
  std::int32_t value1 = 0, value2 = 0, value3 = 0;
  int value4 = 0;  // short
  char OBCHR1 = ' ', OBCHR2 = ' ';
  int NEXTOB = 0;
  bool operator==(const ObsRaw&) const = default;
};
void put_observation(SrvBlock& b, int pos, const ObsRaw& o);
ObsRaw get_observation(const SrvBlock& b, int pos);

// A supplementary record as stored.
struct SupRaw {
  int A = 0, B = 0, C = 0;
  char SUPTYP = ' ';
  std::int32_t value1 = 0, value2 = 0;
  int value3 = 0;  // short
  int NSOBS = 0, IFSTOB = 0, short3 = 0, short4 = 0, short5 = 0;
  float bound1 = 0, bound2 = 0, bound3 = 0, bound4 = 0;
  bool operator==(const SupRaw&) const = default;
};
void put_supplementary(SrvBlock& b, int pos, const SupRaw& s);
SupRaw get_supplementary(const SrvBlock& b, int pos);

// Where code n of type t lies: its code, its description and its detail (width by type:
// 26, 16, 16, 12 bytes).
struct CodePlace {
  int code_block, code_offset;
  int desc_block, desc_offset;
  int detail_block, detail_offset, detail_width;
};
CodePlace code_place(int type, int n);

// A whole master file. Blocks not given are 512 zero bytes; the file holds blocks 1 to
// last_block (0: the larger of 111, the highest given block and NOBSEND - 1).
struct MasterFile {
  HeaderFields header;
  std::map<int, SrvBlock> blocks;  // from 4 on
  int last_block = 0;

  SrvBlock& block(int n);  // created as zeros
  void observation(int MO, const ObsRaw& o);
  void supplementary(int NSUP, const SupRaw& s);
  // Code n of type t, with its description and detail (detail shorter than the type's width is
  // padded with zeros).
  void code(int type, int n, std::string_view code, std::string_view description = "",
            const std::vector<std::uint8_t>& detail = {});
  int file_blocks() const;
};

void write_master(const std::string& path, const MasterFile& file);
void write_master(const std::string& path, const HeaderFields& header);

// Block n (from 1) of a file; zeros past its end.
SrvBlock read_block(const std::string& path, int n);
int block_count(const std::string& path);

// ---- Early layouts -----------------------------------------------------------------------------

// Header record 1, layout 1.20 (versions 1.20 to 1.59; 476 bytes).
struct Header120 {
  std::string SRVTAG = "SURVEY  ";
  double VERSN = 1.2;
  int IHDR1 = -1, NSUPS = 0, NOBS = 0;
  std::array<int, 3> NCODES{};
  int IOBMOD = 0, IHDR2 = 0;
  std::array<double, 3> RHDR = {1.5707963267948966, 0.0, 1.0};  // RHDR1 to RHDR3
  std::array<double, 5> VIEWX1{}, VIEWY1{}, VIEWX2{}, VIEWY2{};
  std::array<double, 5> VIEWFL = {-2.0, -1.0, -1.0, -1.0, -1.0};
  std::array<double, 3> RHDR456 = {1.0, 0.75, 500.0};  // RHDR4 to RHDR6
  std::array<int, 10> options{};
  std::array<int, 2> carried{};
  std::array<int, 4> IHDR3456{};
  std::string HDRDEV = "    ";
  std::string text1 = std::string(32, ' ');
  std::string text2 = std::string(40, ' ');
  std::string text3 = std::string(40, ' ');
};
SrvBlock header_record_120(const Header120& h);

// Header record 1, layout 1.07 (versions 1.07 to 1.19; the whole 512 bytes).
struct Header107 {
  std::string SRVTAG = "SURVEY  ";
  double VERSN = 1.07;
  int IHDR1 = -1, NSUPS = 0, NOBS = 0;
  std::array<int, 2> NCODES{};
  int IOBMOD = 0, IHDR2 = 0;
  std::array<double, 3> RHDR = {1.5707963267948966, 0.0, 1.0};
  std::array<double, 5> VIEWX1{}, VIEWY1{}, VIEWX2{}, VIEWY2{};
  std::array<double, 5> VIEWFL = {-2.0, -1.0, -1.0, -1.0, -1.0};
  std::array<double, 3> RHDR456 = {1.0, 0.75, 500.0};
  std::array<int, 20> options{};
  std::array<int, 2> carried{};
  std::array<int, 4> IHDR3456{};
  std::string text1 = std::string(36, ' ');
  std::string text2 = std::string(40, ' ');
  std::string text3 = std::string(40, ' ');
};
SrvBlock header_record_107(const Header107& h);

// First observation block of the early layouts.
inline constexpr int kFirstObservationBlock120 = 88;
inline constexpr int kFirstObservationBlock107 = 78;

// An early-layout master file: block 1 the header, then blocks 2 to last_block (0: the highest
// given block, at least the first observation block - 1 + the observation blocks of NOBS).
struct OldMasterFile {
  SrvBlock header{};
  int nobs = 0;  // sizes the observation part when last_block is 0
  int first_observation_block = kFirstObservationBlock120;
  std::map<int, SrvBlock> blocks;
  int last_block = 0;

  SrvBlock& block(int n);
  // Byte `offset` counted from the start of block `first` (runs on into the next blocks).
  std::uint8_t& byte(int first, int offset);
  void put_text(int first, int offset, std::string_view text);
  // Layout 1.20 places of the feature-code tables (types 1 to 3; attribute k from 1).
  void code120(int type, int n, std::string_view code);
  void attribute120(int type, int n, int k, std::uint8_t value);
  void name120(int type, int n, std::string_view name);
  // Observation MO in the observation blocks (21 to a block from first_observation_block).
  void observation(int MO, const ObsRaw& o);
  // Up to version 1.44: the link run at bytes 462-503 and the two integers at 504 and 508.
  void old_link(int MO, int link);
  // Set-up NSUP (1 to 256) in the runs of layout 1.20 (type letters in block 44, observation
  // counts in block 59, first observations in block 60), or two blocks earlier in layout 1.07.
  void setup120(int NSUP, char SUPTYP, int NSOBS, int IFSTOB, bool layout107 = false);
  void block_tail(int block_number, std::int32_t a, std::int32_t b);
  int file_blocks() const;
};
void write_old_master(const std::string& path, const OldMasterFile& file);

}  // namespace support
