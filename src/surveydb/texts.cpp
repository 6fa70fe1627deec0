// Text records: the text file's header, the block access that grows the file in groups of
// three blocks and walks the line chains, the current text of each slot and the operations on
// texts (read, write, nearest, wipe), with the angle encoding and the text-box parameter lines.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "common/record_io.h"
#include "surveydb/layouts.h"
#include "surveydb/record_fields.h"
#include "surveydb/survey_db.h"

namespace surveydb {

namespace trx = layout::trx;
using common::get_f64;
using common::get_i16;
using common::get_text;
using common::put_i16;
using common::put_text;

namespace {
constexpr int kTextGroup = 12;
constexpr int kLineGroup = 13;
constexpr int kFlagged = 128;  // bit 7 of TXATT2: a text that is not boxed
constexpr int kWipedAttribute = 146;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
std::int16_t as_short(int v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}
std::uint8_t as_byte(int v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}
}  // namespace

// ---- Fixed-width reals of the parameter lines -------------------------------------------------

bool read_fixed_real(std::string_view field, int decimals, double& value) {
  std::string t;
  for (char c : field)
    if (c != ' ') t += c;
  if (t.empty()) {
    value = 0.0;
    return true;
  }
  std::size_t i = 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  std::string whole, fraction;
  while (i < t.size() && is_digit(t[i])) whole += t[i++];
  bool point = false;
  if (i < t.size() && t[i] == '.') {
    point = true;
    ++i;
    while (i < t.size() && is_digit(t[i])) fraction += t[i++];
  }
  if (whole.empty() && fraction.empty()) return false;
  long exponent = 0;
  if (i < t.size()) {
    const char c = t[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      ++i;
    else if (c != '+' && c != '-')
      return false;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    std::string digits;
    while (i < t.size() && is_digit(t[i])) digits += t[i++];
    if (digits.empty() || i != t.size() || digits.size() > 4) return false;
    exponent = std::stol(digits);
    if (eneg) exponent = -exponent;
  }
  // Without a point the last `decimals` digits are the fraction, also before an exponent.
  if (!point) exponent -= decimals;
  std::string number = (negative ? "-" : "") + (whole.empty() ? std::string("0") : whole) + "." +
                       (fraction.empty() ? std::string("0") : fraction) + "e" +
                       std::to_string(exponent);
  double v = 0.0;
  // from_chars knows no locale: a decimal comma of the user's locale never changes a value.
  auto res = std::from_chars(number.data(), number.data() + number.size(), v);
  if (res.ec != std::errc() || res.ptr != number.data() + number.size() || !std::isfinite(v))
    return false;
  value = v;
  return true;
}

std::string fixed_real(double value, int width, int decimals) {
  if (width < 1) return "";
  if (!std::isfinite(value) || decimals < 0 || decimals > 30) return std::string(width, '*');
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return std::string(width, '*');
  std::string s(buf, res.ptr);
  const int n = static_cast<int>(s.size());
  if (n == width + 1 && (s.rfind("0.", 0) == 0 || s.rfind("-0.", 0) == 0))
    s.erase(s[0] == '-' ? 1 : 0, 1);  // the leading zero goes first when room is short
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

// ---- Angles and parameter lines ---------------------------------------------------------------

double SurveyDb::decode_angle(int stored) {
  if (stored > trx::kMaxStoredAngle) return trx::kNoAngle;
  return stored * common::PI / trx::kAngleUnitsPerPi;
}

int SurveyDb::encode_angle(double angle) {
  // An angle that is no number cannot be brought into range: it is stored as none.
  if (!std::isfinite(angle) || angle < trx::kNoAngleBelow) return trx::kNoAngleStored;
  double a = angle;
  if (a < 0.0)
    a += common::TWOPI * std::ceil(-a / common::TWOPI);
  else if (a > common::TWOPI)
    a -= common::TWOPI * std::ceil((a - common::TWOPI) / common::TWOPI);
  const int v = static_cast<int>(a * trx::kAngleUnitsPerPi / common::PI + 0.5);
  return std::clamp(v, 0, trx::kMaxStoredAngle);
}

int SurveyDb::parameter_tag(std::string_view line, int LINE) {
  if (LINE < 1 || LINE > trx::kLastParameterLine) return 0;
  if (line.size() < static_cast<std::size_t>(trx::kTagStart + trx::kTagWidth - 1)) return 0;
  if (line[0] != trx::TXMARK) return 0;
  const std::string_view tag = line.substr(trx::kTagStart - 1, trx::kTagWidth);
  for (int k = 0; k < 3; ++k)
    if (tag == trx::kTags[k]) return k + 1;
  return 0;
}

void SurveyDb::read_box_fields(int NAREA, int tag) {
  CurrentText& t = slot(NAREA).txt;
  t.BXKIND = tag;
  const std::string line = common::pad(t.TXLINE, trx::kLineWidth);
  auto field = [&](trx::Field f) {
    return std::string_view(line).substr(static_cast<std::size_t>(f.offset()),
                                         static_cast<std::size_t>(f.width));
  };
  if (tag == 1) {
    double v1 = 0, v2 = 0, size = 0, v4 = 0;
    if (read_fixed_real(field(trx::BXVAL1), trx::kBoxDecimals, v1) &&
        read_fixed_real(field(trx::BXVAL2), trx::kBoxDecimals, v2) &&
        read_fixed_real(field(trx::BXSIZE), trx::kBoxDecimals, size) &&
        read_fixed_real(field(trx::BXVAL4), trx::kBoxDecimals, v4)) {
      t.BXVAL1 = v1;
      t.BXVAL2 = v2;
      t.BXSIZE = size;
      t.BXVAL4 = v4;
    } else {
      reset_box(NAREA);
      t.BXKIND = tag;
    }
  } else if (tag == 2) {
    t.BXTXT2 = std::string(field(trx::BXTXT2));
  } else if (tag == 3) {
    t.BXTXT3 = std::string(field(trx::BXTXT3));
  }
}

// ---- Header -----------------------------------------------------------------------------------

bool SurveyDb::text_header_ok(const TextHeader& h) {
  if (h.TXNBLK < trx::kFirstGroupBlock || h.TXNBLK > trx::kMaxTXNBLK) return false;
  // Whole groups only: a block at or above TXNBLK then always starts or lies in a group that is
  // not in the file, so growing never writes zeros over a block in use.
  if ((h.TXNBLK - trx::kFirstGroupBlock) % trx::kBlocksPerGroup != 0) return false;
  if (h.TXNREC < 0 || h.TXNREC > trx::kMaxTexts) return false;
  if (h.TXNLIN < 0 || h.TXNLIN > trx::kMaxLineRecords) return false;
  if (h.TXNREC > 0 && trx::text_block(h.TXNREC) >= h.TXNBLK) return false;
  if (h.TXNLIN > 0 && trx::line_block(h.TXNLIN) >= h.TXNBLK) return false;
  return true;
}

int SurveyDb::read_text_header(int NAREA, bool with_extents) {
  if (!valid_slot(NAREA)) return kBadArgument;
  Block rec{};
  if (read_record(TRXCH(NAREA), 1, rec) != 0) return kReadFailed;
  TextHeader& h = slot(NAREA).txh;
  if (!with_extents) {
    h.TXXMN = h.TXYMN = trx::kEmptyMin;
    h.TXXMX = h.TXYMX = trx::kEmptyMax;
  }
  const common::BlockReader in(rec.data());
  text_header_fields(in, h, with_extents);
  return text_header_ok(h) ? 0 : kBadCount;
}

int SurveyDb::BATXWH(int NAREA) {
  if (!valid_slot(NAREA)) return kBadArgument;
  Block rec{};
  const common::BlockWriter out(rec.data());
  text_header_fields(out, slot(NAREA).txh, true);
  const int ios = write_record(NAREA, TRXCH(NAREA), 1, rec);
  if (ios == 0) return 0;
  if (ios != environment::kQuietStatus)
    log_.values("BATXWH : IRET, NAREA, IOS = ", {kWriteFailed, NAREA, ios}, 6);
  return kWriteFailed;
}

// ---- Block transfer and access ----------------------------------------------------------------

int SurveyDb::BATXWR(int INDRW, int NAREA, int NREC, Block& BUF) {
  if (!valid_slot(NAREA)) return kBadArgument;
  const int ch = TRXCH(NAREA);
  auto fail = [&](int iret, int ios) {
    if (ios != environment::kQuietStatus)
      log_.values("BATXWR : IRET, NAREA, NREC, IOS = ", {iret, NAREA, NREC, ios}, 6);
    return iret;
  };
  if (INDRW == 1) {
    int ios = read_record(ch, NREC, BUF);
    if (ios == 0) return 0;
    // Remembered until the slot's flush: the box routines take a text they cannot read for
    // one without a box and pass over the failure.
    slot(NAREA).read_failed = true;
    return fail(kReadFailed, ios);
  }
  if (INDRW == 3) BUF.fill(0);
  if (NREC <= 1) return 0;  // the header record is written by BATXWH only
  int ios = write_record(NAREA, ch, NREC, BUF);
  return ios == 0 ? 0 : fail(kWriteFailed, ios);
}

// Appends zero groups until `block` is in the file. TXNBLK counts a group only once all three
// of its blocks are written.
int SurveyDb::grow_text_file(int NAREA, int block) {
  TextHeader& h = slot(NAREA).txh;
  if (block >= trx::kMaxTXNBLK) return kBadCount;
  while (block >= h.TXNBLK) {
    Block zero{};
    for (int k = 0; k < trx::kBlocksPerGroup; ++k) {
      int r = BATXWR(3, NAREA, h.TXNBLK + k, zero);
      if (r != 0) return r;
    }
    h.TXNBLK += trx::kBlocksPerGroup;
  }
  return 0;
}

int SurveyDb::fetch_text_block(int group, int NAREA, int block) {
  CacheEntry& e = cache_[cache_index(group, NAREA)];
  if (e.BUFBLK == block && e.BUFSLT == NAREA && block < slot(NAREA).txh.TXNBLK) return 0;
  if (e.BUFDTY > 0) {
    e.BUFDTY = 0;  // cleared first: a failed write-back is not tried again (the slot keeps it)
    int r = BATXWR(2, e.BUFSLT > 0 ? e.BUFSLT : NAREA, e.BUFBLK, e.BUF);
    if (r != 0) return r;
  }
  int r = BATXWR(1, NAREA, block, e.BUF);
  if (r != 0) {
    e.BUFBLK = 0;
    e.BUFSLT = 0;
    return r;
  }
  e.BUFSLT = NAREA;
  e.BUFBLK = block;
  return 0;
}

// The body of BATXYR. `record` is the line record reached (section 13); `chain`, when given,
// receives the line records of lines 1 to LINE.
int SurveyDb::text_access(int NAREA, int ISECT, int NREC, int LINE, int& IBUF, int& IPOS,
                          int& record, std::vector<int>* chain) {
  TextHeader& h = slot(NAREA).txh;
  record = 0;
  if (NREC > trx::kMaxTexts) return kStorageFull;
  const int b = trx::text_block(NREC);
  const int p = trx::text_position(NREC);
  int r = grow_text_file(NAREA, b);
  if (r != 0) return r;
  r = fetch_text_block(kTextGroup, NAREA, b);
  if (r != 0) return r;
  // Counted only once its block is there: a failed append leaves the header true.
  if (h.TXNREC < NREC) h.TXNREC += 1;
  const int te = cache_index(kTextGroup, NAREA);
  if (ISECT == kTextGroup) {
    IBUF = te;
    IPOS = p;
    return 0;
  }

  std::uint8_t* tb = cache_[te].BUF.data();
  const int n = tb[trx::TXNLN.at(p)];
  if (LINE > n + 1) return kBadArgument;
  int c = n > 0 ? get_i16(tb, trx::TXFLN.at(p)) : 0;
  const int le = cache_index(kLineGroup, NAREA);
  std::vector<int> seen;
  seen.reserve(static_cast<std::size_t>(LINE));
  auto in_chain = [&](int rec) { return std::find(seen.begin(), seen.end(), rec) != seen.end(); };
  int prev_pos = -1;
  for (int k = 1; k <= LINE; ++k) {
    if (k > n) {
      if (c <= 0) {
        if (h.TXNLIN >= trx::kLineStorageLimit) return kStorageFull;
        const int fresh = h.TXNLIN + 1;
        // The record's block goes into the file before anything links to it.
        r = grow_text_file(NAREA, trx::line_block(fresh));
        if (r != 0) return r;
        if (k == 1) {
          put_i16(tb, trx::TXFLN.at(p), as_short(fresh));
        } else {
          put_i16(cache_[le].BUF.data(), trx::TXNXL.at(prev_pos), as_short(fresh));
          cache_[le].BUFDTY = 1;
        }
        h.TXNLIN = fresh;
        c = fresh;
      } else if (c > h.TXNLIN || in_chain(c)) {
        return kDamaged;  // a spare link that cannot be this text's
      }
      tb[trx::TXNLN.at(p)] = as_byte(n + 1);
      cache_[te].BUFDTY = 1;
    } else if (c <= 0 || c > h.TXNLIN || in_chain(c)) {
      return kDamaged;  // the chain ends early, leaves the records handed out, or loops
    }
    seen.push_back(c);
    const int lb = trx::line_block(c);
    r = fetch_text_block(kLineGroup, NAREA, lb);
    if (r != 0) return r;
    const int pos = trx::line_position(c);
    if (k == LINE) {
      IBUF = le;
      IPOS = pos;
      record = c;
      if (chain) *chain = seen;
      return 0;
    }
    c = get_i16(cache_[le].BUF.data(), trx::TXNXL.at(pos));
    prev_pos = pos;
  }
  return kDamaged;
}

int SurveyDb::BATXYR(int NAREA, int ISECT, int NREC, int LINE, int& IBUF, int& IPOS) {
  if (!valid_slot(NAREA) || (ISECT != kTextGroup && ISECT != kLineGroup)) return kBadArgument;
  TextHeader& h = slot(NAREA).txh;
  if (!text_header_ok(h)) return kBadCount;
  if (NREC < 1 || NREC > h.TXNREC + 1) return kBadArgument;
  if (ISECT == kLineGroup && (LINE < 1 || LINE > trx::kMaxLinesPerText)) return kBadArgument;
  const int blk = h.TXNBLK, rec = h.TXNREC, lin = h.TXNLIN;
  int record = 0;
  int r = text_access(NAREA, ISECT, NREC, LINE, IBUF, IPOS, record, nullptr);
  if (h.TXNBLK != blk || h.TXNREC != rec || h.TXNLIN != lin) {
    // Blocks appended or records handed out must reach the file's header, also after a
    // failure; the failure itself stays the caller's.
    int w = BATXWH(NAREA);
    if (r == 0) r = w;
  }
  return r;
}

// ---- Current text -----------------------------------------------------------------------------

void SurveyDb::load_text_record(int NAREA, int NTXT, int IPOS) {
  CurrentText& t = slot(NAREA).txt;
  reset_box(NAREA);
  t.TXCUR = NTXT;
  t.TXLCUR = 0;
  const common::BlockReader in(cache_[cache_index(kTextGroup, NAREA)].BUF.data());
  text_record_fields(in, IPOS, t);
}

int SurveyDb::BATXTR(int NAREA, int& NTXT, int& LINE, int& IBOX) {
  IBOX = 0;
  if (!valid_slot(NAREA)) return kBadArgument;
  const TextHeader& h = slot(NAREA).txh;
  CurrentText& t = slot(NAREA).txt;
  if ((LINE == 0 && NTXT > h.TXNREC) || (LINE > 0 && NTXT > h.TXNREC + 1)) return kNoSuchText;
  if (NTXT <= 0) {
    // A new text needs a text record and at least one line record.
    if (h.TXNLIN + 1 > trx::kLineStorageLimit || h.TXNREC + 1 > trx::kMaxTexts) return kStorageFull;
    NTXT = h.TXNREC + 1;
    LINE = 0;
    t.TXCUR = NTXT;
    t.TXLCUR = 0;
    reset_new_text(NAREA);
    reset_box(NAREA);
    return kNewText;
  }
  if (LINE < 0 || slot(NAREA).NAOPEN <= 0) return kBadArgument;

  int IBUF = 0, IPOS = 0;
  if (t.TXCUR == NTXT) {
    if (LINE == 0) return 0;
    if (LINE == t.TXLCUR) {
      IBOX = parameter_tag(t.TXLINE, LINE) > 0 ? 1 : 0;
      return 0;
    }
  } else {
    int r = BATXYR(NAREA, kTextGroup, NTXT, 0, IBUF, IPOS);
    if (r != 0) return r;
    load_text_record(NAREA, NTXT, IPOS);
    if (LINE == 0) return 0;
  }
  if (LINE > t.TXNLN + 1) return kBadArgument;
  if (LINE == t.TXNLN + 1) {
    // A new line lives in memory until BATXTW stores it; the storage must have room for it.
    if (h.TXNLIN + 1 > trx::kLineStorageLimit || LINE > trx::kMaxLinesPerText) return kStorageFull;
    t.TXLINE.assign(trx::kLineWidth, ' ');
    t.TXLCUR = LINE;
    return kNewLine;
  }
  int r = BATXYR(NAREA, kLineGroup, NTXT, LINE, IBUF, IPOS);
  if (r != 0) return r;
  t.TXLCUR = LINE;
  t.TXLINE = get_text(cache_[IBUF].BUF.data(), trx::TXLINE.at(IPOS), trx::kLineWidth);
  const int tag = parameter_tag(t.TXLINE, LINE);
  if (tag > 0) {
    IBOX = 1;
    read_box_fields(NAREA, tag);
  }
  return 0;
}

int SurveyDb::BATXTW(int NAREA, int IMODE) {
  if ((IMODE != 0 && IMODE != 1) || !valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0)
    return kBadArgument;
  CurrentText& t = slot(NAREA).txt;
  const int te = cache_index(kTextGroup, NAREA);
  const bool single_line_reset = IMODE == 1 && t.TXLCUR == 1 && t.TXNLN <= 1;
  int IBUF = 0, IPOS = 0;
  if (IMODE == 0 || single_line_reset) {
    int r = BATXYR(NAREA, kTextGroup, t.TXCUR, t.TXLCUR, IBUF, IPOS);
    if (r != 0) return r;
    std::uint8_t* b = cache_[IBUF].BUF.data();
    cache_[IBUF].BUFDTY = 1;
    // The line count and first line stay as stored, but that a text is shortened here (never
    // grown: it grows through BATXYR), and that a single-line reset hands line 1 a fresh line
    // record below.
    const int stored = b[trx::TXNLN.at(IPOS)];
    if (single_line_reset) {
      t.TXNLN = 0;
      t.TXFLN = 0;
    } else {
      if (t.TXNLN < 0 || t.TXNLN > stored - 1) t.TXNLN = stored;
      t.TXFLN = get_i16(b, trx::TXFLN.at(IPOS));
    }
    const common::BlockWriter out(b);
    text_record_fields(out, IPOS, t);
    if (IMODE == 0) return 0;
  }
  t.TXLINE = common::pad(t.TXLINE, trx::kLineWidth);
  int r = BATXYR(NAREA, kLineGroup, t.TXCUR, t.TXLCUR, IBUF, IPOS);
  if (r != 0) return r;
  cache_[IBUF].BUFDTY = 1;
  put_text(cache_[IBUF].BUF.data(), trx::TXLINE.at(IPOS), trx::kLineWidth, t.TXLINE);
  // The text's block is still in its entry: the line count follows what is stored now.
  const std::uint8_t* tb = cache_[te].BUF.data();
  const int tp = trx::text_position(t.TXCUR);
  t.TXNLN = tb[trx::TXNLN.at(tp)];
  t.TXFLN = get_i16(tb, trx::TXFLN.at(tp));
  const int tag = parameter_tag(t.TXLINE, t.TXLCUR);
  if (tag > 0) read_box_fields(NAREA, tag);
  return 0;
}

// ---- Searches and wiping ----------------------------------------------------------------------

int SurveyDb::nearest_text(int NAREA, double X, double Y, bool flagged, int& NTXT, int& NLN) {
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0) return kBadArgument;
  const TextHeader& h = slot(NAREA).txh;
  if (!text_header_ok(h)) return kBadCount;
  if (h.TXNREC <= 0) return kNotFound;
  NTXT = 0;
  NLN = 0;
  double best = 9999999.0;
  const int groups = (h.TXNREC + trx::kTextsPerBlock - 1) / trx::kTextsPerBlock;
  const CacheEntry& e = cache_[cache_index(kTextGroup, NAREA)];
  for (int g = 1; g <= groups; ++g) {
    const int first = (g - 1) * trx::kTextsPerBlock + 1;
    int r = fetch_text_block(kTextGroup, NAREA, trx::text_block(first));
    if (r != 0) return r;
    const int count = g < groups ? trx::kTextsPerBlock : h.TXNREC - trx::kTextsPerBlock * (g - 1);
    const std::uint8_t* b = e.BUF.data();
    for (int p = 0; p < count; ++p) {
      const int nln = b[trx::TXNLN.at(p)];
      const bool in_set = (b[trx::TXATT2.at(p)] >= kFlagged) == flagged;
      if (nln <= 0 || !in_set) continue;
      const double dx = X - get_f64(b, trx::TXX.at(p));
      const double dy = Y - get_f64(b, trx::TXY.at(p));
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < best) {
        best = d;
        NTXT = first + p;
        NLN = nln;
      }
    }
  }
  return NTXT == 0 ? kNotFound : 0;
}

int SurveyDb::BATXTQ(int NAREA, double X, double Y, int& NTXT, int& NLN) {
  return nearest_text(NAREA, X, Y, false, NTXT, NLN);
}

int SurveyDb::BATXTA(int NAREA, double X, double Y, int& NTXT, int& NLN) {
  return nearest_text(NAREA, X, Y, true, NTXT, NLN);
}

int SurveyDb::BATXTI(int NAREA, int NTXT) {
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0) return kBadArgument;
  TextHeader& h = slot(NAREA).txh;
  if (!text_header_ok(h)) return kBadCount;
  if (NTXT < 1 || NTXT > h.TXNREC) return kBadArgument;
  CurrentText& t = slot(NAREA).txt;
  const int rec = h.TXNREC, lin = h.TXNLIN;
  const int le = cache_index(kLineGroup, NAREA);

