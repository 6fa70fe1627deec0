// The update to the 3.20 text model (BAV320): every text gets a valid style, placement code and
// angle; the box-style parameter line is rewritten in the 3.20 encoding; texts that cannot be
// made valid are wiped; then the boxes of all texts are laid out again, which rebuilds the text
// file's extents.
//
// A text the step cannot use is passed over, text by text. An input/output failure is not: it
// fails the step, so that the staged copy is thrown away rather than committed half-written.
// The box routines report no such failure (a text without a box is no failure either): a read
// that fails inside them would leave a box out of the extents or leader codes unconverted, so
// the master slot's read-failed mark fails the step after them; a write that fails inside them
// stays with the slot and fails the survey when its files close.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/constants.h"
#include "common/fixed_text.h"
#include "common/rounding.h"
#include "conversion/converter.h"
#include "surveydb/layouts.h"

namespace conversion {

namespace trx = surveydb::layout::trx;

namespace {

constexpr int kEndOfTexts = 1;
constexpr int kFlagged = 128;  // bit 7 of TXATT2: a text that is not boxed
constexpr int kBlank = ' ';

bool io_failure(int r) {
  return r == surveydb::kReadFailed || r == surveydb::kWriteFailed;
}

// Rounded half away from zero, as every stored integer is (half added, then truncated).
long long R(double x) {
  return static_cast<long long>(common::round_half_away(x));
}

// The angle brought into 0 to 2 pi as the text record stores it.
double in_circle(double a) {
  if (a < 0.0) return a + common::TWOPI * std::ceil(-a / common::TWOPI);
  if (a > common::TWOPI) return a - common::TWOPI * std::ceil((a - common::TWOPI) / common::TWOPI);
  return a;
}

// A value into a fixed field of a line: a value that does not fit leaves the field's own
// characters (never a row of asterisks in place of a measure).
void put_field(std::string& line, const trx::Field& f, double value) {
  const std::string s = surveydb::fixed_real(value, f.width, trx::kBoxDecimals);
  if (s.find('*') != std::string::npos) return;
  line.replace(static_cast<std::size_t>(f.offset()), static_cast<std::size_t>(f.width), s);
}

}  // namespace

int Converter::BAV320() {
  surveydb::SlotHeader& h = db_.header(MSLOT);
  surveydb::TextHeader& th = db_.text_header(MSLOT);

  // 1. From here on the survey carries the program's version; a header that was not written
  //    fails the step.
  if (h.NTEXT < 0 || h.NTEXT > 32500) h.NTEXT = 0;
  if (int r = db_.BAHDIO(MSLOT, 2); r != 0) return r;

  // 2. The extents are rebuilt from the boxes.
  th.TXXMN = th.TXYMN = trx::kEmptyMin;
  th.TXXMX = th.TXYMX = trx::kEmptyMax;

  // Every text is read afresh from the file (no current text is carried in).
  if (int r = db_.flush_slot(MSLOT); r != 0) return r;

  // 3-13.
  for (int k = 1;; ++k) {
    const int r = convert_text(k);
    if (r == kEndOfTexts) break;
    if (r != 0) return r;
  }

  // 14. The boxes: each text's own and those its leaders join, which rebuild the extents, and
  //     the leader codes in their canonical form.
  const int ntext = th.TXNREC;
  for (int t = 1; t <= ntext; ++t) {
    // A text without a box adds nothing; what failed inside is marked on the slot (below).
    (void)db_.BABOXT(-3, MSLOT, t, 1);
    (void)db_.BABOXL(-3, MSLOT, t, 1);
  }
  // A read that failed for a text above ended the step there (the slot was flushed before the
  // texts), so a mark set now is the box pass's.
  if (db_.read_failed(MSLOT)) return kReadFailed;

  // The text set words and the extents reach the file even when no text has a box.
  return db_.BATXWH(MSLOT);
}

namespace {

// Placement codes: row H and column C of B = TXATT2 (less the high flag), B = 8 H + C.
constexpr int kRowCount = 8;
// Column 4 is no placement of the 3.20 model: such a text is centred in row 2, without an
// angle of its own.
constexpr int kRetiredColumn = 4;
constexpr int kCentredRow2 = 2 * kRowCount + 2;
// Each pass of the placement settles one thing (the column, then the angle); a text that still
// changes after this many is taken as it then stands.
constexpr int kPlacementPasses = 8;
// An ordinary line whose first byte is at or below this holds control characters.
constexpr int kLastControlByte = 31;
// A box measure below this (and given, not the "not given" mark) is no measure: it becomes 10.
constexpr double kSmallestMeasure = 0.001;
constexpr double kDefaultMeasure = 10.0;
// The old encoding of the box-style record keeps the character width as an aspect byte and
// the gap between characters not at all; 3.20 keeps both in thousandths of the text height.
constexpr double kOldWidthScale = 0.667;
constexpr double kGapFraction = 0.333;
// Bytes of the old record held in tenths, which 3.20 holds whole.
constexpr int kTenthsBytes[] = {2, 4, 5};
// Justifications P and Q; Q of 6 puts the reference point at the box's start.
constexpr int kJustifyStart = 6;
constexpr int kStyleBytes = 32;

// One text's way to the 3.20 model, step by step. Each step answers nothing to go on, or the
// text's result: 0 (done, passed over or wiped) or an input/output failure as it came.
class TextUpdate {
 public:
  TextUpdate(surveydb::SurveyDb& db, int k)
      : db_(db), k_(k), t_(db.current_text(kMasterSlot)), h_(db.header(kMasterSlot)) {}

