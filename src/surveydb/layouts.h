#pragma once
// Byte layouts of the master survey file (the three header records, the record sections and
// the record kinds inside their 512-byte blocks) and of the text file (its header, text and
// line blocks, the text-box parameter lines and the records they carry). Every table appears
// here once; the routines reach each field through these names. Offsets count from 0.

namespace surveydb::layout {

// A field stored as a run of slots, one per record position of its block:
// the field of position pos (from 0) is at start + pos * width.
struct Run {
  int start;
  int width;
  constexpr int at(int pos) const { return start + pos * width; }
};

// ---- Header record 1 ------------------------------------------------------------------------
// One struct per layout of the record, naming every field at its offset; the early layouts 1.07
// and 1.20 (conversion/old_layouts.h) use the same names at theirs, so that one field list
// (header_fields.h) moves the record in each layout. A layout does not name a field it lacks.
struct hdr1 {
  static constexpr int SRVTAG = 0;  // character 8, "SURVEY  "
  static constexpr int VERSN = 8;   // real
  static constexpr int IHDR1 = 16;
  static constexpr int NSUPS = 20;
  static constexpr int NOBS = 24;
  static constexpr Run NCODES{28, 4};  // code types 1 to 4
  static constexpr int kCodeTypes = 4;
  static constexpr int IOBMOD = 44;
  static constexpr int IHDR2 = 48;
  static constexpr int RHDR1 = 52;  // real
  static constexpr int RHDR2 = 60;
  static constexpr int RHDR3 = 68;
  static constexpr Run VIEWX1{76, 8};  // views 1 to 5
  static constexpr Run VIEWY1{116, 8};
  static constexpr Run VIEWX2{156, 8};
  static constexpr Run VIEWY2{196, 8};
  static constexpr Run VIEWFL{236, 8};
  static constexpr int RHDR4 = 276;  // real
  static constexpr int RHDR5 = 284;
  static constexpr int RHDR6 = 292;
  static constexpr int RHDR7 = 300;
  static constexpr Run OPTIONS{308, 4};  // packed option pairs 1 to 10
  static constexpr Run CARRIED{348, 4};  // two reserved integers, carried as read
  static constexpr int IHDR3 = 356;
  static constexpr int IHDR4 = 360;
  static constexpr int IHDR5 = 364;
  static constexpr int IHDR6 = 368;

  // From offset 372 on, files written before version 3.16 have another layout (the one the 1.60
  // rewrite writes). The reader picks one by the version in the record.
  struct Tail316 {
    static constexpr int NTEXT = 372;
    static constexpr int BOXCH1 = 376;  // character 1
    static constexpr int BOXPC1 = 377;
    static constexpr int BOXCH2 = 381;  // character 1
    static constexpr int BOXPC2 = 382;
    static constexpr int BOXPC3 = 386;
    static constexpr int BOXPC4 = 390;
    static constexpr int RESERVED_394 = 394;  // character 18
    static constexpr int HDRTXT = 412;        // character 40
    static constexpr int TXSIZE = 452;        // real
    static constexpr int ICODB1 = 460;        // four bytes
    static constexpr int IHDR7 = 464;
    static constexpr int RHDR8 = 468;         // real
    static constexpr int ICODB2 = 476;        // four bytes
    static constexpr int RESERVED_480 = 480;  // integer, then character 8
    static constexpr int used = 492;          // bytes of the record in use
  };
  struct Tail160 {
    static constexpr int HDRDEV = 372;  // character 4
    static constexpr int HDRTXT = 376;
    static constexpr int TXSIZE = 416;
    static constexpr int ICODB1 = 424;
    static constexpr int IHDR7 = 428;
    static constexpr int RHDR8 = 432;
    static constexpr int ICODB2 = 440;
    static constexpr int used = 444;
  };
  static constexpr int kReserved394Width = 18;
  static constexpr int kReserved480Width = 12;
  static constexpr int kHdrtxtWidth = 40;
  static constexpr int kHdrdevWidth = 4;

