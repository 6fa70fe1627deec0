// Observation records (section 11) and supplementary records (section 10), with the scaling
// between the caller's reals and the stored integers.

#include <cfloat>
#include <cmath>
#include <limits>

#include "common/codec.h"
#include "common/rounding.h"
#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

using common::get_f32;
using common::get_i16;
using common::get_i32;
using common::put_f32;
using common::put_i16;
using common::put_i32;
using common::round_half_away;  // observations; set-up values only add the half
namespace obs = layout::obs;
namespace sup = layout::sup;

namespace {

// A whole number as the stored integer of the given width: values beyond the width wrap, as
// the stored fields always have. Computed without any out-of-range conversion.
std::uint32_t wrap(double x, double modulus) {
  // fmod of an infinity or a NaN is NaN, and converting NaN to an integer is undefined, so both
  // are stored as 0.
  if (!std::isfinite(x)) return 0;
  double m = std::fmod(std::trunc(x), modulus);
  // fmod keeps the sign of x, so the modulus is added to reach 0 to modulus - 1. With 65536, -3
  // becomes 65533, which wrap16 turns back into -3, while 40000 comes out as -25536.
  if (m < 0.0) m += modulus;
  return static_cast<std::uint32_t>(m);
}
std::int32_t wrap32(double x) {
  return static_cast<std::int32_t>(wrap(x, 4294967296.0));
}
std::int16_t wrap16(double x) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(wrap(x, 65536.0)));
}
std::int16_t low16(int v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}
std::uint8_t low8(int v) {
  return static_cast<std::uint8_t>(v);
}

