#pragma once
// The conversion chain: one survey at a time from its version to 3.20.
//
//   BATO33  the chain: the early update (BAVUPD, versions 1.07 to 1.59 to the 1.60 layout, with
//           the rewrite BA160W), the triangle file rebuild (TMVUPD) and the staged update
//           (BAV330: BAV205, BAV316, BAV319 and the text model BAV320).
//
// One survey is one transaction: BATO33 runs the stages on a staged copy of the survey's files
// (SurveyTransaction), in the staging folder that is also their work folder for "BAPSYS.BAK"
// and "OLDSRV.BAK", and commits the files they changed or created only when the chain ends
// with a result of 0 or more. A negative result discards the copy: the survey stays byte for
// byte as it was. A survey the chain would leave alone is answered from a read-only look at
// its files, without a copy.
//
// Results: 0 converted; 1 older than 1.07, 2 newer than this program, 3 already at 3.20;
// negative: the code of the stage that failed (below), of the triangle file rebuild, of the
// transaction (transaction.h) or of the check of the converted files (staged_check.h). A
// failure of a record routine is passed up unchanged.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/old_layouts.h"
#include "conversion/staged_check.h"
#include "conversion/transaction.h"
#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "surveydb/record_fields.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace conversion {

using surveydb::Array1;
using surveydb::Block;

// ---- Results ----------------------------------------------------------------------------------
// Ordinary outcomes of the chain (BATO33, BAV330; BAVUPD answers kTooNew for anything above
// 1.60, which the staged update then looks at again).
inline constexpr int kTooOld = 1;          // older than 1.07: not converted
inline constexpr int kTooNew = 2;          // newer than this program: not converted
inline constexpr int kAlreadyCurrent = 3;  // already at 3.20: not converted

// Failures of the early update (BAVUPD and the routines it calls). The block routine BAVUIO
// answers kReadFailed and kWriteFailed, BAV146 these and kTransferFailed, the rewrite BA160W
// kWriteFailed.
inline constexpr int kWrongTag = -1;          // the header tag is not "SURVEY  "
inline constexpr int kReadFailed = -5;        // the master file cannot be opened or read
inline constexpr int kWriteFailed = -6;       // a write into the old master file failed
inline constexpr int kHeaderReadFailed = -6;  // BAVUPD: header record 1 cannot be read
inline constexpr int kTransferFailed = -6;    // BAV146: a block of the image did not move
inline constexpr int kRewriteFailed = -7;     // the new master file could not be written
inline constexpr int kBadSurvey = -8;         // counts or values no survey can have
inline constexpr int kWorkFileUnknown = -8;   // whether a work file is there cannot be told
inline constexpr int kNewMasterFailed = -9;   // "BAPSYS.BAK" cannot be created
inline constexpr int kStaleNewMaster = -11;   // an earlier "BAPSYS.BAK" cannot be erased
inline constexpr int kOldMasterLeft = -12;    // an earlier update left "OLDSRV.BAK"
inline constexpr int kMasterNotSaved = -13;   // the master file cannot be renamed "OLDSRV.BAK"
inline constexpr int kNewMasterNotIn = -14;   // "BAPSYS.BAK" cannot be renamed the master file
inline constexpr int kOldMasterKept = -15;    // "OLDSRV.BAK" cannot be erased
// kNoSpace (-20, transaction.h): too little free space for the update or for the copy.

// Failures of the staged update (BAV330) and of the chain's look at the survey's files.
// The header could not be read, or a step to 3.16, 3.19 or 3.20 failed.
inline constexpr int kStepFailed = -1;
inline constexpr int kMode3Failed = -21;      // the rescaling of observation mode 3 failed
inline constexpr int kMasterNotOpened = -51;  // the master file cannot be opened
// The text file cannot be looked at, created, opened or read; or the triangle statistics failed.
inline constexpr int kTextFileFailed = -52;
inline constexpr int kTriangleNotOpened = -53;  // the triangle file cannot be opened
inline constexpr int kTextFileOpen = -54;       // the text file is open already

class Converter {
 public:
  static constexpr int MSLOT = surveydb::SurveyDb::MSLOT;

  Converter(surveydb::SurveyDb& db, triangulation::TriangleStore& tri, environment::System& sys,
            environment::FileLayer& files, environment::Env& env, environment::ErrorLog& log);
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Start values of the state below (every survey sets what it uses before it uses it).
  void set_start_values();

