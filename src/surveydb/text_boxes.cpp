// Text boxes: the box parameters of a text (its parameter lines and style), the layout of its
// box around the reference point, which widens the text file's extents, and its leader lines.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

namespace trx = layout::trx;
namespace style = layout::boxstyle;
namespace leader = layout::leader;

namespace {
constexpr int kFlagged = 128;
constexpr double kMaxCharacterHeight = 50000.0;

bool given(double measure) {
  return measure >= trx::kNotGivenBelow;
}
bool finite_all(std::initializer_list<double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}
}  // namespace

struct SurveyDb::LineScan {
  int parameter_lines = 0;
  int ordinary = 0;
  int longest = 0;        // L
  int last_nonblank = 0;  // number of the last non-blank ordinary line
  int leader_line = 0;    // the line (1 to 3) carrying the "0003" record; 0 none
};

// Reads lines 1 to TXNLN of the current text NTXT and measures them.
int SurveyDb::scan_lines(int NAREA, int NTXT, LineScan& scan) {
  CurrentText& t = slot(NAREA).txt;
  const int n = t.TXNLN;
  for (int j = 1; j <= n; ++j) {
    int ntxt = NTXT, line = j, ibox = 0;
    int r = BATXTR(NAREA, ntxt, line, ibox);
    if (r != 0) return r;
    if (ibox == 1) {
      ++scan.parameter_lines;
      if (parameter_tag(t.TXLINE, j) == 3) scan.leader_line = j;
      continue;
    }
    ++scan.ordinary;
    const std::size_t last = t.TXLINE.find_last_not_of(' ');
    const int length = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
    scan.longest = std::max(scan.longest, length);
    if (length > 0) scan.last_nonblank = j;
  }
  return 0;
}

void SurveyDb::widen_extents(int NAREA, double x, double y) {
  TextHeader& h = slot(NAREA).txh;
  h.TXXMN = std::min(h.TXXMN, x);
  h.TXYMN = std::min(h.TXYMN, y);
  h.TXXMX = std::max(h.TXXMX, x);
  h.TXYMX = std::max(h.TXYMX, y);
}