  // Files of a version below this carry the 1.60 tail.
  static constexpr double kFirstVersionOf316Tail = 3.159;
  // Files of a version above this hold option pairs 4 and 7 with the +1 of the packing.
  static constexpr double kLastVersionWithoutOptionOffset = 3.13;
};

// ---- Header record 2 (488 bytes used) -------------------------------------------------------
namespace hdr2 {
inline constexpr int R2N = 0;
inline constexpr Run R2A{4, 8};    // 6 reals
inline constexpr Run R2B{52, 8};   // 36 reals, a 4 x 9 array, first index fastest
inline constexpr Run R2C{340, 8};  // 12 reals, a 3 x 4 array
inline constexpr int R2D = 436;
inline constexpr int R2E = 444;
inline constexpr Run R2F{452, 8};  // 4 reals
inline constexpr int R2G = 484;    // short
inline constexpr int R2H = 486;    // short
inline constexpr int used = 488;
}  // namespace hdr2

// ---- Header record 3 (168 bytes used) -------------------------------------------------------
namespace hdr3 {
inline constexpr int R3N = 0;
inline constexpr Run R3I{4, 4};   // 10 integers
inline constexpr Run R3R{44, 8};  // 14 reals
inline constexpr int R3K = 156;
inline constexpr int R3S = 160;
inline constexpr int used = 168;
}  // namespace hdr3

// ---- Record sections ------------------------------------------------------------------------
// Section s (1 to 11): first block, records per block, capacity in records. Section 11 grows at
// the end of the file; its capacity is the survey's observation limit.
struct Section {
  int FIRSTBLK;
  int RPBLK;
  int capacity;
};
inline constexpr Section kSections[11] = {
    {5, 128, 256},     // 1 feature codes of type 1
    {29, 128, 256},    // 2 feature codes of type 2
    {47, 128, 256},    // 3 feature codes of type 3
    {4, 16, 16},       // 4 feature codes of type 4 with descriptions and details
    {7, 12, 264},      // 5 descriptions and details of type-1 codes
    {31, 16, 256},     // 6 descriptions and details of type-2 codes
    {49, 16, 256},     // 7 descriptions and details of type-3 codes
    {65, 85, 255},     // 8
    {68, 12, 264},     // 9
    {90, 12, 264},     // 10 supplementary records
    {112, 21, 32500},  // 11 observation records
};
inline constexpr const Section& section(int s) {
  return kSections[s - 1];
}

inline constexpr int kObservationSection = 11;
inline constexpr int kSupplementarySection = 10;
inline constexpr int kLastFixedBlock = 111;  // blocks 1 to 111 form the fixed part
inline constexpr int kFirstObservationBlock = 112;
inline constexpr int kMaxObservations = 32500;
inline constexpr int kMaxSupplementary = 255;
// Highest block a survey can use: the one holding observation 32500.
inline constexpr int kLastBlock = kFirstObservationBlock + (kMaxObservations - 1) / 21;

// ---- Observation block (section 11, 21 records) ---------------------------------------------
namespace obs {
inline constexpr Run INDSOB{0, 1};   // unsigned byte
inline constexpr Run NSUP{21, 1};    // unsigned byte
inline constexpr Run NUO{42, 2};     // short
inline constexpr Run VALUE1{84, 4};  // integer
inline constexpr Run VALUE2{168, 4};
inline constexpr Run VALUE3{252, 4};
inline constexpr Run VALUE4{336, 2};  // short
inline constexpr Run OBCHR1{378, 1};
inline constexpr Run OBCHR2{399, 1};
inline constexpr Run NEXTOB{420, 2};     // short
inline constexpr int kMeasured = 64;     // bit 6 of INDSOB
inline constexpr int kCoordinated = 32;  // bit 5 of INDSOB
}  // namespace obs

// ---- Supplementary block (section 10, 12 records) -------------------------------------------
namespace sup {
inline constexpr Run ISUPA{0, 1};
inline constexpr Run ISUPB{12, 1};
inline constexpr Run ISUPC{24, 1};
inline constexpr Run SUPTYP{36, 1};
inline constexpr Run SUPV1{48, 4};   // integer, x 10^8
inline constexpr Run SUPV2{96, 4};   // integer, x 10^8
inline constexpr Run SUPV3{144, 2};  // short, x 1000
inline constexpr Run NSOBS{168, 2};
inline constexpr Run IFSTOB{192, 2};
inline constexpr Run ISUPI3{216, 2};
inline constexpr Run ISUPI4{240, 2};
inline constexpr Run ISUPI5{264, 2};
inline constexpr Run SUPMN1{288, 4};  // 4-byte real
inline constexpr Run SUPMN2{336, 4};
inline constexpr Run SUPMX1{384, 4};
inline constexpr Run SUPMX2{432, 4};
}  // namespace sup

// ---- Feature codes (sections 1 to 7) --------------------------------------------------------
// Per code type 1 to 4: where the four-character code, the 16-character description and the
// detail record of code number n lie (record n of the given sections), and the type's limit.
struct CodeType {
  int code_section;
  Run CODE;
  int desc_section;
  Run CODDSC;
  Run detail;
  int limit;
};
inline constexpr CodeType kCodeTypes[4] = {
    {1, {0, 4}, 5, {0, 16}, {192, 26}, 255},
    {2, {0, 4}, 6, {0, 16}, {256, 16}, 255},
    {3, {0, 4}, 7, {0, 16}, {256, 16}, 255},
    {4, {0, 4}, 4, {64, 16}, {320, 12}, 15},
};
inline constexpr const CodeType& code_type(int t) {
  return kCodeTypes[t - 1];
}
inline constexpr int kCodeWidth = 4;
inline constexpr int kDescriptionWidth = 16;
// Type-4 detail bytes holding the use count, high byte first.
inline constexpr int kUseCountHigh = 10;
inline constexpr int kUseCountLow = 11;

// ---- Text file (.TRX) -------------------------------------------------------------------------
// Block 1 is the header; from block 2 on the file is a run of groups of three blocks. Group g
// (from 1) is blocks 3g - 1, 3g, 3g + 1: the first holds text records 20(g - 1) + 1 to 20g, the
// other two line records 20(g - 1) + 1 to 20g, ten each.
namespace trx {

// Header record (block 1, 76 bytes used; files before 2.05 use the first 44).
inline constexpr int TXNBLK = 0;    // first block not yet in the file
inline constexpr int TXNREC = 4;    // text records in use
inline constexpr int TXNLIN = 8;    // line records handed out
inline constexpr Run TXHDI{12, 4};  // 8 integers
inline constexpr int TXXMN = 44;    // real
inline constexpr int TXYMN = 52;
inline constexpr int TXXMX = 60;
inline constexpr int TXYMX = 68;
inline constexpr int kHeaderUsed = 76;
inline constexpr int kHeaderWithoutExtents = 44;
inline constexpr int kTextHdi = 8;
// Extents of a file without texts.
inline constexpr double kEmptyMin = 9999999.0;
inline constexpr double kEmptyMax = -999999.0;

// Groups.
inline constexpr int kFirstGroupBlock = 2;  // a new file has TXNBLK 2
inline constexpr int kBlocksPerGroup = 3;
inline constexpr int kTextsPerBlock = 20;
inline constexpr int kLinesPerBlock = 10;

// Text-record block: 20 records, each field a run of 20 slots; bytes 500-511 unused.
inline constexpr Run TXX{0, 8};      // real
inline constexpr Run TXY{160, 8};    // real
inline constexpr Run TXANG{320, 2};  // short, pi/9000 radian
inline constexpr Run TXATT1{360, 1};
inline constexpr Run TXATT2{380, 1};
inline constexpr Run TXATT3{400, 1};
inline constexpr Run TXNLN{420, 1};
inline constexpr Run TXFLN{440, 2};  // short
inline constexpr Run TXATT4{480, 1};

// Line-record block: 10 records; bytes 500-511 unused.
inline constexpr Run TXLINE{0, 48};  // characters
inline constexpr Run TXNXL{480, 2};  // short; 0 or less: none linked
inline constexpr int kLineWidth = 48;

// Block and position (from 0) of text record T and of line record L (both from 1).
constexpr int text_block(int T) {
  return kBlocksPerGroup * ((T - 1) / kTextsPerBlock) + kFirstGroupBlock;
}
constexpr int text_position(int T) {
  return (T - 1) % kTextsPerBlock;
}
constexpr int line_block(int L) {
  const int h = (L - 1) / kLinesPerBlock;
  return kBlocksPerGroup * (h / 2) + h % 2 + kFirstGroupBlock + 1;
}
constexpr int line_position(int L) {
  return (L - 1) % kLinesPerBlock;
}

// Limits. Line-record numbers are stored in shorts; new ones are handed out up to
// kLineStorageLimit. Text numbers get the same bound, so that TXNBLK stays small and every
// count of a header can be checked against it.
inline constexpr int kLineStorageLimit = 32000;
inline constexpr int kMaxLineRecords = 32767;
inline constexpr int kMaxTexts = 32767;
inline constexpr int kMaxLinesPerText = 255;  // TXNLN is a byte
// One past the last block the largest file can have.
inline constexpr int kMaxTXNBLK = kFirstGroupBlock + kBlocksPerGroup * ((kMaxTexts + 19) / 20);

// Angles: stored in pi/9000 radian, 0 to 18000; above 18000 no angle.
inline constexpr int kAngleUnitsPerPi = 9000;
inline constexpr int kMaxStoredAngle = 18000;
inline constexpr int kNoAngleStored = 32000;
inline constexpr double kNoAngle = -999999.0;
inline constexpr double kNoAngleBelow = -999998.0;  // an angle below this is "none"

// Text-box parameter lines: lines 1 to 3 whose first character is TXMARK and whose
// characters 2 to 5 are a tag. Fields by character position (from 1) and width.
inline constexpr char TXMARK = '\0';
inline constexpr int kLastParameterLine = 3;
inline constexpr int kTagStart = 2;
inline constexpr int kTagWidth = 4;
inline constexpr const char* kTags[3] = {"0001", "0002", "0003"};
struct Field {
  int first;  // character position, from 1
  int width;
  constexpr int offset() const { return first - 1; }
};
inline constexpr int kBoxDecimals = 3;            // the reals of "0001" have 3 decimals
inline constexpr Field BXVAL1{6, 8};              // "0001": box height
inline constexpr Field BXVAL2{14, 8};             // "0001": box width
inline constexpr Field BXSIZE{22, 10};            // "0001": the text's own size
inline constexpr Field BXVAL4{32, 8};             // "0001": offset along the text's up direction
inline constexpr Field BXTXT2{6, 32};             // "0002": box-style record
inline constexpr Field BXTXT3{6, 40};             // "0003": leader record
inline constexpr double kNotGivenBelow = -998.0;  // a box measure below this is not given
inline constexpr double kNotGiven = -999.0;       // the default of the box height and width

}  // namespace trx

// ---- Box-style record (BXTXT2, 32 bytes read unsigned; byte numbers from 1) ------------------
namespace boxstyle {
inline constexpr int kWidth = 32;
inline constexpr int HEIGHT = 1;                        // a = byte / 10
inline constexpr int WIDTH_HI = 2, WIDTH_LO = 3;        // w0 = (hi * 100 + lo) / 1000
inline constexpr int LINE_GAP = 4;                      // g = byte / 10
inline constexpr int CHAR_GAP_HI = 5, CHAR_GAP_LO = 6;  // s = (hi * 100 + lo) / 1000
inline constexpr int MARGIN_V = 7;                      // mv = byte / 10
inline constexpr int MARGIN_H = 8;                      // m = byte / 10
inline constexpr int FIT_V = 9;                         // FV
inline constexpr int FIT_H = 10;                        // FH
inline constexpr int OWN_SIZE = 12;                     // > 0: height from BXSIZE
inline constexpr int EXTRA_LINE = 13;                   // "T", "t", "I", "i": one line more
inline constexpr int LEADERS = 14;                      // 1: the text has leader lines
inline constexpr int SECOND_16 = 16;                    // second-box rule
inline constexpr int SECOND_17 = 17;                    // second-box rule
// The record taken for a text without parameter lines: a 1.0, w0 0.667, g 0.5, s 0.333,
// mv 0, m 0, FV 1, FH 1, byte 12 0, byte 13 "N", byte 14 3, byte 16 0, byte 17 "T".
inline constexpr unsigned char kDefault[kWidth] = {
    10,  6,   67,  5,   3,   33,  0,   0,   1,   1,   ' ', 0,   'N', 3,   ' ', 0,
    'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}  // namespace boxstyle

// ---- Leader record (BXTXT3, 40 bytes; byte numbers from 1) -----------------------------------
// Leader j (1 to 4): start code K, end code T, and two little-endian integers X and Y.
namespace leader {
inline constexpr int kWidth = 40;
inline constexpr int kLeaders = 4;
constexpr int K(int j) {
  return j;
}
constexpr int T(int j) {
  return 4 + j;
}
constexpr int X(int j) {
  return 9 + 4 * (j - 1);
}
constexpr int Y(int j) {
  return 25 + 4 * (j - 1);
}
inline constexpr int kFreePoint = 10;  // code of a free point; 1-9 box positions, 11-19 10 + one
inline constexpr int kUnusedBlank = 32;
inline constexpr double kPointScale = 1000.0;  // free-point offsets in thousandths of a unit
}  // namespace leader

}  // namespace surveydb::layout
