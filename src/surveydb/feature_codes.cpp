// Feature-code records: the four code tables of a survey (record sections 1 to 7) and the
// current code of each type.

#include <algorithm>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

namespace {
// An empty string counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view code) {
  return std::all_of(code.begin(), code.end(), [](char c) { return c == ' '; });
}
}  // namespace

// Returns a view into the record itself, so writing through it changes the slot's current code.
// BALEGR fills it with the layout's detail width and BALEGW copies its whole length back, so each
// array has to be exactly as long as that width: 26, 16, 16 and 12 bytes for types 1 to 4.
std::span<std::uint8_t> CodeRecords::detail(int t) {
  switch (t) {
    case 1:
      return CODDT1;
    case 2:
      return CODDT2;
    case 3:
      return CODDT3;
    default:
      return CODDT4;
  }
}

int SurveyDb::code_limit(int ITYPE) {
  return layout::code_type(ITYPE).limit;
}

// Gives a code without a name its default description and detail; CURCOD and CODE stay as they
// are. The end of a fill is exclusive, so type 1 gets blanks in detail bytes 14 to 17.
void SurveyDb::set_empty_code(CodeRecords& c, int ITYPE) {
  c.CODDSC[ITYPE].assign(layout::kDescriptionWidth, ' ');
  std::span<std::uint8_t> d = c.detail(ITYPE);
  std::fill(d.begin(), d.end(), 0);
  if (ITYPE == 1) std::fill(d.begin() + 14, d.begin() + 18, ' ');
  if (ITYPE == 3) d[0] = 192;
}

// Makes code NCODE the slot's current code of its type, taking name and description from two
// sections. Type 1, code 130: the name is in block 6 at position 1, bytes 4 to 7; the description
// record is in block 17 at position 9, with text from byte 144 and detail from byte 426.
int SurveyDb::BALEGR(int NAREA, int ITYPE, int NCODE) {
  const bool slot_ok = valid_slot(NAREA);
  // The order of the tests matters: the slot is checked before it is opened up, and ITYPE before
  // code_limit uses it as a table index.
  if (!slot_ok || slot(NAREA).NAOPEN <= 0 || ITYPE < 1 || ITYPE > 4 || NCODE < 1 ||
      NCODE > code_limit(ITYPE)) {
    // With no such slot there is no open flag to show: 0.
    const int naopen = slot_ok ? slot(NAREA).NAOPEN : 0;
    log_.values("BALEGR : NAREA, NAOPEN, ITYPE, NCODE, IRET :",
                {NAREA, naopen, ITYPE, NCODE, kBadArgument}, 6);
    return kBadArgument;
  }
  CodeRecords& c = slot(NAREA).codes;
  // A blank code does not count as loaded, so it is fetched again and gets its defaults anew.
  if (c.CURCOD[ITYPE] == NCODE && !blank(c.CODE[ITYPE])) return 0;

  const layout::CodeType& L = layout::code_type(ITYPE);
  int IBUF = 0, p = 0;
  int r = BASVYR(NAREA, L.code_section, NCODE, IBUF, p);
  if (r != 0) return r;
  // Set only after the fetch, so that a failure above leaves the previous code current. A number
  // past the count in the header reads as blank, whatever bytes the block holds there.
  c.CURCOD[ITYPE] = NCODE;
  c.CODE[ITYPE] = slot(NAREA).hdr.NCODES[ITYPE] < NCODE
                      ? std::string(layout::kCodeWidth, ' ')
                      : common::get_text(cache_[IBUF].BUF.data(), L.CODE.at(p), layout::kCodeWidth);
  if (blank(c.CODE[ITYPE])) {
    set_empty_code(c, ITYPE);
    return 0;
  }
  // Type 4 keeps description and detail in the code's own block: this fetch is a hit then.
  r = BASVYR(NAREA, L.desc_section, NCODE, IBUF, p);
  if (r != 0) return r;
  const std::uint8_t* b = cache_[IBUF].BUF.data();
  c.CODDSC[ITYPE] = common::get_text(b, L.CODDSC.at(p), layout::kDescriptionWidth);
  std::span<std::uint8_t> d = c.detail(ITYPE);
  std::copy(b + L.detail.at(p), b + L.detail.at(p) + L.detail.width, d.begin());
  return 0;
}

