// The update from 1.60 to 3.20 one version step after another (BAV330; "staged update" in
// the plan's words, not to be confused with the staging folder of transaction.h in which
// every stage of a conversion runs) and its steps: observation mode 3 before 2.05
// (BAV205), feature-code usage and the settings of 3.16 (BAV316), chain repair of 3.16
// surveys (BAV319). The text model of 3.20 (BAV320) is in text_model.cpp.
//
// The steps run on the survey's staged copy: a step that fails has the whole copy thrown away,
// so a failure of a record routine that the steps would otherwise pass over is taken as a
// failure of the step whenever it is an input/output failure (-5, -6): a write lost there
// would otherwise be committed as a converted survey.

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "conversion/converter.h"
#include "conversion/versions.h"
#include "surveydb/layouts.h"

namespace conversion {

using surveydb::SurveyDb;
using surveydb::SurveyFile;

namespace {

constexpr double kBefore107 = 1.069;
constexpr double kBefore205 = 2.049;
constexpr double kBefore316 = 3.159;
using versions::kBefore320;

bool io_failure(int r) {
  return r == surveydb::kReadFailed || r == surveydb::kWriteFailed;
}

// BAV205: a rescaled second value that leaves the range of its stored integer.
constexpr int kValueOutOfRange = 1;

}  // namespace

// ---- BAV330 -------------------------------------------------------------------------------------

int Converter::BAV330(std::string_view SNAME, int NCHAR) {
  const std::size_t n = static_cast<std::size_t>(
      std::clamp<long long>(NCHAR, 0, static_cast<long long>(SNAME.size())));
  const std::string base(SNAME.substr(0, n));
  const int tch = SurveyDb::TRICH(MSLOT);

  bool bound = false;
  int r = [&]() -> int {
    // 1. The master file.
    db_.NAOPEN(MSLOT) = 0;
    if (db_.open_file(MSLOT, base, SurveyFile::kMaster, environment::OpenStatus::kOld) != 0)
      return kMasterNotOpened;
    db_.NAOPEN(MSLOT) = 1;
    // 2. The triangle file, bound to the store as file 1.
    if (db_.open_file(MSLOT, base, SurveyFile::kTriangle, environment::OpenStatus::kOld) != 0)
      return kTriangleNotOpened;
    tri_.TMINIT(tch);
    bound = true;
    // 3. The text file, created when missing.
    if (int t = open_text_file(base); t != 0) return t;
    // 4. The version decision.
    if (SRVVER < kBefore107) return kTooOld;
    if (SRVVER > db_.DBVERS + 0.0001) return kTooNew;
    if (SRVVER > db_.DBVERS - 0.001) return kAlreadyCurrent;
    return staged_steps();
  }();

  // 13. Every ending: the triangle file through the store, then the slot's flush and files.
  bool closed = true;
  if (bound && tri_.TMCLOS(MSLOT, 0) != 0) closed = false;
  if (db_.close_slot(MSLOT) != 0) closed = false;
  db_.NAOPEN(MSLOT) = 0;
  // What was written is only there when it reached the files: a write to the survey's files
  // that failed since the slot's last flush (also one whose routine's result a step passed
  // over), a failed write-back or a failed close fails the survey (a refused survey has written
  // nothing but its new text file).
  if (r >= 0 && !closed) r = r == 0 ? kStepFailed : kWriteFailed;
  return r;
}

int Converter::open_text_file(const std::string& base) {
  const std::string name = SurveyDb::file_name(base, SurveyFile::kText);
  bool exists = false, connected = false;
  int ch = 0;
  if (files_.inquire_name(name, exists, connected, ch) != 0) return kTextFileFailed;
  if (connected) return kTextFileOpen;
  if (exists) {
    return db_.open_file(MSLOT, base, SurveyFile::kText, environment::OpenStatus::kOld) == 0
               ? 0
               : kTextFileFailed;
  }
  if (db_.open_file(MSLOT, base, SurveyFile::kText, environment::OpenStatus::kNew) != 0)
    return kTextFileFailed;
  db_.text_header(MSLOT) = surveydb::TextHeader::new_file();
  return db_.BATXWH(MSLOT) == 0 ? 0 : kWriteFailed;
}

// Record 1 of the text file into the slot's text-file header. Text files before 2.05 have no
// extents (they take the empty ones). Counters that cannot be true are reported as such.
int Converter::read_text_header() {
  const int r = db_.read_text_header(MSLOT, SRVVER >= kBefore205);
  if (r == surveydb::kBadCount) return kBadSurvey;
  return r == 0 ? 0 : kTextFileFailed;
}

// Steps 5 to 12 of BAV330.
int Converter::staged_steps() {
  // 5. The header; impossible counts are reported as what they are.
  if (int r = db_.BAHDIO(MSLOT, 1); r != 0)
    return r == surveydb::kBadCount ? kBadSurvey : kStepFailed;
  // 6. The text-file header.
  if (int r = read_text_header(); r != 0) return r;
  // 7. The triangle statistics, from the bound file's own header.
  if (tri_.TMSTAT(MSLOT, TRINPT, TRIMXP, TRIXR, TRIYR, TRIZR) != 0) return kTextFileFailed;
  // 8-11. The steps due.
  const surveydb::SlotHeader& h = db_.header(MSLOT);
  if (h.IOBMOD == 3 && SRVVER < kBefore205) {
    if (BAV205(MSLOT) != 0) return kMode3Failed;
  }
  if (SRVVER < kBefore316) {
    if (BAV316(MSLOT) != 0) return kStepFailed;
  }
  if (std::fabs(SRVVER - 3.16) < 0.001) {
    if (BAV319() != 0) return kStepFailed;
  }
  if (SRVVER < kBefore320) {
    if (BAV320() != 0) return kStepFailed;
  }
  return 0;
}

// ---- BAV205 -------------------------------------------------------------------------------------

// Observation mode 3 stored the second value 10,000 times larger before 2.05.
int Converter::BAV205(int NAREA) {
  const surveydb::SlotHeader& h = db_.header(NAREA);
  if (h.NSUPS <= 0 || h.IOBMOD != 3) return 0;
  for (int k = 1; k <= h.NSUPS; ++k) {
    // A set-up that could not be read would leave the one before current: its chain would be
    // rescaled a second time.
    if (int r = db_.BASUPR(NAREA, k); io_failure(r)) return r;
    const surveydb::SupRecord s = db_.current_sup(NAREA);
    int MO = s.IFSTOB;
    for (int j = 1; j <= s.NSOBS; ++j) {
      int INDSOB = 0, NSUP = 0, NUO = 0, NEXTOB = 0;
      double V1 = 0, V2 = 0, V3 = 0, V4 = 0;
      char C1 = ' ', C2 = ' ';
      if (int r = db_.BAOBSR(NAREA, MO, INDSOB, NSUP, NUO, V1, V2, V3, V4, C1, C2, NEXTOB); r != 0)
        return r;
      if ((INDSOB & surveydb::layout::obs::kCoordinated) == 0) {
        V2 /= 10000.0;
        if (std::fabs(V2) > 21.474) return kValueOutOfRange;
        if (int r = db_.BAOBSW(NAREA, MO, INDSOB, NSUP, NUO, V1, V2, V3, V4, C1, C2, NEXTOB);
            r != 0)
          return r;
      }
      MO = NEXTOB;
    }
  }
  return 0;
}

// ---- BAV316 -------------------------------------------------------------------------------------

int Converter::BAV316(int NAREA) {
  surveydb::SlotHeader& h = db_.header(NAREA);
  surveydb::SurveyWide& w = db_.master();
  surveydb::CodeRecords& c = db_.current_codes(NAREA);
  const int ncodes4 = h.NCODES[4];

  // 1-2. Counts start from nothing; the header's own references first.
  for (int& u : USE) u = 0;
  TXSET.fill(0);
  auto count = [&](int v) { ++USE[v >= 1 && v <= ncodes4 ? v : 1]; };
  auto low7 = [](int b) { return b >= 128 ? b - 128 : b; };
  count(low7(surveydb::byte_of(h.ICODB1, 0)));
  count(h.IHDR7);
  count(surveydb::byte_of(h.ICODB2, 0));
  count(surveydb::byte_of(h.ICODB2, 1));

  // 3-4. The styles the feature codes of types 1 and 2 refer to.
  auto blank = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char x) { return x == ' '; });
  };
  for (int k = 1; k <= h.NCODES[1]; ++k) {
    int r = db_.BALEGR(NAREA, 1, k);
    if (io_failure(r)) return r;
    if (r == 0 && !blank(c.CODE[1])) count(low7(c.CODDT1[18]));
  }
  for (int k = 1; k <= h.NCODES[2]; ++k) {
    int r = db_.BALEGR(NAREA, 2, k);
    if (io_failure(r)) return r;
    if (r == 0 && !blank(c.CODE[2])) count(c.CODDT2[8]);
  }

  // 5. The styles of the triangle points, every point in use up to the highest number.
  for (int k = 1; k <= TRIMXP; ++k) {
    int MODEL = 0, ICODE = 0;
    double X = 0, Y = 0, Z = 0;
    std::int32_t IATTR = 0;
    int r = tri_.TMGETP(NAREA, k, MODEL, X, Y, Z, ICODE, IATTR);
    if (r < 0) return r;
    if (r != 0) continue;
    const int v = IATTR & 15;
    if (v >= 1 && v <= ncodes4) ++USE[v];
  }

  // 6. The styles and text sets of the texts.
  for (int k = 1;; ++k) {
    int NTXT = k, LINE = 0, IBOX = 0;
    int r = db_.BATXTR(NAREA, NTXT, LINE, IBOX);
    if (io_failure(r)) return r;
    if (r != 0) break;
    const surveydb::CurrentText& t = db_.current_text(NAREA);
    if (t.TXNLN <= 0) continue;
    if (t.TXATT4 > 0) {
      const int bit = t.TXATT4 - 1;
      TXSET[static_cast<std::size_t>(bit / 32)] |= 1u << (bit % 32);
    }
    count(t.TXATT1);
  }

  // 7. The text set into the text-file header, the counts into the type-4 codes.
  surveydb::TextHeader& th = db_.text_header(NAREA);
  for (int k = 1; k <= 15; ++k) {
    if (k <= 8) th.TXHDI[k] = static_cast<int>(TXSET[static_cast<std::size_t>(k - 1)]);
    int r = db_.BALEGR(NAREA, 4, k);
    if (io_failure(r)) return r;
    const unsigned u = static_cast<unsigned>(USE[k]) & 0xFFFFu;
    c.CODDT4[surveydb::layout::kUseCountHigh] = static_cast<std::uint8_t>(u >> 8);
    c.CODDT4[surveydb::layout::kUseCountLow] = static_cast<std::uint8_t>(u & 0xFF);
    r = db_.BALEGW(NAREA, 4);
    if (io_failure(r)) return r;
  }

  // 8. The settings that 3.16 brought.
  h.NTEXT = 0;
  w.IOPTHI[3] = 3;
  w.IOPTHI[4] = 1;
  w.IOPTHI[5] = 1;
  h.BOXCH1 = 'C';
  h.BOXPC1 = 10;
  h.BOXCH2 = 'A';
  h.BOXPC2 = 50;
  h.BOXPC3 = 20;
  h.BOXPC4 = 30;

  // 9. Header record 3: a default 3-D view of the model.
  w.R3N = 1;
  w.R3I[1] = 0;
  w.R3I[2] = 1;
  w.R3I[3] = 1;
  for (int i = 4; i <= 7; ++i) w.R3I[i] = 0;
  w.R3R[1] = (TRIXR[0] + TRIXR[1]) / 2.0;
  w.R3R[2] = (TRIYR[0] + TRIYR[1]) / 2.0;
  w.R3R[3] = (TRIZR[0] + TRIZR[1]) / 2.0;
  w.R3R[7] = common::PI;
  w.R3R[8] = common::PI / 3.0;
  w.R3R[9] = 1000.0;
  w.R3R[10] = 20.0;
  w.R3R[11] = 0.0;
  w.R3R[12] = w.RHDR4;
  w.R3R[13] = 25.0;
  w.R3R[14] = 1.0;
  w.R3K = 15;
  w.R3S = common::PI / 6.0;
  w.R3R[4] = std::sin(w.R3R[7]) * std::sin(w.R3R[8]) * w.R3R[9] + w.R3R[1];
  w.R3R[5] = std::cos(w.R3R[7]) * std::sin(w.R3R[8]) * w.R3R[9] + w.R3R[2];
  w.R3R[6] = std::cos(w.R3R[8]) * w.R3R[9] + w.R3R[3];

  // 10.
  return db_.BAHDIO(NAREA, 2);
}