  // 0 done or passed over; kEndOfTexts when there is no text k; a failure as it came.
  int run() {
    int NTXT = k_, LINE = 0, IBOX = 0;
    const int r = db_.BATXTR(kMasterSlot, NTXT, LINE, IBOX);
    if (io_failure(r)) return r;
    if (r != 0) return kEndOfTexts;
    if (t_.TXNLN <= 0) return 0;
    if (auto done = read_lines()) return *done;
    if (auto done = settle_style()) return *done;
    if (auto done = place_and_turn()) return *done;
    if (auto done = reencode_parameters()) return *done;
    if (auto done = turn_moved_text()) return *done;
    if (auto done = follow_justification()) return *done;
    return write_parameter_lines();
  }

 private:
  static constexpr int kMasterSlot = surveydb::SurveyDb::MSLOT;

  // The text's lines: the ordinary ones, whether one holds control characters, and where the
  // two parameter lines are. A text without an ordinary line is left as it is; one with
  // control characters is wiped.
  std::optional<int> read_lines() {
    int ordinary = 0;
    bool control = false;
    const int nln = t_.TXNLN;
    for (int j = 1; j <= nln; ++j) {
      int NTXT = k_, LINE = j, IBOX = 0;
      const int r = db_.BATXTR(kMasterSlot, NTXT, LINE, IBOX);
      if (io_failure(r)) return r;
      if (r != 0) return 0;
      if (IBOX == 0) {
        ++ordinary;
        if (!t_.TXLINE.empty() && static_cast<unsigned char>(t_.TXLINE[0]) <= kLastControlByte) {
          control = true;
        }
      } else if (t_.BXKIND == 1) {
        box_line_ = j;
      } else if (t_.BXKIND == 2) {
        style_line_ = j;
      }
    }
    if (ordinary == 0) return 0;
    if (control) return wipe();
    return std::nullopt;
  }

  // The style: a type-4 code of the survey; one that is not (or cannot be read) is code 1,
  // whose use count then goes up. Its height factor W scales the old box-style record.
  std::optional<int> settle_style() {
    X0_ = t_.TXX;
    Y0_ = t_.TXY;
    bool style_set = false;
    if (t_.TXATT1 <= 0) {
      t_.TXATT1 = 1;
      style_set = true;
    }
    int S = t_.TXATT1;
    int r = S <= h_.NCODES[4] ? db_.BALEGR(kMasterSlot, 4, S) : 1;
    if (io_failure(r)) return r;
    if (r != 0) {
      S = 1;
      r = db_.BALEGR(kMasterSlot, 4, S);
      if (io_failure(r)) return r;
      if (r != 0) return 0;
    }
    W_ = db_.current_codes(kMasterSlot).CODDT4[0] / 100.0;
    if (S != t_.TXATT1) {
      r = db_.BALGSC(kMasterSlot, S, 1);
      if (io_failure(r)) return r;
      t_.TXATT1 = S;
      style_set = true;
    }
    if (style_set) {
      if (r = write(); io_failure(r)) return r;
    }
    return std::nullopt;
  }

