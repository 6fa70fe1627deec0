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

// One text. 0 done or passed over; kEndOfTexts when there is no text k; an input/output
// failure as it came.
int Converter::convert_text(int k) {
  surveydb::CurrentText& t = db_.current_text(MSLOT);
  const surveydb::SlotHeader& h = db_.header(MSLOT);
  auto write = [&] { return db_.BATXTW(MSLOT, 0); };
  auto wipe = [&] {
    const int r = db_.BATXTI(MSLOT, k);
    return io_failure(r) ? r : 0;
  };

  // 3.
  int NTXT = k, LINE = 0, IBOX = 0;
  int r = db_.BATXTR(MSLOT, NTXT, LINE, IBOX);
  if (io_failure(r)) return r;
  if (r != 0) return kEndOfTexts;
  if (t.TXNLN <= 0) return 0;

  // 4. Its lines: the ordinary ones, control characters, and where the parameter lines are.
  int ordinary = 0;
  bool control = false;
  int box_line = 0;    // the "0001" line
  int style_line = 0;  // the "0002" line
  const int nln = t.TXNLN;
  for (int j = 1; j <= nln; ++j) {
    NTXT = k;
    LINE = j;
    r = db_.BATXTR(MSLOT, NTXT, LINE, IBOX);
    if (io_failure(r)) return r;
    if (r != 0) return 0;
    if (IBOX == 0) {
      ++ordinary;
      if (!t.TXLINE.empty() && static_cast<unsigned char>(t.TXLINE[0]) <= 31) control = true;
    } else if (t.BXKIND == 1) {
      box_line = j;
    } else if (t.BXKIND == 2) {
      style_line = j;
    }
  }

  // 5.
  if (ordinary == 0) return 0;
  if (control) return wipe();

  // 6. The style: a type-4 code of the survey; one that is not (or cannot be read) is code 1.
  const double X0 = t.TXX, Y0 = t.TXY;
  bool style_set = false;
  if (t.TXATT1 <= 0) {
    t.TXATT1 = 1;
    style_set = true;
  }
  int S = t.TXATT1;
  r = S <= h.NCODES[4] ? db_.BALEGR(MSLOT, 4, S) : 1;
  if (io_failure(r)) return r;
  if (r != 0) {
    S = 1;
    r = db_.BALEGR(MSLOT, 4, S);
    if (io_failure(r)) return r;
    if (r != 0) return 0;
  }
  // 8. The style's height factor.
  const double W = db_.current_codes(MSLOT).CODDT4[0] / 100.0;
  if (S != t.TXATT1) {
    r = db_.BALGSC(MSLOT, S, 1);
    if (io_failure(r)) return r;
    t.TXATT1 = S;
    style_set = true;
  }
  if (style_set) {
    if (r = write(); io_failure(r)) return r;
  }

  // 7. Placement and angle, until nothing changes.
  int H = 0, C = 0;
  bool high = false;
  for (int pass = 0; pass < 8; ++pass) {
    high = t.TXATT2 >= kFlagged;
    const int B = high ? t.TXATT2 - kFlagged : t.TXATT2;
    H = B / 8;
    C = B % 8;
    if (C < 1 || H < 1) return wipe();
    if (C == 4) {
      t.TXATT2 = high ? 146 : 18;
      t.TXANG = trx::kNoAngle;
    } else if ((t.TXANG > trx::kNoAngleBelow && t.TXANG < 0.0) || t.TXANG > common::TWOPI) {
      t.TXANG = in_circle(t.TXANG);
    } else {
      break;
    }
    if (r = write(); io_failure(r)) return r;
  }
  const bool no_angle = t.TXANG < trx::kNoAngleBelow;

  // 9. The parameter lines.
  int P = 1, Q = 1;
  bool values_reset = false, rewritten = false;
  double v1 = t.BXVAL1, v2 = t.BXVAL2;
  std::array<int, 32> N{};
  if (t.BXKIND > 0) {
    std::array<int, 32> F{};
    const std::string rec = common::pad(t.BXTXT2, 32);
    for (int i = 0; i < 32; ++i) F[i] = static_cast<unsigned char>(rec[i]);
    const bool old_encoding = F[16] == kBlank && F[17] == kBlank;
    // The old encoding is rewritten through the style's height factor and the character
    // width; without them (or when a result does not fit its byte) there is nothing to
    // rewrite it into, and the text's parameter lines are left as they are. A text without
    // a "0002" line has no box-style record to rewrite.
    bool keep = false;
    long long n0 = 0, tt = 0;
    if (style_line > 0 && old_encoding) {
      keep = W == 0.0 || F[1] == 0;
      if (!keep) {
        const double d = F[0] / 100.0 / W;
        const double e = 0.667 / (F[1] / 100.0);
        n0 = R(d * 10.0);
        tt = R(e * 1000.0);
        keep = n0 > 255 || tt / 100 > 255;
      }
    }
    // 9.1
    if (!keep && box_line > 0) {
      if (t.BXVAL1 > trx::kNotGivenBelow && t.BXVAL1 < 0.001) {
        t.BXVAL1 = 10.0;
        values_reset = true;
      }
      if (t.BXVAL2 > trx::kNotGivenBelow && t.BXVAL2 < 0.001) {
        t.BXVAL2 = 10.0;
        values_reset = true;
      }
      v1 = t.BXVAL1;
      v2 = t.BXVAL2;
    }
    if (!keep && style_line > 0) {
      // 9.2
      for (int i : {2, 4, 5}) F[i] = static_cast<int>(R(F[i] / 10.0));
      P = F[6];
      Q = F[7];
      // 9.3
      if (old_encoding) {
        if (P == 3) {
          P = 1;
          Q = 3;
        } else if (Q == 3) {
          P = 3;
          Q = 1;
        }
        const long long u = R(0.333 * 1000.0);
        F[0] = static_cast<int>(n0);
        F[1] = static_cast<int>(tt / 100);
        F[16] = static_cast<int>(tt % 100);
        F[3] = static_cast<int>(u / 100);
        F[17] = static_cast<int>(u % 100);
        F[6] = P;
        F[7] = Q;
        F[8] = 0;
      }
      // 9.4
      N.fill(kBlank);
      N[0] = F[0];
      N[1] = F[1];
      N[2] = F[16];
      N[3] = F[2];
      N[4] = F[3];
      N[5] = F[17];
      for (int i = 6; i <= 15; ++i) N[i] = F[i - 2];
      N[16] = 'T';
      N[17] = (P > 1 || Q > 1) ? 2 : 1;
      rewritten = true;
      // 9.5
      if (N[0] / 10.0 < 0.01 || (N[1] * 100 + N[2]) / 1000.0 < 0.01 || P < 1 || Q < 1)
        return wipe();
    }
  }

  // 10. A text without an angle of its own that is moved gets the default angle.
  if (no_angle && (P > 1 || Q > 1)) {
    double a = h.RHDR8 + common::HALFPI;
    if (a > common::TWOPI) a -= common::TWOPI;
    t.TXANG = a;
    if (r = write(); io_failure(r)) return r;
  }

  // 11. The reference point follows the box's new justification (only by a width given).
  if (Q != 1) {
    bool applied = false;
    if (Q == 6) {
      C = 1;
      t.TXATT2 = 8 * H + 1 + (high ? kFlagged : 0);
      applied = true;
    } else if (C != 1 && t.BXVAL2 > trx::kNotGivenBelow) {
      const double D = C == 2 ? t.BXVAL2 / 2.0 : t.BXVAL2;
      t.TXX = X0 + std::sin(t.TXANG) * D;
      t.TXY = Y0 + std::cos(t.TXANG) * D;
      applied = true;
    }
    if (applied) {
      if (r = write(); io_failure(r)) return r;
    }
  }

  // 12-13. The parameter lines themselves.
  auto rewrite_line = [&](int line, auto&& change) {
    int n = k, l = line, ibox = 0;
    int rr = db_.BATXTR(MSLOT, n, l, ibox);
    if (io_failure(rr)) return rr;
    if (rr != 0) return 0;
    std::string s = common::pad(t.TXLINE, trx::kLineWidth);
    change(s);
    t.TXLINE = s;
    rr = db_.BATXTW(MSLOT, 1);
    return io_failure(rr) ? rr : 0;
  };
  if (values_reset) {
    r = rewrite_line(box_line, [&](std::string& s) {
      put_field(s, trx::BXVAL1, v1);
      put_field(s, trx::BXVAL2, v2);
    });
    if (r != 0) return r;
  }
  if (rewritten) {
    r = rewrite_line(style_line, [&](std::string& s) {
      for (int i = 0; i < 32; ++i)
        s[static_cast<std::size_t>(trx::BXTXT2.offset() + i)] =
            static_cast<char>(static_cast<unsigned char>(N[i]));
    });
    if (r != 0) return r;
  }

  return 0;
}

}  // namespace conversion