int SurveyDb::BABOXR(int /*IMODE*/, int NAREA, int NTXT, int ISTYLE) {
  BoxWork& B = box_;
  B = BoxWork{};
  B.NTXT = NTXT;
  if (!valid_slot(NAREA)) return kNoBox;
  CurrentText& t = slot(NAREA).txt;

  // 1. The text, not flagged, with lines.
  if (BATXTR(NAREA, NTXT, 0) != 0) return kNoBox;
  if (t.TXATT2 >= kFlagged || t.TXNLN <= 0) return kNoBox;
  const double X = t.TXX, Y = t.TXY, TXANG = t.TXANG;
  const int TXATT1 = t.TXATT1, TXATT2 = t.TXATT2;

  // 2. Its lines.
  LineScan scan;
  if (scan_lines(NAREA, NTXT, scan) != 0) return kNoBox;
  if (scan.ordinary < 1 || scan.last_nonblank - scan.parameter_lines < 1) return kNoBox;

  // 3. Reference point, justification and angle.
  B.X = X;
  B.Y = Y;
  B.V = TXATT2 / 8;
  B.Hz = TXATT2 % 8;
  B.A = TXANG;
  if (B.A < trx::kNoAngleBelow) {
    B.A = header(NAREA).RHDR8 + common::HALFPI;
    if (B.A > common::TWOPI) B.A -= common::TWOPI;
  }

  // 4. The style: a type-4 code; one outside the codes in use is code 1.
  int code = TXATT1;
  if (code < 1 || code > header(NAREA).NCODES[4]) code = 1;
  int r = BALEGR(NAREA, 4, code);
  if (r != 0 && code != 1) r = BALEGR(NAREA, 4, 1);
  if (r != 0) return kNoBox;
  B.f = current_codes(NAREA).CODDT4[0] / 100.0;

  // 5. Text scale.
  B.scale = header(NAREA).TXSIZE / 100.0;

  // 6. Box measures and box-style record.
  B.BXVAL1 = t.BXVAL1;
  B.BXVAL2 = t.BXVAL2;
  B.BXSIZE = t.BXSIZE;
  B.BXVAL4 = t.BXVAL4;
  unsigned char rec[style::kWidth];
  if (scan.parameter_lines > 0) {
    const std::string s = common::pad(t.BXTXT2, style::kWidth);
    std::memcpy(rec, s.data(), style::kWidth);
  } else {
    std::memcpy(rec, style::kDefault, style::kWidth);
  }
  auto byte = [&](int n) { return static_cast<int>(rec[n - 1]); };
  B.a = byte(style::HEIGHT) / 10.0;
  B.w0 = (byte(style::WIDTH_HI) * 100 + byte(style::WIDTH_LO)) / 1000.0;
  B.g = byte(style::LINE_GAP) / 10.0;
  B.s = (byte(style::CHAR_GAP_HI) * 100 + byte(style::CHAR_GAP_LO)) / 1000.0;
  B.mv = byte(style::MARGIN_V) / 10.0;
  B.m = byte(style::MARGIN_H) / 10.0;
  B.FV = byte(style::FIT_V);
  B.FH = byte(style::FIT_H);
  B.own_size = byte(style::OWN_SIZE);
  B.extra_line = byte(style::EXTRA_LINE);
  B.leaders = byte(style::LEADERS);
  B.second16 = byte(style::SECOND_16);
  B.second17 = byte(style::SECOND_17);
  if (B.a < 0.01 || B.w0 < 0.01 || B.FV == 0 || B.FH == 0) return kNoBox;

  // 7. A fit needs the measure it fits to.
  if ((B.FV > 1 && !given(B.BXVAL1)) || (B.FH > 1 && !given(B.BXVAL2))) return kNoBox;

  B.L = scan.longest;
  B.N = scan.ordinary;
  B.parameter_lines = scan.parameter_lines;
  if (scan.parameter_lines > 0 && B.extra_line != 0 && std::strchr("TtIi", B.extra_line)) B.N += 1;

  // 9. A second box.
  const SurveyWide& w = NAREA == MSLOT ? master_ : secondary_;
  const int opt9 = w.IOPTLO[9];
  const bool by_option = opt9 == 1 || opt9 == 3 || ISTYLE < 1;
  const bool letter =
      (B.extra_line >= 97 && B.extra_line != 'n') ||
      ((B.extra_line == 'N' || B.extra_line == 'n') && (B.leaders == 2 || B.second16 != 0));
  const bool second = by_option && B.FH == 6 && B.leaders != 1 && letter && B.second17 != 'T';
  B.nboxes = second ? 2 : 1;
  return 0;
}

