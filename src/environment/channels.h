#pragma once
// Fixed channel numbers of the run.

namespace environment::channels {

inline constexpr int kErrorLog = 99;     // error log, open for the whole run
inline constexpr int kReportWork = 6;    // report work file (RPTCH)
inline constexpr int kReportFile = 4;    // report file the report is finally saved to
inline constexpr int kNewMaster = 8;     // new master file during the 1.60 rewrite
inline constexpr int kOldTriangle = 98;  // old triangle file during the rebuild

inline constexpr int kSlots = 4;
inline constexpr int kMasterSlot = 1;  // MSLOT

// Master-file, triangle-file and text-file channels of survey slot 1..4 (SRVCH, TRICH, TRXCH).
// Slots 2 to 4 share one channel for their three files.
inline constexpr int srv(int slot) {
  return 10 + slot;
}
inline constexpr int tri(int slot) {
  return slot == 1 ? 15 : 10 + slot;
}
inline constexpr int trx(int slot) {
  return slot == 1 ? 16 : 10 + slot;
}

}  // namespace environment::channels
