#pragma once
// Byte layouts of the master survey file: the three header records, the record sections and
// the record kinds inside their 512-byte blocks. Every table appears here once; the routines
// reach each field through these names. Offsets count from 0.

namespace surveydb::layout {

// A field stored as a run of slots, one per record position of its block:
// the field of position pos (from 0) is at start + pos * width.
struct Run {
  int start;
  int width;
  constexpr int at(int pos) const { return start + pos * width; }
};

// ---- Header record 1 ------------------------------------------------------------------------
namespace hdr1 {
inline constexpr int SRVTAG = 0;  // character 8, "SURVEY  "
inline constexpr int VERSN = 8;   // real
inline constexpr int IHDR1 = 16;
inline constexpr int NSUPS = 20;
inline constexpr int NOBS = 24;
inline constexpr Run NCODES{28, 4};  // code types 1 to 4
inline constexpr int IOBMOD = 44;
inline constexpr int IHDR2 = 48;
inline constexpr int RHDR1 = 52;
inline constexpr int RHDR2 = 60;
inline constexpr int RHDR3 = 68;
inline constexpr Run VIEWX1{76, 8};  // views 1 to 5
inline constexpr Run VIEWY1{116, 8};
inline constexpr Run VIEWX2{156, 8};
inline constexpr Run VIEWY2{196, 8};
inline constexpr Run VIEWFL{236, 8};
inline constexpr int RHDR4 = 276;
inline constexpr int RHDR5 = 284;
inline constexpr int RHDR6 = 292;
inline constexpr int RHDR7 = 300;
inline constexpr Run OPTIONS{308, 4};     // packed option pairs 1 to 10
inline constexpr int RESERVED_348 = 348;  // two reserved integers, 8 bytes
inline constexpr int IHDR3 = 356;
inline constexpr int IHDR4 = 360;
inline constexpr int IHDR5 = 364;
inline constexpr int IHDR6 = 368;

// From offset 372 on, files written before version 3.16 have another layout (the one the 1.60
// rewrite writes). Both are tabled here; the reader picks one by the version in the record.
struct Tail {
  int NTEXT;   // -1: not in this layout
  int BOXCH1;  // character 1
  int BOXPC1;
  int BOXCH2;  // character 1
  int BOXPC2;
  int BOXPC3;
  int BOXPC4;
  int RESERVED_394;  // character 18
  int HDRDEV;        // character 4; -1: not in this layout
  int HDRTXT;        // character 40
  int TXSIZE;        // real
  int ICODB1;        // four bytes
  int IHDR7;
  int RHDR8;         // real
  int ICODB2;        // four bytes
  int RESERVED_480;  // integer, then character 8
  int used;          // bytes of the record in use
};
inline constexpr Tail kTail316{372, 376, 377, 381, 382, 386, 390, 394, -1,
                               412, 452, 460, 464, 468, 476, 480, 492};
inline constexpr Tail kTail160{-1,  -1,  -1,  -1,  -1,  -1,  -1, -1, 372,
                               376, 416, 424, 428, 432, 440, -1, 444};
inline constexpr int kReserved394Width = 18;
inline constexpr int kReserved480Width = 12;
inline constexpr int kHdrtxtWidth = 40;
inline constexpr int kHdrdevWidth = 4;

// Files of a version below this carry the 1.60 tail.
inline constexpr double kFirstVersionOf316Tail = 3.159;
// Files of a version above this hold option pairs 4 and 7 with the +1 of the packing.
inline constexpr double kLastVersionWithoutOptionOffset = 3.13;
}  // namespace hdr1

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

}  // namespace surveydb::layout