  auto wipe = [&]() -> int {
    int IBUF = 0, IPOS = 0, record = 0;
    int r = text_access(NAREA, kTextGroup, NTXT, 0, IBUF, IPOS, record, nullptr);
    if (r != 0) return r;
    load_text_record(NAREA, NTXT, IPOS);
    const int n = t.TXNLN;
    // The whole chain is walked before anything changes: a broken one is refused untouched.
    std::vector<int> chain;
    if (n > 0) {
      r = text_access(NAREA, kLineGroup, NTXT, n, IBUF, IPOS, record, &chain);
      if (r != 0) return r;
    }
    for (int k = n; k >= 1; --k) {
      const int c = chain[static_cast<std::size_t>(k - 1)];
      r = fetch_text_block(kLineGroup, NAREA, trx::line_block(c));
      if (r != 0) return r;
      std::uint8_t* lb = cache_[le].BUF.data();
      cache_[le].BUFDTY = 1;
      put_text(lb, trx::TXLINE.at(trx::line_position(c)), trx::kLineWidth, "");
      put_i16(lb, trx::TXNXL.at(trx::line_position(c)), 0);
    }
    // Line records go back only when they are the highest handed out: lowering TXNLIN past a
    // record of another text would hand that record out again.
    if (n > 0 && NTXT == h.TXNREC &&
        *std::min_element(chain.begin(), chain.end()) == h.TXNLIN - n + 1)
      h.TXNLIN -= n;

    reset_box(NAREA);
    r = text_access(NAREA, kTextGroup, NTXT, 0, IBUF, IPOS, record, nullptr);
    if (r != 0) return r;
    if (NTXT == h.TXNREC) h.TXNREC -= 1;
    reset_new_text(NAREA);
    t.TXATT2 = kWipedAttribute;
    t.TXNLN = 0;
    t.TXFLN = 0;
    t.TXCUR = NTXT;
    t.TXLCUR = 0;
    cache_[IBUF].BUFDTY = 1;
    const common::BlockWriter out(cache_[IBUF].BUF.data());
    text_record_fields(out, IPOS, t);
    return 0;
  };
  int r = wipe();
  // The counters in memory and in the file's header stay the same.
  if (h.TXNREC != rec || h.TXNLIN != lin) {
    int w = BATXWH(NAREA);
    if (r == 0) r = w;
  }
  return r;
}

}  // namespace surveydb