int SurveyDb::BABOXT(int IMODE, int NAREA, int NTXT, int ISTYLE) {
  if (std::abs(IMODE) < 1 || std::abs(IMODE) > 9) return 0;
  if (BABOXR(IMODE, NAREA, NTXT, ISTYLE) != 0) return kNoBox;
  BoxWork& B = box_;

  // 2. Character height.
  const double size = B.own_size > 0 ? B.BXSIZE / 100.0 : B.scale;
  double h = B.a * B.f * size;
  if (h > kMaxCharacterHeight) return kTooTall;
  // A height of 0 (a style without height, a size of 0) gives no box: every measure below
  // would divide by it.
  if (h == 0.0 || !std::isfinite(h)) return kNoBox;

  // 3. Widths in character heights.
  const double w0 = B.w0, m = B.m, mv = B.mv;
  const int N = B.N, L = B.L;
  double w = w0, gap = B.g;
  auto text_width = [&](double wv, double sv) { return (L - 1) * (wv / w0) * sv + L * wv; };
  double D = text_width(w, B.s);
  double E = D + 2 * m;
  auto usable = [&]() {
    const double u = B.BXVAL2 - 2 * m * h;
    return u < -0.000001 ? E * h : u;
  };
  double U = usable();

  // 4. One fit, the first that applies.
  const double vdiv = (N - 1) * B.g + N + 2 * mv;
  const bool v1 = given(B.BXVAL1), v2 = given(B.BXVAL2);
  if (B.FV == 2 && B.FH == 2) {
    if (!v1 || !v2 || vdiv == 0.0 || D == 0.0) return kNoBox;
    h = B.BXVAL1 / vdiv;
    if (h == 0.0) return kNoBox;
    U = usable();
    w = (U / D) * w0 / h;
  } else if (B.FV == 2) {
    if (!v1 || vdiv == 0.0) return kNoBox;
    const double h2 = B.BXVAL1 / vdiv;
    if (h2 == 0.0) return kNoBox;
    w = (h / h2) * w;
    h = h2;
  } else if (B.FH == 2) {
    if (!v2 || D == 0.0) return kNoBox;
    w = (U / D) * w0 / h;
  } else if (B.FH == 3) {
    if (!v2 || 2 * m + D == 0.0) return kNoBox;
    h = B.BXVAL2 / (2 * m + D);
    if (h == 0.0) return kNoBox;
  } else if (B.FV == 3) {
    if (!v1 || vdiv == 0.0) return kNoBox;
    h = B.BXVAL1 / vdiv;
    if (h == 0.0) return kNoBox;
  }
  D = text_width(w, B.s);
  E = D + 2 * m;
  U = usable();

  // 5. Lines spread over the box height.
  if (B.FV == 4) {
    if (!v1) return kNoBox;
    gap = ((B.BXVAL1 - 2 * mv * h - N * h) / (N + 1)) / h;
    if (gap < 0) gap = B.g;
  }
  const int e = B.FV == 4 ? 1 : 0;
  if (!finite_all({h, w, D, E, U, gap})) return kNoBox;

  // 6. The boxes.
  const double bx = std::sin(B.A), by = std::cos(B.A);   // baseline direction
  const double ux = -std::cos(B.A), uy = std::sin(B.A);  // up direction
  const double offset = given(B.BXVAL4) ? B.BXVAL4 : 0.0;
  for (int k = 1; k <= B.nboxes; ++k) {
    const double H = (2 * e + N - 1) * gap + N + 2 * mv;
    double dv = 0.0;  // V = 1, and the justifications that have no offset of their own
    if (B.V == 2) dv = -H * h / 2;
    if (B.V == 3) dv = -H * h;
    double W = 0.0, db = 0.0;
    if (k == 1) {
      if (B.FH >= 4 && text_width(w, B.FH == 4 ? 0.0 : B.s) * h > U) B.BXVAL2 = E * h;
      W = std::max(E * h, B.BXVAL2);
      if (B.Hz == 2) db = -W / 2;
      if (B.Hz == 3) db = -W;
    } else {
      if (E * h >= B.BXVAL2) continue;
      W = E * h;
      db = (B.BXVAL2 - W) / 2;
      if (std::toupper(B.extra_line) == 'N' && m < 0.0001) {
        db -= h / 2;
        W += h;
      }
    }
    const double p1x = B.X + db * bx + (dv + offset) * ux;
    const double p1y = B.Y + db * by + (dv + offset) * uy;
    const double p2x = p1x + H * h * ux, p2y = p1y + H * h * uy;
    const double p3x = p2x + W * bx, p3y = p2y + W * by;
    const double p4x = p1x + W * bx, p4y = p1y + W * by;
    if (!finite_all({p1x, p1y, p2x, p2y, p3x, p3y, p4x, p4y})) return kNoBox;
    widen_extents(NAREA, p1x, p1y);
    widen_extents(NAREA, p2x, p2y);
    widen_extents(NAREA, p3x, p3y);
    widen_extents(NAREA, p4x, p4y);
    if (BATXWH(NAREA) != 0) return kNoBox;
  }
  return 0;
}