  // Placement and angle, until nothing changes: a code without a row or a column is wiped, the
  // retired column becomes the centre of row 2 without an angle, an angle outside 0 to 2 pi is
  // brought into it (the text record's write does that).
  std::optional<int> place_and_turn() {
    for (int pass = 0; pass < kPlacementPasses; ++pass) {
      high_ = t_.TXATT2 >= kFlagged;
      const int B = high_ ? t_.TXATT2 - kFlagged : t_.TXATT2;
      H_ = B / kRowCount;
      C_ = B % kRowCount;
      if (C_ < 1 || H_ < 1) return wipe();
      if (C_ == kRetiredColumn) {
        t_.TXATT2 = kCentredRow2 + (high_ ? kFlagged : 0);
        t_.TXANG = trx::kNoAngle;
      } else if ((t_.TXANG > trx::kNoAngleBelow && t_.TXANG < 0.0) || t_.TXANG > common::TWOPI) {
        t_.TXANG = in_circle(t_.TXANG);
      } else {
        break;
      }
      if (const int r = write(); io_failure(r)) return r;
    }
    no_angle_ = t_.TXANG < trx::kNoAngleBelow;
    return std::nullopt;
  }

  // The parameter lines: measures that are none become the default, and the box-style record
  // of the old encoding is re-encoded for 3.20 (N). The old encoding is rewritten through the
  // style's height factor and the character width; without them (or when a result does not fit
  // its byte) there is nothing to rewrite it into, and the text's parameter lines are left as
  // they are. A text without a "0002" line has no box-style record to rewrite. A record whose
  // height, width or justification comes out as none wipes the text.
  std::optional<int> reencode_parameters() {
    v1_ = t_.BXVAL1;
    v2_ = t_.BXVAL2;
    if (t_.BXKIND <= 0) return std::nullopt;
    std::array<int, kStyleBytes> F{};
    const std::string rec = common::pad(t_.BXTXT2, kStyleBytes);
    for (int i = 0; i < kStyleBytes; ++i) F[i] = static_cast<unsigned char>(rec[i]);
    const bool old_encoding = F[16] == kBlank && F[17] == kBlank;
    bool keep = false;
    long long height = 0, width = 0;
    if (style_line_ > 0 && old_encoding) {
      keep = W_ == 0.0 || F[1] == 0;
      if (!keep) {
        height = R(F[0] / 100.0 / W_ * 10.0);
        width = R(kOldWidthScale / (F[1] / 100.0) * 1000.0);
        keep = height > 255 || width / 100 > 255;
      }
    }
    if (keep) return std::nullopt;
    if (box_line_ > 0) reset_measures();
    if (style_line_ == 0) return std::nullopt;

    for (int i : kTenthsBytes) F[i] = static_cast<int>(R(F[i] / 10.0));
    P_ = F[6];
    Q_ = F[7];
    if (old_encoding) {
      // Justification 3 moved from one axis to the other.
      if (P_ == 3) {
        P_ = 1;
        Q_ = 3;
      } else if (Q_ == 3) {
        P_ = 3;
        Q_ = 1;
      }
      const long long gap = R(kGapFraction * 1000.0);
      F[0] = static_cast<int>(height);
      F[1] = static_cast<int>(width / 100);
      F[16] = static_cast<int>(width % 100);
      F[3] = static_cast<int>(gap / 100);
      F[17] = static_cast<int>(gap % 100);
      F[6] = P_;
      F[7] = Q_;
      F[8] = 0;
    }
    N_.fill(kBlank);
    N_[0] = F[0];
    N_[1] = F[1];
    N_[2] = F[16];
    N_[3] = F[2];
    N_[4] = F[3];
    N_[5] = F[17];
    for (int i = 6; i <= 15; ++i) N_[i] = F[i - 2];
    N_[16] = 'T';
    N_[17] = (P_ > 1 || Q_ > 1) ? 2 : 1;
    rewritten_ = true;
    if (N_[0] / 10.0 < 0.01 || (N_[1] * 100 + N_[2]) / 1000.0 < 0.01 || P_ < 1 || Q_ < 1) {
      return wipe();
    }
    return std::nullopt;
  }

