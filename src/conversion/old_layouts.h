#pragma once
// Byte layouts the conversion reads and writes besides those of the survey database: header
// record 1 of the early layouts 1.20 and 1.07, the early observation blocks, the block map of
// layout 1.20 and the work files of the early update. Offsets count from 0.

#include "surveydb/layouts.h"

namespace conversion::old {

using surveydb::layout::Run;

// ---- Header record 1, layout 1.20 (versions 1.20 to 1.59; 476 bytes) -------------------------
// The names are those of the current layout (surveydb::layout::hdr1), at this layout's offsets.
struct h120 {
  static constexpr int SRVTAG = 0;
  static constexpr int VERSN = 8;
  static constexpr int IHDR1 = 16;
  static constexpr int NSUPS = 20;
  static constexpr int NOBS = 24;
  static constexpr Run NCODES{28, 4};  // code types 1 to 3
  static constexpr int kCodeTypes = 3;
  static constexpr int IOBMOD = 40;
  static constexpr int IHDR2 = 44;
  static constexpr int RHDR1 = 48;
  static constexpr int RHDR2 = 56;
  static constexpr int RHDR3 = 64;
  static constexpr Run VIEWX1{72, 8};
  static constexpr Run VIEWY1{112, 8};
  static constexpr Run VIEWX2{152, 8};
  static constexpr Run VIEWY2{192, 8};
  static constexpr Run VIEWFL{232, 8};
  static constexpr int RHDR4 = 272;
  static constexpr int RHDR5 = 280;
  static constexpr int RHDR6 = 288;
  static constexpr Run OPTIONS{296, 4};  // option integers 1 to 10
  static constexpr Run CARRIED{336, 4};  // two integers
  static constexpr int IHDR3 = 344;
  static constexpr int IHDR4 = 348;
  static constexpr int IHDR5 = 352;
  static constexpr int IHDR6 = 356;
  static constexpr int HDRDEV = 360;  // character 4
  static constexpr int TEXT1 = 364;   // character 32
  static constexpr int TEXT2 = 396;   // character 40
  static constexpr int TEXT3 = 436;   // character 40
  static constexpr int kText1Width = 32;
  static constexpr int used = 476;
};

// ---- Header record 1, layout 1.07 (versions 1.07 to 1.19; the whole record) ------------------
struct h107 {
  static constexpr int SRVTAG = 0;
  static constexpr int VERSN = 8;
  static constexpr int IHDR1 = 16;
  static constexpr int NSUPS = 20;
  static constexpr int NOBS = 24;
  static constexpr Run NCODES{28, 4};  // code types 1 and 2
  static constexpr int kCodeTypes = 2;
  static constexpr int IOBMOD = 36;
  static constexpr int IHDR2 = 40;
  static constexpr int RHDR1 = 44;
  static constexpr int RHDR2 = 52;
  static constexpr int RHDR3 = 60;
  static constexpr Run VIEWX1{68, 8};
  static constexpr Run VIEWY1{108, 8};
  static constexpr Run VIEWX2{148, 8};
  static constexpr Run VIEWY2{188, 8};
  static constexpr Run VIEWFL{228, 8};
  static constexpr int RHDR4 = 268;
  static constexpr int RHDR5 = 276;
  static constexpr int RHDR6 = 284;
  static constexpr Run OPTIONS{292, 4};  // option integers 1 to 20; 1 to 10 go on
  static constexpr Run CARRIED{372, 4};
  static constexpr int IHDR3 = 380;
  static constexpr int IHDR4 = 384;
  static constexpr int IHDR5 = 388;
  static constexpr int IHDR6 = 392;
  static constexpr int TEXT1 = 396;  // character 36
  static constexpr int TEXT2 = 432;  // character 40
  static constexpr int TEXT3 = 472;  // character 40, ends with the record
  static constexpr int kText1Width = 36;
};

// ---- Observation blocks up to version 1.44 --------------------------------------------------
namespace obs144 {
inline constexpr Run LINKS{462, 2};  // next-observation links (shorts)
inline constexpr int TAIL1 = 504;    // two integers
inline constexpr int TAIL2 = 508;
}  // namespace obs144

// ---- Blocks ---------------------------------------------------------------------------------
inline constexpr int kRecordsPerObservationBlock = 21;
inline constexpr int kFirstObservationBlock107 = 78;
inline constexpr int kFirstObservationBlock120 = 88;
// Observation block b of layout 1.20 is block b + 24 of the rewritten file.
inline constexpr int kObservationShift = 24;
// The block image: blocks 2 to 87 of a layout-1.20 file.
inline constexpr int kFirstImageBlock = 2;
inline constexpr int kLastImageBlock = 87;
inline constexpr int kImageBlocks = kLastImageBlock - kFirstImageBlock + 1;
// Layout 1.07: the block holding the set-up type letters (one byte per set-up).
inline constexpr int kSetupTypeBlock107 = 42;

// ---- Supplementary records of the early layouts ---------------------------------------------
// Layout 1.20 keeps each field of the 256 supplementary records as a run over whole blocks:
// record n's value at byte (n - 1) x width from the start of the field's first block (the
// places the 1.60 rewrite takes them from). Layout 1.07 holds them two blocks earlier.
namespace sup120 {
inline constexpr int kSUPTYP = 44;  // letters, one byte each
inline constexpr int kNSOBS = 59;   // shorts
inline constexpr int kIFSTOB = 60;  // shorts
inline constexpr int kShift107 = 2;
}  // namespace sup120

// ---- Work files of the early update ---------------------------------------------------------
inline constexpr char kNewMasterName[] = "BAPSYS.BAK";
inline constexpr char kOldMasterName[] = "OLDSRV.BAK";

// Observation blocks of a survey with NOBS observations (none when below 1).
constexpr int observation_blocks(int NOBS) {
  return (NOBS + 20) / kRecordsPerObservationBlock;
}

}  // namespace conversion::old