// A real as a 4-byte real; beyond the float range it becomes an infinity.
float narrow(double x) {
  // Converting a double outside the float range is undefined, hence the tests before the cast. A
  // NaN fails both and passes through as NaN.
  if (x > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (x < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

}  // namespace

int SurveyDb::BAOBSR(int NAREA, int MO, int& INDSOB, int& NSUP, int& NUO, double& OBVAL1,
                     double& OBVAL2, double& OBVAL3, double& OBVAL4, char& OBCHR1, char& OBCHR2,
                     int& NEXTOB) {
  return observation(1, NAREA, MO, INDSOB, NSUP, NUO, OBVAL1, OBVAL2, OBVAL3, OBVAL4, OBCHR1,
                     OBCHR2, NEXTOB);
}

// The arguments are copies, so the references that observation takes never reach the caller's
// variables.
int SurveyDb::BAOBSW(int NAREA, int MO, int INDSOB, int NSUP, int NUO, double OBVAL1, double OBVAL2,
                     double OBVAL3, double OBVAL4, char OBCHR1, char OBCHR2, int NEXTOB) {
  return observation(2, NAREA, MO, INDSOB, NSUP, NUO, OBVAL1, OBVAL2, OBVAL3, OBVAL4, OBCHR1,
                     OBCHR2, NEXTOB);
}

// Both directions share the checks, the block fetch through BASVYR and the scaling, so a record is
// read with the factors it was written with. A write changes only the cached block, which reaches
// the file when BASVYR needs the buffer for another block or flush_slot runs.
int SurveyDb::observation(int INDRW, int NAREA, int MO, int& INDSOB, int& NSUP, int& NUO,
                          double& OBVAL1, double& OBVAL2, double& OBVAL3, double& OBVAL4,
                          char& OBCHR1, char& OBCHR2, int& NEXTOB) {
  auto fail = [&](int code) {
    log_.line(" BAOBSR : INDRW, MO, INDSOB, NSUP, NUO, NEXTOB =");
    log_.line(environment::ErrorLog::columns({INDRW, MO, INDSOB, NSUP, NUO, NEXTOB}, 6));
    return code;
  };
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0 || MO < 1 || MO > layout::kMaxObservations)
    return fail(kBadArgument);
  // These two flags serve the write. On a read INDSOB still holds whatever the caller passed in,
  // so that branch tests the stored byte instead.
  const bool measured = (INDSOB & obs::kMeasured) != 0;
  const bool coordinated = (INDSOB & obs::kCoordinated) != 0;
  // A kind that cannot be written is refused before anything is fetched.
  if (INDRW != 1 && INDSOB != 0 && !measured && !coordinated) return fail(kBadArgument);

  int IBUF = 0, p = 0;
  int r = BASVYR(NAREA, layout::kObservationSection, MO, IBUF, p);
  if (r != 0) return r;
  CacheEntry& e = cache_[IBUF];
  std::uint8_t* b = e.BUF.data();
  // The factor sets the range of stored value 2: a 32-bit integer reaches about 21.47 at 1e8 and
  // about 214748 at 1e4. Since IOBMOD is looked up at each call, changing it changes how records
  // already stored are read.
  const double scale2 = slot(NAREA).hdr.IOBMOD == 3 ? 1e4 : 1e8;

  if (INDRW == 1) {
    INDSOB = b[obs::INDSOB.at(p)];
    // Only INDSOB has been set at this point; the caller's other variables keep their old
    // contents.
    if (INDSOB == 0) return kEmptyRecord;
    NSUP = b[obs::NSUP.at(p)];
    NUO = get_i16(b, obs::NUO.at(p));
    const int v1 = get_i32(b, obs::VALUE1.at(p));
    const int v2 = get_i32(b, obs::VALUE2.at(p));
    const int v3 = get_i32(b, obs::VALUE3.at(p));
    const int v4 = get_i16(b, obs::VALUE4.at(p));
    // Tested before the coordinated bit, as in the write, so a record with both bits is a measured
    // one in both directions.
    if (INDSOB & obs::kMeasured) {
      OBVAL1 = v1 / 1e8;
      OBVAL2 = v2 / scale2;
      OBVAL3 = v3 / 1e5;
      OBVAL4 = v4 / 1000.0;
    } else if (INDSOB & obs::kCoordinated) {
      // Undoes the packing of the write: a stored value 4 of 35 gives q 3 and rem 5, hence 3
      // million for value 1 and 5 million for value 2.
      const int q = v4 / 10;
      const int rem = v4 - 10 * q;
      OBVAL1 = v1 / 1000.0 + q * 1e6;
      OBVAL2 = v2 / 1000.0 + rem * 1e6;
      OBVAL3 = v3 / 1e5;
      // Stored value 4 holds the millions here, so a coordinated record has no fourth value and a
      // write ignores OBVAL4.
      OBVAL4 = 0.0;
    } else {
      return fail(kDamaged);
    }
    OBCHR1 = static_cast<char>(b[obs::OBCHR1.at(p)]);
    OBCHR2 = static_cast<char>(b[obs::OBCHR2.at(p)]);
    NEXTOB = get_i16(b, obs::NEXTOB.at(p));
    return 0;
  }

  b[obs::INDSOB.at(p)] = low8(INDSOB);
  b[obs::NSUP.at(p)] = low8(NSUP);
  put_i16(b, obs::NUO.at(p), low16(NUO));
  // With INDSOB 0 neither branch runs, and the four stored values keep their previous bytes.
  if (measured) {
    put_i32(b, obs::VALUE1.at(p), wrap32(round_half_away(OBVAL1 * 1e8)));
    put_i32(b, obs::VALUE2.at(p), wrap32(round_half_away(OBVAL2 * scale2)));
    put_i32(b, obs::VALUE3.at(p), wrap32(round_half_away(OBVAL3 * 1e5)));
    put_i16(b, obs::VALUE4.at(p), wrap16(round_half_away(OBVAL4 * 1000.0)));
  } else if (coordinated) {
    // Values 1 and 2 split at the millions; the millions digits share stored value 4.
    const double m1 = std::trunc(OBVAL1 / 1e6);
    const double m2 = std::trunc(OBVAL2 / 1e6);
    // For 3456789.123, m1 is 3 and 456789123 is stored. A remainder that rounds up to a full
    // million gives 1000000000, which still fits 32 bits and reads back correctly.
    put_i32(b, obs::VALUE1.at(p), wrap32(round_half_away((OBVAL1 - m1 * 1e6) * 1000.0)));
    put_i32(b, obs::VALUE2.at(p), wrap32(round_half_away((OBVAL2 - m2 * 1e6) * 1000.0)));
    put_i32(b, obs::VALUE3.at(p), wrap32(round_half_away(OBVAL3 * 1e5)));
    put_i16(b, obs::VALUE4.at(p), wrap16(m1 * 10.0 + m2));
  }
  b[obs::OBCHR1.at(p)] = static_cast<std::uint8_t>(OBCHR1);
  b[obs::OBCHR2.at(p)] = static_cast<std::uint8_t>(OBCHR2);
  put_i16(b, obs::NEXTOB.at(p), low16(NEXTOB));
  e.BUFDTY = 1;
  SlotHeader& h = slot(NAREA).hdr;
  // Raised only after the fetch, because repair_short_file judges a block absent from the file by
  // the old count: past the observations in use it is created as zeros, below that it is a read
  // failure.
  if (h.NOBS < MO) h.NOBS = MO;
  return 0;
}

// The record number survives the reset, so BASUPR must set NSUPCR before calling.
void SurveyDb::set_sup_defaults(SupRecord& s) {
  const int n = s.NSUPCR;
  s = SupRecord{};
  s.NSUPCR = n;
  s.ISUPI4 = 32765;
  s.SUPTYP = ' ';
  s.SUPMN1 = 9999999.999;
  s.SUPMN2 = 9999999.999;
  s.SUPMX1 = -9999999.999;
  s.SUPMX2 = -9999999.999;
}

// Makes record NSUP the slot's current one. Changes to the previous current record are lost unless
// BASUPW stored them first.
int SurveyDb::BASUPR(int NAREA, int NSUP) {
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0 || NSUP < 1 || NSUP > layout::kMaxSupplementary)
    return kBadArgument;
  SupRecord& s = slot(NAREA).sup;
  // Returns without reading, so changes not yet written survive. flush_slot sets NSUPCR to 0,
  // which no valid NSUP equals, so the next call loads again.
  if (NSUP == s.NSUPCR) return 0;
  // A number beyond the count gets defaults without touching the file. BASUPW does not raise
  // NSUPS, so a record written there comes back as defaults until the count covers it.
  if (slot(NAREA).hdr.NSUPS < NSUP) {
    s.NSUPCR = NSUP;
    set_sup_defaults(s);
    return 0;
  }
  int IBUF = 0, p = 0;
  int r = BASVYR(NAREA, layout::kSupplementarySection, NSUP, IBUF, p);
  if (r != 0) return r;
  const std::uint8_t* b = cache_[IBUF].BUF.data();
  // Set only once the block is there: after a failed fetch the previous record stays current and
  // complete.
  s.NSUPCR = NSUP;
  s.ISUPA = b[sup::ISUPA.at(p)];
  s.ISUPB = b[sup::ISUPB.at(p)];
  s.ISUPC = b[sup::ISUPC.at(p)];
  s.SUPTYP = static_cast<char>(b[sup::SUPTYP.at(p)]);
  s.SUPV1 = get_i32(b, sup::SUPV1.at(p)) / 1e8;
  s.SUPV2 = get_i32(b, sup::SUPV2.at(p)) / 1e8;
  s.SUPV3 = get_i16(b, sup::SUPV3.at(p)) / 1000.0;
  s.NSOBS = get_i16(b, sup::NSOBS.at(p));
  s.IFSTOB = get_i16(b, sup::IFSTOB.at(p));
  s.ISUPI3 = get_i16(b, sup::ISUPI3.at(p));
  s.ISUPI4 = get_i16(b, sup::ISUPI4.at(p));
  s.ISUPI5 = get_i16(b, sup::ISUPI5.at(p));
  // The limits are 4-byte reals, so a default of 9999999.999 that was written reads back as
  // 10000000.
  s.SUPMN1 = get_f32(b, sup::SUPMN1.at(p));
  s.SUPMN2 = get_f32(b, sup::SUPMN2.at(p));
  s.SUPMX1 = get_f32(b, sup::SUPMX1.at(p));
  s.SUPMX2 = get_f32(b, sup::SUPMX2.at(p));
  return 0;
}