  void reset_measures() {
    for (double* v : {&t_.BXVAL1, &t_.BXVAL2}) {
      if (*v > trx::kNotGivenBelow && *v < kSmallestMeasure) {
        *v = kDefaultMeasure;
        values_reset_ = true;
      }
    }
    v1_ = t_.BXVAL1;
    v2_ = t_.BXVAL2;
  }

  // A text without an angle of its own that its box moves gets the survey's default angle.
  std::optional<int> turn_moved_text() {
    if (!no_angle_ || (P_ <= 1 && Q_ <= 1)) return std::nullopt;
    double a = h_.RHDR8 + common::HALFPI;
    if (a > common::TWOPI) a -= common::TWOPI;
    t_.TXANG = a;
    if (const int r = write(); io_failure(r)) return r;
    return std::nullopt;
  }

  // The reference point follows the box's new justification (only by a width given).
  std::optional<int> follow_justification() {
    if (Q_ == 1) return std::nullopt;
    bool applied = false;
    if (Q_ == kJustifyStart) {
      C_ = 1;
      t_.TXATT2 = kRowCount * H_ + 1 + (high_ ? kFlagged : 0);
      applied = true;
    } else if (C_ != 1 && t_.BXVAL2 > trx::kNotGivenBelow) {
      const double D = C_ == 2 ? t_.BXVAL2 / 2.0 : t_.BXVAL2;
      t_.TXX = X0_ + std::sin(t_.TXANG) * D;
      t_.TXY = Y0_ + std::cos(t_.TXANG) * D;
      applied = true;
    }
    if (applied) {
      if (const int r = write(); io_failure(r)) return r;
    }
    return std::nullopt;
  }

  // The parameter lines themselves: the measures into line 1, the re-encoded record into line 2.
  int write_parameter_lines() {
    if (values_reset_) {
      const int r = rewrite_line(box_line_, [&](std::string& s) {
        put_field(s, trx::BXVAL1, v1_);
        put_field(s, trx::BXVAL2, v2_);
      });
      if (r != 0) return r;
    }
    if (rewritten_) {
      const int r = rewrite_line(style_line_, [&](std::string& s) {
        for (int i = 0; i < kStyleBytes; ++i) {
          s[static_cast<std::size_t>(trx::BXTXT2.offset() + i)] =
              static_cast<char>(static_cast<unsigned char>(N_[i]));
        }
      });
      if (r != 0) return r;
    }
    return 0;
  }

  template <class Change>
  int rewrite_line(int line, Change&& change) {
    int n = k_, l = line, ibox = 0;
    int r = db_.BATXTR(kMasterSlot, n, l, ibox);
    if (io_failure(r)) return r;
    if (r != 0) return 0;
    std::string s = common::pad(t_.TXLINE, trx::kLineWidth);
    change(s);
    t_.TXLINE = s;
    r = db_.BATXTW(kMasterSlot, 1);
    return io_failure(r) ? r : 0;
  }

  int write() { return db_.BATXTW(kMasterSlot, 0); }
  int wipe() {
    const int r = db_.BATXTI(kMasterSlot, k_);
    return io_failure(r) ? r : 0;
  }

  surveydb::SurveyDb& db_;
  const int k_;
  surveydb::CurrentText& t_;
  const surveydb::SlotHeader& h_;
  int box_line_ = 0;    // the "0001" line
  int style_line_ = 0;  // the "0002" line
  double X0_ = 0.0, Y0_ = 0.0, W_ = 0.0;
  int H_ = 0, C_ = 0;
  bool high_ = false, no_angle_ = false;
  int P_ = 1, Q_ = 1;
  bool values_reset_ = false, rewritten_ = false;
  double v1_ = 0.0, v2_ = 0.0;
  std::array<int, kStyleBytes> N_{};
};

}  // namespace

// One text. 0 done or passed over; kEndOfTexts when there is no text k; an input/output
// failure as it came.
int Converter::convert_text(int k) {
  return TextUpdate(db_, k).run();
}

}  // namespace conversion