// ---- BAV319 -------------------------------------------------------------------------------------

// Version 3.16 could leave a set-up's chain of observations unlinked after one of them; each
// unlinked one is linked to the observation that follows it. A chain is followed only through
// records that read back: a record that does not carries no link to follow, and writing it
// back would put another observation's fields into it.
int Converter::BAV319() {
  const surveydb::SlotHeader& h = db_.header(MSLOT);
  if (h.NOBS <= 0 || h.NSUPS == 0 || h.NTEXT <= 0) return 0;
  for (int k = 1; k <= h.NSUPS; ++k) {
    int r = db_.BASUPR(MSLOT, k);
    if (io_failure(r)) return r;
    if (r != 0) continue;
    const surveydb::SupRecord s = db_.current_sup(MSLOT);
    if (s.SUPTYP == 'D' || s.NSOBS <= 0 || s.IFSTOB == 0) continue;
    int O = s.IFSTOB;
    int INDSOB = 0, NSUP = 0, NUO = 0, NEXTOB = 0;
    double V1 = 0, V2 = 0, V3 = 0, V4 = 0;
    char C1 = ' ', C2 = ' ';
    r = db_.BAOBSR(MSLOT, O, INDSOB, NSUP, NUO, V1, V2, V3, V4, C1, C2, NEXTOB);
    for (int j = 2; j <= s.NSOBS && r == 0; ++j) {
      if (NEXTOB == 0) {
        NEXTOB = O + 1;
        r = db_.BAOBSW(MSLOT, O, INDSOB, NSUP, NUO, V1, V2, V3, V4, C1, C2, NEXTOB);
        if (r != 0) break;
      }
      O = NEXTOB;
      r = db_.BAOBSR(MSLOT, O, INDSOB, NSUP, NUO, V1, V2, V3, V4, C1, C2, NEXTOB);
    }
    if (io_failure(r)) return r;
  }
  return 0;
}

}  // namespace conversion
