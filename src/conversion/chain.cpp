// The conversion chain (BATO33) with its survey transaction, and the early update of master
// files of versions 1.07 to 1.59 (BAVUPD, BAV146, BAVUIO).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "common/paths.h"
#include "common/record_io.h"
#include "conversion/converter.h"
#include "conversion/old_layouts.h"
#include "conversion/transaction.h"
#include "conversion/versions.h"
#include "environment/channels.h"
#include "surveydb/record_fields.h"

namespace conversion {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using common::put_i16;
using common::put_i32;
using old::h107;
using old::h120;
using surveydb::SurveyDb;
using surveydb::SurveyFile;
using surveydb::layout::hdr1;
namespace obs = surveydb::layout::obs;

namespace {

using namespace versions;

std::string join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Whether a work file is there: exists, and true when that could be told (only "no such file"
// means absent).
bool work_file_present(environment::Env& env, const std::string& path, bool& exists) {
  environment::FileInfo info;
  const int r = env.stat(path, info);
  exists = r == 0 && !info.is_dir;
  return r == 0 || r == ENOENT;
}

// Header record 1 in early layout L (h120 or h107): the fields every layout has, then the
// device name (1.20 only) and three texts. Read, text 1 goes into the front of HDRTXT and then
// texts 2 and 3 each into the whole of it; written, the front of HDRTXT is text 1 and the whole
// of it texts 2 and 3. Only the record's own 512 bytes are read: HDRTXT is text 3.
template <class L, class Io>
void early_record1_fields(Io& io, surveydb::Record1& r) {
  surveydb::record1_front<L>(io, r);
  if constexpr (requires { L::HDRDEV; }) io.text(L::HDRDEV, hdr1::kHdrdevWidth, r.h.HDRDEV);
  io.text_front(L::TEXT1, L::kText1Width, r.h.HDRTXT);
  io.text(L::TEXT2, hdr1::kHdrtxtWidth, r.h.HDRTXT);
  io.text(L::TEXT3, hdr1::kHdrtxtWidth, r.h.HDRTXT);
}

}  // namespace

Converter::Converter(surveydb::SurveyDb& db, triangulation::TriangleStore& tri,
                     environment::System& sys, environment::FileLayer& files, environment::Env& env,
                     environment::ErrorLog& log)
    : db_(db), tri_(tri), sys_(sys), files_(files), env_(env), log_(log) {}

Converter::~Converter() {
  settle();
}

void Converter::settle() {
  if (unsettled_.empty()) return;
  SurveyTransaction::settle(env_, transfer_, unsettled_);
  unsettled_.clear();
}

void Converter::set_start_values() {
  SRVVER = 0.0;
  OPTINT = {};
  CARRIED = {};
  for (Block& b : image_) b.fill(0);
  TRINPT = TRIMXP = 0;
  TRIXR = TRIYR = TRIZR = {};
  USE = {};
  TXSET.fill(0);
}

// ---- The chain --------------------------------------------------------------------------------

// What a read-only look at a survey's master file shows.
struct Converter::Look {
  enum Kind { kFailed, kShort, kRead };
  Kind kind = kFailed;
  std::string tag;
  double version = 0.0;
};

Converter::Look Converter::look_at(SurveyTransaction& tx) {
  Look look;
  int fd = -1;
  if (tx.open_original(kMasterPart, fd) != 0) return look;
  std::uint8_t head[16] = {};
  std::size_t got = 0;
  const int r = env_.pread(fd, head, sizeof head, 0, got);
  (void)env_.close(fd);
  if (r != 0) return look;
  if (got < sizeof head) {
    look.kind = Look::kShort;
    return look;
  }
  look.kind = Look::kRead;
  look.tag = get_text(head, 0, 8);
  look.version = get_f64(head, 8);
  return look;
}

// Whether a survey file is there and can be opened for reading.
static bool readable_file(environment::Env& env, SurveyTransaction& tx, SurveyPart part) {
  int fd = -1;
  if (tx.open_original(part, fd) != 0) return false;
  (void)env.close(fd);
  return true;
}

// The early update keeps its work files in the process's current folder; files left there by
// an earlier run are looked at before a survey of versions 1.07 to 1.59 is touched. Another
// survey's half-finished swap may have left its only complete copy there, so an "OLDSRV.BAK"
// is looked for first, and a stale "BAPSYS.BAK" is erased only when there is none.
int Converter::check_current_folder() {
  std::string cwd;
  sys_.MXCDIR(cwd);  // empty when unknown: the names are then taken relative to it
  bool exists = false;
  if (!work_file_present(env_, join(cwd, old::kOldMasterName), exists)) return kWorkFileUnknown;
  if (exists) return kOldMasterLeft;
  if (!work_file_present(env_, join(cwd, old::kNewMasterName), exists)) return kWorkFileUnknown;
  if (exists && sys_.MXERAS(join(cwd, old::kNewMasterName)) != 0) return kStaleNewMaster;
  return 0;
}

int Converter::BATO33(std::string_view SNAME, int NCHAR) {
  const std::size_t n = static_cast<std::size_t>(
      std::clamp<long long>(NCHAR, 0, static_cast<long long>(SNAME.size())));
  const std::string base(SNAME.substr(0, n));
  if (common::trim_right(base).empty()) return kReadFailed;  // no master file can be named

  if (!unsettled_.empty()) {
    const std::string& last = unsettled_.back().base;
    if (unsettled_.size() >= batch_limit_ ||
        common::folder_prefix(last) != common::folder_prefix(base)) {
      settle();
    }
  }
  check_problems_.clear();
  SurveyTransaction tx(env_, transfer_);
  // One run per survey: nothing below is looked at while another run may be changing it.
  // In a folder the user may not write, no run of this user can change the survey: it is
  // only looked at, so that a survey the chain would leave alone is still answered.
  const int locked = tx.lock(base);
  const bool look_only = locked == kSurveyReadOnly;
  if (locked != 0 && !look_only) return locked > 0 ? kReadFailed : locked;
  // What an interrupted run left is completed or removed first: the survey's own files are
  // then the ones every decision below is taken on. Without the right to finish it, the
  // survey's files may be half committed, and are not answered for.
  if (look_only) {
    if (!tx.nothing_staged()) return kSurveyReadOnly;
  } else if (int r = tx.recover(); r != 0) {
    return r;
  }

  // The survey's files as they are: a name that is there but is not a plain file (a folder, a
  // link, a device) is refused with that file's result before anything is staged, and a look
  // that fails for another reason than "no such file" fails the survey.
  std::array<SurveyTransaction::Original, 3> files;
  if (tx.inspect(files) != 0) return kReadFailed;
  using Original = SurveyTransaction::Original;
  if (files[kMasterPart].state != Original::kRegular) return kReadFailed;
  if (files[kTrianglePart].state == Original::kOther) return kTriangleNotOpened;
  if (files[kTextPart].state == Original::kOther) return kTextFileFailed;

  // A survey the chain leaves alone is answered from a read-only look, without a copy.
  const Look look = look_at(tx);
  if (look.kind == Look::kFailed) return kReadFailed;
  bool early = true;  // the version is unknown until the chain reads it
  if (look.kind == Look::kRead) {
    if (look.tag != kSurveyTag) return kWrongTag;
    const double v = look.version;
    SRVVER = v;
    const bool refused = v < kBefore107 || v > db_.DBVERS - 0.001;
    if (refused && readable_file(env_, tx, kTrianglePart) && readable_file(env_, tx, kTextPart)) {
      if (v < kBefore107) return kTooOld;
      return v > db_.DBVERS + 0.0001 ? kTooNew : kAlreadyCurrent;
    }
    early = v >= kBefore107 && v <= kUpTo159;
  }
  if (look_only) return kSurveyReadOnly;
  if (early) {
    if (int r = check_current_folder(); r != 0) return r;
  }
  // The master is rewritten by every conversion: one the user may not replace is refused
  // here, the others at the commit, when it is known which of them changed.
  if (!tx.may_replace(files[kMasterPart].info)) return kSurveyReadOnly;

  if (int r = tx.begin(); r != 0) return r;
  tx.keep_originals(backup_);
  // From here on nothing is reached by a path through the survey's folder: the stages open,
  // look at and rename the staged files by bare names through the staging folder's
  // descriptor, their work folder is that folder, and a folder swapped for a link meanwhile
  // changes nothing they touch.
  files_.bind(&tx.staged_env());
  files_.set_read_ahead(true);  // the stages read the staged files' records many times over
  int r = run_chain(tx.staged_name(), "");
  close_survey_channels();
  files_.set_read_ahead(false);
  // What the stages wrote is read back through the same descriptors before it may replace
  // anything, and the original, where it is needed, through the survey folder's.
  if (r >= 0) r = check_staged(tx, r);
  files_.bind(nullptr);
  if (r < 0) {
    tx.discard();
    return r;
  }
  if (int c = tx.commit(batch_); c != 0) return c;
  if (auto u = tx.take_unsettled()) unsettled_.push_back(std::move(*u));
  return r;
}

// What the stages wrote is read back and examined before it may replace anything: a survey
// with a problem its original did not have is a failed conversion, whatever the stages said.
int Converter::check_staged(SurveyTransaction& tx, int r) {
  if (check_ == nullptr) return r;
  if (check_->check(tx.staged_env(), tx.staged_name(), tx.survey_env(), tx.staged_name(), r == 0,
                    check_problems_) == 0) {
    return r;
  }
  // The check named the files as it reached them, by bare names; the user knows them by the
  // survey's own path.
  const std::string folder = common::folder_prefix(tx.base());
  for (std::string& p : check_problems_) {
    if (p.starts_with(tx.staged_name() + ".")) p.insert(0, folder);
  }
  log_.line("BATO33 : converted files failed their check: " + tx.base());
  // Each problem once; a survey damaged throughout still makes a log of bounded length.
  constexpr std::size_t kLogged = 20;
  for (std::size_t i = 0; i < check_problems_.size() && i < kLogged; ++i)
    log_.line("  " + check_problems_[i]);
  if (check_problems_.size() > kLogged)
    log_.line("  ... " + std::to_string(check_problems_.size()) + " problems in all");
  return kCheckFailed;
}

int Converter::run_chain(const std::string& base, const std::string& work) {
  const int nchar = static_cast<int>(base.size());
  int r = BAVUPD(base, nchar, work);
  if (r < 0) return r;
  if (r == 0) {
    r = rebuild_triangles(base, work);
    if (r < 0) return r;
  }
  return BAV330(base, nchar);
}

// The triangle file of the survey in hand, to triangle-file version 2.1; the old-layout
// rebuild works in the same work folder as the early update.
int Converter::rebuild_triangles(const std::string& base, const std::string& work) {
  return tri_.TMVUPD(base, static_cast<int>(base.size()), SurveyDb::TRICH(MSLOT),
                     environment::channels::kOldTriangle, work);
}

// Every stage closes what it opened; this only makes sure no channel still holds a staged file
// when the copy is committed or thrown away, and that the triangle store keeps nothing of it.
void Converter::close_survey_channels() {
  for (int ch : {SurveyDb::SRVCH(MSLOT), SurveyDb::TRICH(MSLOT), SurveyDb::TRXCH(MSLOT),
                 environment::channels::kNewMaster, environment::channels::kOldTriangle}) {
    // The stage that wrote the file judged its own close; this one only frees the channel.
    if (files_.is_open(ch)) (void)files_.close(ch);
  }
  tri_.TMINIT(0);
  db_.NAOPEN(MSLOT) = 0;
}

// ---- Block transfers --------------------------------------------------------------------------

int Converter::BAVUIO(int ICHAN, int MODE, int NREC, Block& BUF) {
  // Only a channel of 512-byte records is read into (or written from) a block.
  if (files_.record_length(ICHAN) != surveydb::kBlockSize)
    return MODE == 1 ? kReadFailed : kWriteFailed;
  if (MODE == 1) return files_.read(ICHAN, NREC, BUF.data()) == 0 ? 0 : kReadFailed;
  return files_.write(ICHAN, NREC, BUF.data(), BUF.size()) == 0 ? 0 : kWriteFailed;
}

// ---- Header record 1 in the early layouts -----------------------------------------------------

surveydb::Record1 Converter::early_record1() {
  return {db_.header(MSLOT), db_.master(), OPTINT, CARRIED};
}

int Converter::BAV146(int MODE, int PART) {
  const int ch = SurveyDb::SRVCH(MSLOT);
  const int dir = MODE == 1 ? 1 : 2;
  Block rec{};
  surveydb::Record1 r = early_record1();
  if (dir == 1) {
    if (BAVUIO(ch, 1, 1, rec) != 0) return kReadFailed;
    const common::BlockReader in(rec.data());
    early_record1_fields<h120>(in, r);
    SRVVER = r.VERSN;
    if (r.SRVTAG != kSurveyTag) return kWrongTag;
  } else {
    r.SRVTAG = kSurveyTag;
    r.VERSN = kVersion160;
    const common::BlockWriter out(rec.data());
    early_record1_fields<h120>(out, r);
    if (BAVUIO(ch, 2, 1, rec) != 0) return kWriteFailed;
  }
  auto blocks = [&](int first, int last) {
    for (int b = first; b <= last; ++b) {
      if (BAVUIO(ch, dir, b, image(b)) != 0) return false;
    }
    return true;
  };
  if (PART == 0 || PART == 2) {
    if (!blocks(2, 22) || !blocks(64, 87)) return kTransferFailed;
  }
  if (PART == 0 || PART == 3) {
    if (!blocks(23, 63)) return kTransferFailed;
  }
  return 0;
}

// ---- Steps of the early update ------------------------------------------------------------------

// Version 1.07 kept one kind letter per observation; from 1.08 on the byte holds kind bits. The
// set-up's type letter comes from the file's own set-up records (layout 1.07, block 42).
int Converter::convert_kinds(int L) {
  surveydb::SlotHeader& h = db_.header(MSLOT);
  h.IHDR3 = h.IHDR4 = h.IHDR5 = h.IHDR6 = 0;
  if (L < 1) return 0;
  const int ch = SurveyDb::SRVCH(MSLOT);
  Block setups{};
  if (BAVUIO(ch, 1, old::kSetupTypeBlock107, setups) != 0) return kReadFailed;
  Block blk{};
  for (int b = old::kFirstObservationBlock107; b <= old::kFirstObservationBlock107 - 1 + L; ++b) {
    if (BAVUIO(ch, 1, b, blk) != 0) return kReadFailed;
    for (int i = 0; i < old::kRecordsPerObservationBlock; ++i) {
      const char F = static_cast<char>(blk[obs::INDSOB.at(i)]);
      const int nsup = blk[obs::NSUP.at(i)];
      int kind = 0;
      if (F != 'O') {
        kind = obs::kMeasured;
        if (F == 'C') kind += 128;
        const bool setup_d = nsup >= 1 && nsup <= h.NSUPS && setups[nsup - 1] == 'D';
        if (setup_d) {
          kind += 3;
          ++h.IHDR5;
        } else if (F == 'R') {
          kind += 1;
          ++h.IHDR3;
        } else if (F == 'S') {
          kind += 3;
          ++h.IHDR4;
        } else if (F == 'D') {
          kind += 5;
          ++h.IHDR6;
        }
      }
      blk[obs::INDSOB.at(i)] = static_cast<std::uint8_t>(kind);
    }
    if (BAVUIO(ch, 2, b, blk) != 0) return kWriteFailed;
  }
  return 0;
}

// Layout 1.07 to layout 1.20 in place, in an order that moves every block before its place is
// written over.
int Converter::move_blocks(int L) {
  const int ch = SurveyDb::SRVCH(MSLOT);
  Block blk{};
  auto move = [&](int from, int to) {
    if (BAVUIO(ch, 1, from, blk) != 0) return kReadFailed;
    return BAVUIO(ch, 2, to, blk) != 0 ? kWriteFailed : 0;
  };
  for (int b = old::kFirstObservationBlock107 - 1 + L; b >= old::kFirstObservationBlock107; --b) {
    if (int r = move(b, b + 10); r != 0) return r;
  }
  for (int b = 77; b >= 21; --b) {
    if (int r = move(b, b + 2); r != 0) return r;
  }
  for (int b = 19; b >= 16; --b) {
    if (int r = move(b, b + 1); r != 0) return r;
  }
  for (int b = 14; b >= 6; --b) {
    if (int r = move(b, b + 2); r != 0) return r;
  }
  blk.fill(0);
  for (int b : {80, 81, 82, 83, 84, 85, 86, 87, 6, 7, 21, 22}) {
    if (BAVUIO(ch, 2, b, blk) != 0) return kWriteFailed;
  }
  return 0;
}

// Up to 1.44 the third value was stored 100 times smaller and the links lay in another run.
// A value whose product leaves the 32-bit range cannot be a true observation: kBadSurvey.
int Converter::convert_observations(int L) {
  const int ch = SurveyDb::SRVCH(MSLOT);
  Block blk{};
  for (int b = old::kFirstObservationBlock120; b <= old::kFirstObservationBlock120 - 1 + L; ++b) {
    if (BAVUIO(ch, 1, b, blk) != 0) return kReadFailed;
    std::uint8_t* p = blk.data();
    for (int i = 0; i < old::kRecordsPerObservationBlock; ++i) {
      const long long v = static_cast<long long>(get_i32(p, obs::VALUE3.at(i))) * 100;
      if (v < INT32_MIN || v > INT32_MAX) return kBadSurvey;
      put_i32(p, obs::VALUE3.at(i), static_cast<std::int32_t>(v));
      put_i16(p, obs::NEXTOB.at(i), get_i16(p, old::obs144::LINKS.at(i)));
    }
    put_i32(p, old::obs144::TAIL1, 0);
    put_i32(p, old::obs144::TAIL2, 0);
    if (BAVUIO(ch, 2, b, blk) != 0) return kWriteFailed;
  }
  return 0;
}

// Free bytes against the bytes the update needs in the work folder: room for the master
// file's copy, the new file of 111 + L blocks, and the margin N = L x 512 + 106,832 bytes. A
// free space that cannot be asked for does not stop the update.
int Converter::check_space(const std::string& work, int L) {
  double F = 0.0;
  if (sys_.MXFMEM(work, F) != 0) return 0;
  int count = 0;
  // A count that cannot be had counts no blocks: the copy itself stops at a full disk.
  (void)files_.record_count(SurveyDb::SRVCH(MSLOT), count);
  const double blocks = std::max(L, 0);
  const double copy = static_cast<double>(count) * surveydb::kBlockSize;
  const double fresh = (surveydb::layout::kLastFixedBlock + blocks) * surveydb::kBlockSize;
  const double N = blocks * surveydb::kBlockSize + 106832.0;
  return F * 1048576.0 < copy + fresh + N ? kNoSpace : 0;
}

int Converter::BAVUPD(std::string_view SNAME, int NCHAR, const std::string& WORKDIR) {
  const int r = early_update(SNAME, NCHAR, WORKDIR);
  // Every ending closes both channels; one never opened is left alone. Still open, a channel
  // belongs to an update that failed already: its close has nothing to add to the result.
  for (int ch : {SurveyDb::SRVCH(MSLOT), environment::channels::kNewMaster}) {
    if (files_.is_open(ch)) (void)files_.close(ch);
  }
  return r;
}

int Converter::early_update(std::string_view SNAME, int NCHAR, const std::string& WORKDIR) {
  const int ch = SurveyDb::SRVCH(MSLOT);
  const int nch = environment::channels::kNewMaster;
  const std::string master = SurveyDb::file_name(SNAME, NCHAR, SurveyFile::kMaster);

  // 1-3: the tag and the version decide.
  if (files_.open(ch, master, environment::OpenStatus::kOld, surveydb::kBlockSize) != 0)
    return kReadFailed;
  Block rec{};
  if (BAVUIO(ch, 1, 1, rec) != 0) return kHeaderReadFailed;
  const std::string tag = get_text(rec.data(), 0, 8);
  SRVVER = get_f64(rec.data(), 8);
  if (tag != kSurveyTag) return kWrongTag;
  if (!std::isfinite(SRVVER)) return kBadSurvey;  // no version at all
  if (SRVVER < kBefore107) return kTooOld;
  if (SRVVER > kUpTo160) return kTooNew;
  if (SRVVER > kUpTo159) return 0;

  // 4: the rest of header record 1.
  const bool layout107 = SRVVER < kFrom120;
  const double version = SRVVER;
  if (!layout107) {
    if (int r = BAV146(1, 1); r != 0) return r;
  } else {
    // Tag and version stay the ones read above.
    surveydb::Record1 r = early_record1();
    const common::BlockReader in(rec.data());
    early_record1_fields<h107>(in, r);
  }
  surveydb::SlotHeader& h = db_.header(MSLOT);
  // The counts size every loop below and the sections of the rewritten file.
  bool sane = h.NOBS >= 0 && h.NOBS <= surveydb::layout::kMaxObservations && h.NSUPS >= 0 &&
              h.NSUPS <= surveydb::layout::kMaxSupplementary;
  for (int t = 1; t <= (layout107 ? h107::kCodeTypes : h120::kCodeTypes); ++t)
    sane = sane && h.NCODES[t] >= 0 && h.NCODES[t] <= SurveyDb::code_limit(t);
  if (!sane) return kBadSurvey;
  const int L = old::observation_blocks(h.NOBS);

  // 5-6: work files and space; nothing is written before these.
  const std::string fresh = join(WORKDIR, old::kNewMasterName);
  const std::string saved = join(WORKDIR, old::kOldMasterName);
  bool exists = false;
  if (!work_file_present(files_.env(), fresh, exists)) return kWorkFileUnknown;
  if (exists && sys_.MXERAS(fresh) != 0) return kStaleNewMaster;
  if (!work_file_present(files_.env(), saved, exists)) return kWorkFileUnknown;
  if (exists) return kOldMasterLeft;
  if (int r = check_space(WORKDIR, L); r != 0) return r;

  // 7-9: the old file in place.
  if (layout107) {
    if (version <= kUpTo107) {
      if (int r = convert_kinds(L); r != 0) return r;
    }
    if (version <= kUpTo109) {
      for (int v = 1; v <= 5; ++v) db_.master().VIEWFL[v] = -1.0;
    }
    if (int r = move_blocks(L); r != 0) return r;
    h.NCODES[3] = 0;
    std::swap(OPTINT[3], OPTINT[5]);
    if (OPTINT[6] == 0) OPTINT[2] = 2;
    OPTINT[6] = 0;
  }
  if (version <= kUpTo131) h.HDRDEV = "LPT1";
  if (version <= kUpTo144 && h.NOBS > 0) {
    if (int r = convert_observations(L); r != 0) return r;
  }

  // 10-12: the old file now reads as a version 1.60 file in layout 1.20.
  if (int r = BAV146(2, 1); r != 0) return r;
  if (int r = BAV146(1, 0); r != 0) return r;

  // 13-15: the new file.
  if (files_.open(nch, fresh, environment::OpenStatus::kNew, surveydb::kBlockSize) != 0)
    return kNewMasterFailed;
  if (BA160W(nch) != 0) return kRewriteFailed;
  Block blk{};
  for (int b = old::kFirstObservationBlock120; b <= old::kFirstObservationBlock120 - 1 + L; ++b) {
    if (BAVUIO(ch, 1, b, blk) != 0) return kReadFailed;
    if (BAVUIO(nch, 2, b + old::kObservationShift, blk) != 0) return kRewriteFailed;
  }

  // 16: a close that fails may have lost what was written.
  const int old_closed = files_.close(ch);
  const int new_closed = files_.close(nch);
  if (new_closed != 0) return kRewriteFailed;
  if (old_closed != 0) return kWriteFailed;

  // 17: the swap.
  if (sys_.MXFLRN(master, saved) != 0) return kMasterNotSaved;
  if (sys_.MXFLRN(fresh, master) != 0) return kNewMasterNotIn;
  if (sys_.MXERAS(saved) != 0) return kOldMasterKept;
  return 0;
}

}  // namespace conversion