// Stores the current code of the type. The number comes from CURCOD, so BALEGR has to run first
// and the caller then edits the slot's record. Only the cached blocks change here; they reach the
// file when the buffer is needed for another block or the slot is flushed. NCODES is not raised,
// and BALEGR shows a code above it as blank.
int SurveyDb::BALEGW(int NAREA, int ITYPE) {
  const bool ok = valid_slot(NAREA) && slot(NAREA).NAOPEN > 0 && ITYPE >= 1 && ITYPE <= 4 &&
                  slot(NAREA).codes.CURCOD[ITYPE] >= 1 &&
                  slot(NAREA).codes.CURCOD[ITYPE] <= code_limit(ITYPE);
  if (!ok) {
    log_.values("BALEGW : NAREA, ITYPE, IRET :", {NAREA, ITYPE, kBadArgument}, 6);
    return kBadArgument;
  }
  CodeRecords& c = slot(NAREA).codes;
  const layout::CodeType& L = layout::code_type(ITYPE);
  const int n = c.CURCOD[ITYPE];
  int IBUF = 0, p = 0;
  int r = BASVYR(NAREA, L.code_section, n, IBUF, p);
  if (r != 0) return r;
  // Marked after the fetch, because BASVYR clears the mark when it writes out the block it
  // replaces.
  cache_[IBUF].BUFDTY = 1;
  common::put_text(cache_[IBUF].BUF.data(), L.CODE.at(p), layout::kCodeWidth, c.CODE[ITYPE]);
  // Blanking the name is enough to empty a code: its description and detail are reset before they
  // are stored below.
  if (blank(c.CODE[ITYPE])) set_empty_code(c, ITYPE);

  r = BASVYR(NAREA, L.desc_section, n, IBUF, p);
  if (r != 0) return r;
  cache_[IBUF].BUFDTY = 1;
  std::uint8_t* b = cache_[IBUF].BUF.data();
  common::put_text(b, L.CODDSC.at(p), layout::kDescriptionWidth, c.CODDSC[ITYPE]);
  std::span<const std::uint8_t> d = c.detail(ITYPE);
  std::copy(d.begin(), d.end(), b + L.detail.at(p));
  return 0;
}

// Works in two directions: an NCODE within the type's limit returns that code's name, while one
// outside it, such as 0, searches for CODE and returns its number. The slot's current code is not
// touched.
int SurveyDb::BALEGQ(int NAREA, int ITYPE, int& NCODE, std::string& CODE) {
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0 || ITYPE < 1 || ITYPE > 4) {
    log_.line("BALEGQ : NAREA/ITYPE/NCODE/IRET/CODE :" +
              environment::ErrorLog::columns({NAREA, ITYPE, NCODE, kBadArgument}, 6) + "\"" +
              common::pad(CODE, layout::kCodeWidth) + "\"");
    return kBadArgument;
  }
  const layout::CodeType& L = layout::code_type(ITYPE);
  const int ncodes = slot(NAREA).hdr.NCODES[ITYPE];
  int IBUF = 0, p = 0;

  if (NCODE >= 1 && NCODE <= L.limit) {
    int r = BASVYR(NAREA, L.code_section, NCODE, IBUF, p);
    if (r != 0) return r;
    CODE = ncodes < NCODE
               ? std::string(layout::kCodeWidth, ' ')
               : common::get_text(cache_[IBUF].BUF.data(), L.CODE.at(p), layout::kCodeWidth);
    return 0;
  }

  // The walk runs over the codes in use; a count beyond the table would walk into the next
  // section.
  if (ncodes < 0 || ncodes > L.limit) return kBadCount;
  // Names are compared at their full stored width, so a shorter one needs its trailing blanks to
  // match.
  const std::string wanted = common::pad(CODE, layout::kCodeWidth);
  for (int k = 1; k <= ncodes; ++k) {
    int r = BASVYR(NAREA, L.code_section, k, IBUF, p);
    if (r != 0) return r;
    if (common::get_text(cache_[IBUF].BUF.data(), L.CODE.at(p), layout::kCodeWidth) == wanted) {
      NCODE = k;
      return 0;
    }
  }
  // A blank name asks for a free number. The walk has already offered a blanked code within the
  // count; failing that, the next number is given, 13 when 12 are in use. The count itself stays,
  // and a full table ends in kNotFound.
  if (blank(wanted) && ncodes < L.limit) {
    NCODE = ncodes + 1;
    return 0;
  }
  return kNotFound;
}

// Adds IDELTA to the use count of a type-4 code, which becomes the current code on the way. A
// number outside the codes in use is passed over with result 0.
int SurveyDb::BALGSC(int NAREA, int NCODE, int IDELTA) {
  if (!valid_slot(NAREA) || NCODE <= 0 || slot(NAREA).hdr.NCODES[4] < NCODE || IDELTA == 0)
    return 0;
  // When the code cannot be read, the current code is another one (or none): changing its count
  // and writing it would move another code's count.
  int r = BALEGR(NAREA, 4, NCODE);
  if (r != 0) return r;
  std::span<std::uint8_t> d = slot(NAREA).codes.detail(4);
  // The count is two bytes, high first: 1 and 254 are 510, and adding 5 gives 515, stored as 2 and
  // 3. It stops at 0 going down but wraps past 65535. A blank code keeps 0, because BALEGW resets
  // its detail.
  long long count = d[layout::kUseCountHigh] * 256LL + d[layout::kUseCountLow] + IDELTA;
  if (count < 0) count = 0;
  const unsigned v = static_cast<unsigned>(count & 0xFFFF);
  d[layout::kUseCountHigh] = static_cast<std::uint8_t>(v >> 8);
  d[layout::kUseCountLow] = static_cast<std::uint8_t>(v & 0xFF);
  return BALEGW(NAREA, 4);
}

}  // namespace surveydb