// Stores the current record under NSUPCR, so BASUPR must have chosen one; after a flush the number
// is 0 and the call is refused.
int SurveyDb::BASUPW(int NAREA) {
  if (!valid_slot(NAREA) || slot(NAREA).NAOPEN <= 0) return kBadArgument;
  const SupRecord& s = slot(NAREA).sup;
  if (s.NSUPCR < 1 || s.NSUPCR > layout::kMaxSupplementary) return kBadArgument;
  int IBUF = 0, p = 0;
  int r = BASVYR(NAREA, layout::kSupplementarySection, s.NSUPCR, IBUF, p);
  if (r != 0) return r;
  CacheEntry& e = cache_[IBUF];
  // Nothing after the fetch can fail, so the mark may precede the fields.
  e.BUFDTY = 1;
  std::uint8_t* b = e.BUF.data();
  b[sup::ISUPA.at(p)] = low8(s.ISUPA);
  b[sup::ISUPB.at(p)] = low8(s.ISUPB);
  b[sup::ISUPC.at(p)] = low8(s.ISUPC);
  b[sup::SUPTYP.at(p)] = static_cast<std::uint8_t>(s.SUPTYP);
  // Set-up values add 0.5 and truncate toward zero (a negative product is not rounded away).
  put_i32(b, sup::SUPV1.at(p), wrap32(s.SUPV1 * 1e8 + 0.5));
  put_i32(b, sup::SUPV2.at(p), wrap32(s.SUPV2 * 1e8 + 0.5));
  // 1.25 becomes 1250.5 and is stored as 1250; -2.0 becomes -1999.5 and is stored as -1999.
  put_i16(b, sup::SUPV3.at(p), wrap16(s.SUPV3 * 1000.0 + 0.5));
  put_i16(b, sup::NSOBS.at(p), low16(s.NSOBS));
  put_i16(b, sup::IFSTOB.at(p), low16(s.IFSTOB));
  put_i16(b, sup::ISUPI3.at(p), low16(s.ISUPI3));
  put_i16(b, sup::ISUPI4.at(p), low16(s.ISUPI4));
  put_i16(b, sup::ISUPI5.at(p), low16(s.ISUPI5));
  put_f32(b, sup::SUPMN1.at(p), narrow(s.SUPMN1));
  put_f32(b, sup::SUPMN2.at(p), narrow(s.SUPMN2));
  put_f32(b, sup::SUPMX1.at(p), narrow(s.SUPMX1));
  put_f32(b, sup::SUPMX2.at(p), narrow(s.SUPMX2));
  return 0;
}

}  // namespace surveydb
