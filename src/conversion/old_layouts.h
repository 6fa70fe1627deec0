#pragma once
// Byte layouts the conversion reads and writes besides those of the survey database: header
// record 1 of the early layouts 1.20 and 1.07, the early observation blocks, the block map of
// layout 1.20 and the work files of the early update. Offsets count from 0.

#include "surveydb/layouts.h"

namespace conversion::old {

using surveydb::layout::Run;

// ---- Header record 1, layout 1.20 (versions 1.20 to 1.59; 476 bytes) -------------------------
namespace h120 {
inline constexpr int SRVTAG = 0;
inline constexpr int VERSN = 8;
inline constexpr int IHDR1 = 16;
inline constexpr int NSUPS = 20;
inline constexpr int NOBS = 24;
inline constexpr Run NCODES{28, 4};  // code types 1 to 3
inline constexpr int IOBMOD = 40;
inline constexpr int IHDR2 = 44;
inline constexpr Run RHDR123{48, 8};
inline constexpr Run VIEWX1{72, 8};
inline constexpr Run VIEWY1{112, 8};
inline constexpr Run VIEWX2{152, 8};
inline constexpr Run VIEWY2{192, 8};
inline constexpr Run VIEWFL{232, 8};
inline constexpr Run RHDR456{272, 8};
inline constexpr Run OPTIONS{296, 4};  // option integers 1 to 10
inline constexpr Run CARRIED{336, 4};  // two integers
inline constexpr Run IHDR3456{344, 4};
inline constexpr int HDRDEV = 360;  // character 4
inline constexpr int TEXT1 = 364;   // character 32
inline constexpr int TEXT2 = 396;   // character 40
inline constexpr int TEXT3 = 436;   // character 40
inline constexpr int kText1Width = 32;
inline constexpr int used = 476;
}  // namespace h120

// ---- Header record 1, layout 1.07 (versions 1.07 to 1.19; the whole record) ------------------
namespace h107 {
inline constexpr int SRVTAG = 0;
inline constexpr int VERSN = 8;
inline constexpr int IHDR1 = 16;
inline constexpr int NSUPS = 20;
inline constexpr int NOBS = 24;
inline constexpr Run NCODES{28, 4};  // code types 1 and 2
inline constexpr int IOBMOD = 36;
inline constexpr int IHDR2 = 40;
inline constexpr Run RHDR123{44, 8};
inline constexpr Run VIEWX1{68, 8};
inline constexpr Run VIEWY1{108, 8};
inline constexpr Run VIEWX2{148, 8};
inline constexpr Run VIEWY2{188, 8};
inline constexpr Run VIEWFL{228, 8};
inline constexpr Run RHDR456{268, 8};
inline constexpr Run OPTIONS{292, 4};  // option integers 1 to 20; 1 to 10 go on
inline constexpr Run CARRIED{372, 4};
inline constexpr Run IHDR3456{380, 4};
inline constexpr int TEXT1 = 396;  // character 36
inline constexpr int TEXT2 = 432;  // character 40
inline constexpr int TEXT3 = 472;  // character 40, ends with the record
inline constexpr int kText1Width = 36;
}  // namespace h107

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

// ---- Work files of the early update ---------------------------------------------------------
inline constexpr char kNewMasterName[] = "BAPSYS.BAK";
inline constexpr char kOldMasterName[] = "OLDSRV.BAK";

// Observation blocks of a survey with NOBS observations (none when below 1).
constexpr int observation_blocks(int NOBS) {
  return (NOBS + 20) / kRecordsPerObservationBlock;
}

}  // namespace conversion::old