  // ---- The chain and the early update (chain.cpp) ----------------------------------------
  // Converts the survey whose base name (folder and name, no extension) is the first NCHAR
  // characters of SNAME. The caller's field is left as it is: the stages work on the staged
  // copy's names.
  [[nodiscard]] int BATO33(std::string_view SNAME, int NCHAR);
  // With batched commits, a converted survey's folder is synced once for the surveys converted
  // in it one after the other (their journals are removed at the next survey in another
  // folder, every 64 surveys, by settle() and at the end of the run) instead of once for each.
  // With batch_commits, at most `limit` surveys' commits wait for their settle: each holds its
  // survey's lock and folder open until then (two descriptors), so that a run of many jobs
  // stays well inside the open-file limit.
  void batch_commits(bool on, std::size_t limit = kBatchLimit) {
    batch_ = on;
    batch_limit_ = std::max<std::size_t>(1, limit);
  }
  static constexpr std::size_t kBatchLimit = 64;
  // With a backup, every survey's commit keeps the originals it replaces there first.
  // A run's backup: what it finds of its folders holds for this run only.
  void keep_originals(Backup* backup) {
    backup_ = backup;
    if (backup_ != nullptr) backup_->forget();
  }
  void settle();
  // The examination of each converted survey before its commit (staged_check.h). Without one
  // the stages' results alone decide, as in the tests of the stages themselves.
  void set_staged_check(StagedCheck* check) { check_ = check; }
  // The problems the check found in the last survey, when it ended in kCheckFailed.
  const std::vector<std::string>& check_problems() const { return check_problems_; }
  ~Converter();
  // The early update of the master file SNAME(1:NCHAR) + ".SRV", with WORKDIR as the folder of
  // the work files and of the space check. 0 done or nothing to do (1.60), kTooOld below 1.07,
  // kTooNew above 1.60, negative: failed.
  [[nodiscard]] int BAVUPD(std::string_view SNAME, int NCHAR, const std::string& WORKDIR);
  // Header record 1 (layout 1.20) and the block image between memory and the old master file
  // on SRVCH(MSLOT). MODE 1 reads, any other writes; PART 0 all, 1 header only, 2 header and
  // blocks 2-22, 64-87, 3 header and blocks 23-63. 0; kWrongTag (no block read); kReadFailed
  // the header cannot be read; kWriteFailed the header cannot be written; kTransferFailed a
  // block could not be read or written.
  [[nodiscard]] int BAV146(int MODE, int PART);
  // One 512-byte block: MODE 1 reads record NREC of ICHAN, any other writes it. 0, kReadFailed,
  // kWriteFailed.
  [[nodiscard]] int BAVUIO(int ICHAN, int MODE, int NREC, Block& BUF);

  // ---- The 1.60 rewrite (rewrite160.cpp) -------------------------------------------------
  // Writes blocks 1 to 111 of the new master file open on ICHAN from the header in memory and
  // the block image. 0, or kWriteFailed at the first failing write.
  [[nodiscard]] int BA160W(int ICHAN);

  // ---- The update to 3.20, step by step (version_steps.cpp) -----------------------------------
  [[nodiscard]] int BAV330(std::string_view SNAME, int NCHAR);
  [[nodiscard]] int BAV205(int NAREA);
  [[nodiscard]] int BAV316(int NAREA);
  [[nodiscard]] int BAV319();

  // ---- The 3.20 text model (text_model.cpp) ----------------------------------------------
  [[nodiscard]] int BAV320();

  // ---- State of the survey in hand ---------------------------------------------------------
  // Version of the survey as read by the early update (1.6 once it has rewritten it).
  double SRVVER = 0.0;
  // Layout-1.20 header values that the survey database's header has no place for: the ten
  // option integers (stored as they are into the packed option pairs of the 1.60 file) and
  // the two carried integers.
  Array1<int, 10> OPTINT{};
  Array1<int, 2> CARRIED{};
  // Blocks 2 to 87 of the old master file, by block number.
  Block& image(int b) { return image_[static_cast<std::size_t>(b - old::kFirstImageBlock)]; }
  // Triangle statistics of the survey in hand (TMSTAT).
  int TRINPT = 0;
  int TRIMXP = 0;
  std::array<double, 2> TRIXR{}, TRIYR{}, TRIZR{};
  // Type-4 use counts and the text set of the update to 3.16.
  Array1<int, 15> USE{};
  std::array<std::uint32_t, 8> TXSET{};

 private:
  // chain.cpp
  struct Look;
  Look look_at(SurveyTransaction& tx);
  [[nodiscard]] int check_current_folder();
  [[nodiscard]] int run_chain(const std::string& base, const std::string& work);
  [[nodiscard]] int check_staged(SurveyTransaction& tx, int r);
  void close_survey_channels();
  surveydb::Record1 early_record1();
  [[nodiscard]] int convert_kinds(int L);
  [[nodiscard]] int move_blocks(int L);
  [[nodiscard]] int convert_observations(int L);
  [[nodiscard]] int check_space(const std::string& work, int L);
  [[nodiscard]] int early_update(std::string_view SNAME, int NCHAR, const std::string& WORKDIR);
  [[nodiscard]] int rebuild_triangles(const std::string& base, const std::string& work);
  // version_steps.cpp
  [[nodiscard]] int open_text_file(const std::string& base);
  [[nodiscard]] int read_text_header();
  [[nodiscard]] int staged_steps();
  // text_model.cpp
  [[nodiscard]] int convert_text(int k);

  surveydb::SurveyDb& db_;
  triangulation::TriangleStore& tri_;
  environment::System& sys_;
  environment::FileLayer& files_;
  environment::Env& env_;
  environment::ErrorLog& log_;

  std::array<Block, old::kImageBlocks> image_{};
  std::vector<char> transfer_;  // the survey transaction's copy buffer, kept between surveys
  bool batch_ = false;
  std::size_t batch_limit_ = kBatchLimit;
  Backup* backup_ = nullptr;
  std::vector<SurveyTransaction::Unsettled> unsettled_;
  StagedCheck* check_ = nullptr;
  std::vector<std::string> check_problems_;
};

}  // namespace conversion