int SurveyDb::BABOXL(int IMODE, int NAREA, int NTXT, int ISTYLE) {
  if (std::abs(IMODE) < 1 || std::abs(IMODE) > 6 || IMODE == 3) return 0;
  if (!valid_slot(NAREA)) return kNoBox;
  CurrentText& t = slot(NAREA).txt;

  auto follow = [&]() -> int {
    // 1-2. The text and its lines.
    if (BATXTR(NAREA, NTXT, 0) != 0) return kNoBox;
    if (t.TXNLN <= 0 || t.TXATT2 >= kFlagged) return kNoBox;
    const double X0 = t.TXX, Y0 = t.TXY;
    LineScan scan;
    if (scan_lines(NAREA, NTXT, scan) != 0) return kNoBox;
    if (scan.parameter_lines <= 0 || scan.ordinary <= 0) return 0;
    const std::string styles = common::pad(t.BXTXT2, style::kWidth);
    if (static_cast<unsigned char>(styles[style::LEADERS - 1]) != 1) return 0;

    // 3-4. The leaders, their far ends, and the canonical form of their codes.
    std::string rec = common::pad(t.BXTXT3, leader::kWidth);
    auto ubyte = [&](int n) { return static_cast<int>(static_cast<unsigned char>(rec[n - 1])); };
    auto word = [&](int n) {
      return common::get_i32(reinterpret_cast<const std::uint8_t*>(rec.data()), n - 1);
    };
    struct Leg {
      bool used = false;
      bool free = false;
      int X = 0, Y = 0;
    } legs[leader::kLeaders + 1];
    bool changed = false;
    for (int j = 1; j <= leader::kLeaders; ++j) {
      const int K = ubyte(leader::K(j)), T = ubyte(leader::T(j));
      auto absent = [](int c) { return c == 0 || c == leader::kUnusedBlank; };
      if (absent(K) || absent(T)) continue;
      Leg& l = legs[j];
      l.X = word(leader::X(j));
      l.Y = word(leader::Y(j));
      l.free = K == leader::kFreePoint || T == leader::kFreePoint;
      l.used = true;
      int k2 = K, t2 = T;
      if (K == leader::kFreePoint) {
        k2 = T % 10 + 10;
        t2 = leader::kFreePoint;
      } else if (K >= 11 && T <= 9) {
        k2 = T % 10 + 10;
        t2 = K;
      } else if (K < 10 && T > 10) {
        t2 = T % 10;
      }
      if (k2 != K || t2 != T) {
        changed = true;
        rec[static_cast<std::size_t>(leader::K(j) - 1)] = static_cast<char>(k2);
        rec[static_cast<std::size_t>(leader::T(j) - 1)] = static_cast<char>(t2);
      }
    }
    // A leader to a text joins a text that exists, has lines and is boxed.
    for (int j = 1; j <= leader::kLeaders; ++j) {
      Leg& l = legs[j];
      if (!l.used || l.free) continue;
      if (l.X < 1 || l.X > text_header(NAREA).TXNREC || BATXTR(NAREA, l.X, 0) != 0 ||
          t.TXNLN <= 0 || t.TXATT2 >= kFlagged)
        l.used = false;
    }

    // 5. The canonical codes go back into the leader line.
    if (changed && NAREA == MSLOT && scan.leader_line > 0) {
      int r = BATXTR(NAREA, NTXT, scan.leader_line);
      if (r != 0) return r;
      std::string line = common::pad(t.TXLINE, trx::kLineWidth);
      line.replace(static_cast<std::size_t>(trx::BXTXT3.offset()), leader::kWidth, rec);
      t.TXLINE = line;
      r = BATXTW(NAREA, 1);
      if (r != 0) return r;
    }

    // 6. The boxes the leaders join, and their free points.
    for (int j = 1; j <= leader::kLeaders; ++j) {
      const Leg& l = legs[j];
      if (!l.used) continue;
      // A text without a box adds nothing; a write that fails stays marked until the flush.
      (void)BABOXT(-5, NAREA, NTXT, ISTYLE);
      if (!l.free) (void)BABOXT(-5, NAREA, l.X, ISTYLE);
      if (IMODE == -3) {
        if (l.free)
          widen_extents(NAREA, X0 + l.X / leader::kPointScale, Y0 + l.Y / leader::kPointScale);
        int r = BATXWH(NAREA);
        if (r != 0) return r;
      }
    }
    return 0;
  };
  const int r = follow();
  // NTXT is the current text again; one that cannot be read now is marked on the slot.
  (void)BATXTR(NAREA, NTXT, 0);
  return r;
}

}  // namespace surveydb
