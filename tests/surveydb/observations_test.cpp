// Observation records (BAOBSR, BAOBSW) and supplementary records (BASUPR, BASUPW).

#include <cmath>

#include "db_fixture.h"

namespace sdbtest {
namespace {

using support::ObsRaw;
using support::SupRaw;

// Takes the outputs of BAOBSR. The start values -7 and ? do not occur in the records set up here,
// so an output that the call left alone can be told from one it set.
struct Obs {
  int INDSOB = -7, NSUP = -7, NUO = -7, NEXTOB = -7;
  double v1 = -7, v2 = -7, v3 = -7, v4 = -7;
  char c1 = '?', c2 = '?';
};

// The tests call BAOBSR and BAOBSW through read() and write(), which shorten the long argument
// lists. stored() and stored_sup() flush the slot and decode the raw integers from the file, so a
// scaled value can be compared with what is really stored.
class ObsTest : public DbTest {
 protected:
  // The mode goes into the header because it picks the scale of the second value, and nobs is the
  // count that BAOBSW may raise. Records that are not filled here, such as 9, read as empty.
  void open_survey(int iobmod = 0, int nobs = 25) {
    support::MasterFile f;
    f.header.NOBS = nobs;
    f.header.NSUPS = 3;
    f.header.IOBMOD = iobmod;
    f.observation(5, ObsRaw{64 + 3, 200, -3, 157079633, -200000000, 12345, -1500, 'A', 'B', 6});
    f.observation(6, ObsRaw{32, 1, 0, 512345678, 654321001, 100000, 37, 'C', ' ', -2});
    f.observation(7, ObsRaw{64, 1, 0, 0, 1234567, 0, 0, ' ', ' ', 0});
    f.observation(8, ObsRaw{7, 1, 0, 1, 2, 3, 4, ' ', ' ', 0});  // a kind without bit 5 or 6
    f.supplementary(2, SupRaw{1, 2, 3, 'D', 150000000, -25000000, -1234, 4, 7, -1, 32765, 9, 1.5f,
                              -2.5f, 100.25f, 1e6f});
    file = f;
    attach_file(f);
  }
  int read(int mo, Obs& o, int slot = 1) {
    return db.BAOBSR(slot, mo, o.INDSOB, o.NSUP, o.NUO, o.v1, o.v2, o.v3, o.v4, o.c1, o.c2,
                     o.NEXTOB);
  }
  // The other fields get fixed values, NSUP 1, NUO 0, blank characters and NEXTOB 0, for tests
  // that look only at the kind and the four values.
  int write(int mo, int kind, double v1, double v2 = 0, double v3 = 0, double v4 = 0) {
    return db.BAOBSW(1, mo, kind, 1, 0, v1, v2, v3, v4, ' ', ' ', 0);
  }
  // Observation mo as the file holds it after a flush.
  ObsRaw stored(int mo) {
    EXPECT_EQ(db.flush_slot(1), 0);
    return support::get_observation(support::read_block(srv(), support::section_block(11, mo)),
                                    support::section_position(11, mo));
  }
  SupRaw stored_sup(int n) {
    EXPECT_EQ(db.flush_slot(1), 0);
    return support::get_supplementary(support::read_block(srv(), support::section_block(10, n)),
                                      support::section_position(10, n));
  }
  support::MasterFile file;
};

TEST_F(ObsTest, ReadDecodesTheStoredRecord) {
  open_survey();
  Obs o;
  ASSERT_EQ(read(5, o), 0);
  EXPECT_EQ(o.INDSOB, 67);
  EXPECT_EQ(o.NSUP, 200);
  EXPECT_EQ(o.NUO, -3);
  // With bit 6 in the kind and mode 0, the stored integers are divided by 1e8, 1e8, 1e5 and 1e3:
  // 157079633 gives 1.57079633, 12345 gives 0.12345 and -1500 gives -1.5.
  EXPECT_DOUBLE_EQ(o.v1, 1.57079633);
  EXPECT_DOUBLE_EQ(o.v2, -2.0);
  EXPECT_DOUBLE_EQ(o.v3, 0.12345);
  EXPECT_DOUBLE_EQ(o.v4, -1.5);
  EXPECT_EQ(o.c1, 'A');
  EXPECT_EQ(o.c2, 'B');
  EXPECT_EQ(o.NEXTOB, 6);

  ASSERT_EQ(read(6, o), 0);  // coordinated point
  // With bit 5 in the kind, the first two integers are thousandths without the millions, and the
  // fourth integer carries those: 37 gives 3 to v1 and 7 to v2, so 512345678 becomes 3512345.678.
  // That is why v4 comes back as 0.
  EXPECT_DOUBLE_EQ(o.v1, 3512345.678);
  EXPECT_DOUBLE_EQ(o.v2, 7654321.001);
  EXPECT_DOUBLE_EQ(o.v3, 1.0);
  EXPECT_EQ(o.v4, 0.0);
  EXPECT_EQ(o.NEXTOB, -2);

  // An empty record: 1, and the other outputs stay as they were.
  Obs e;
  EXPECT_EQ(read(9, e), 1);
  EXPECT_EQ(e.INDSOB, 0);
  EXPECT_EQ(e.NSUP, -7);
  EXPECT_EQ(e.v1, -7);
  EXPECT_EQ(e.NEXTOB, -7);
}

TEST_F(ObsTest, SecondValueScaleFollowsTheObservationMode) {
  // Mode 3 uses the factor 1e4 for the second value instead of 1e8, in both directions: 1234567
  // reads as 123.4567 and is written back as the same integer.
  open_survey(3);
  Obs o;
  ASSERT_EQ(read(7, o), 0);
  EXPECT_DOUBLE_EQ(o.v2, 123.4567);
  ASSERT_EQ(write(10, 64, 0.0, 123.4567), 0);
  EXPECT_EQ(stored(10).value2, 1234567);
  ASSERT_EQ(read(10, o), 0);
  EXPECT_DOUBLE_EQ(o.v2, 123.4567);

  // In any other mode the value does not fit the stored integer.
  db.header(1).IOBMOD = 0;
  ASSERT_EQ(write(10, 64, 0.0, 123.4567), 0);
  ASSERT_EQ(read(10, o), 0);
  EXPECT_GT(std::fabs(o.v2 - 123.4567), 1.0);
}

TEST_F(ObsTest, WrittenValuesAreScaledAndRounded) {
  open_survey();
  // Scaling gives 157079632.67, which is stored as 157079633, so the value read back differs from
  // the one written from the ninth decimal on.
  ASSERT_EQ(write(11, 64, 1.5707963267, -0.5, 0.000015, -2.5), 0);
  ObsRaw s = stored(11);
  EXPECT_EQ(s.INDSOB, 64);
  EXPECT_EQ(s.value1, 157079633);
  EXPECT_EQ(s.value2, -50000000);
  EXPECT_EQ(s.value3, 2);  // 1.5 rounds away from zero
  EXPECT_EQ(s.value4, -2500);
  Obs o;
  ASSERT_EQ(read(11, o), 0);
  EXPECT_DOUBLE_EQ(o.v1, 1.57079633);

  // Half away from zero on the negative side too.
  ASSERT_EQ(write(12, 64, -0.000000017), 0);
  EXPECT_EQ(stored(12).value1, -2);

  // The 99.0 passed as v4 is not stored. For kind 32 the fourth integer is built from the millions
  // of the coordinates, 3 and 7, which make 37.
  ASSERT_EQ(write(13, 32, 3512345.678, 7654321.001, 2.5, 99.0), 0);
  s = stored(13);
  EXPECT_EQ(s.value1, 512345678);
  EXPECT_EQ(s.value2, 654321001);
  EXPECT_EQ(s.value3, 250000);
  EXPECT_EQ(s.value4, 37);
  ASSERT_EQ(read(13, o), 0);
  EXPECT_DOUBLE_EQ(o.v1, 3512345.678);
  EXPECT_DOUBLE_EQ(o.v2, 7654321.001);
  EXPECT_EQ(o.v4, 0.0);

  // Values beyond the stored width wrap instead of failing.
  ASSERT_EQ(write(14, 64, 21.47483648), 0);
  EXPECT_EQ(stored(14).value1, -2147483647 - 1);
  ASSERT_EQ(write(14, 64, std::nan("")), 0);
  EXPECT_EQ(stored(14).value1, 0);
}

TEST_F(ObsTest, WriteStoresTheCarriedFieldsAndRaisesNOBS) {
  open_survey();
  // INDSOB and NSUP keep one byte and NUO keeps 16 bits: 192 fits, 300 becomes 44 and 70000
  // becomes 4464. Number 40 lies above the count of 25, so NOBS follows it.
  ASSERT_EQ(db.BAOBSW(1, 40, 64 + 128, 300, 70000, 0.0, 0.0, 0.0, 0.0, 'X', 'Y', 41), 0);
  EXPECT_EQ(db.header(1).NOBS, 40);
  ObsRaw s = stored(40);
  EXPECT_EQ(s.INDSOB, 192);
  EXPECT_EQ(s.NSUP, 300 & 0xFF);
  EXPECT_EQ(s.NUO, 70000 - 65536);
  EXPECT_EQ(s.OBCHR1, 'X');
  EXPECT_EQ(s.OBCHR2, 'Y');
  EXPECT_EQ(s.NEXTOB, 41);
  // A write below the count must not lower it again.
  ASSERT_EQ(write(10, 64, 1.0), 0);
  EXPECT_EQ(db.header(1).NOBS, 40);

  // Kind 0 empties the record but leaves the value runs as they were.
  ASSERT_EQ(db.BAOBSW(1, 5, 0, 0, 0, 9.0, 9.0, 9.0, 9.0, ' ', ' ', 0), 0);
  s = stored(5);
  EXPECT_EQ(s.INDSOB, 0);
  EXPECT_EQ(s.value1, 157079633);
  EXPECT_EQ(s.value4, -1500);
  EXPECT_EQ(s.NEXTOB, 0);
}

TEST_F(ObsTest, InvalidRequestsFailWithTwoLogLines) {
  open_survey();
  support::write_master(srv("OTHER"), support::HeaderFields{});
  attach(2, "OTHER");
  // The file of slot 2 stays open on its channel; the flag alone makes the slot count as not open.
  db.NAOPEN(2) = 0;
  const std::string before = support::read_all(srv());
  Obs o;
  struct Case {
    const char* what;
    int result;
  };
  const Case cases[] = {
      {"MO 0", db.BAOBSW(1, 0, 64, 1, 0, 1.0, 0, 0, 0, ' ', ' ', 0)},
      {"MO 32501", db.BAOBSW(1, 32501, 64, 1, 0, 1.0, 0, 0, 0, ' ', ' ', 0)},
      {"slot 0", read(1, o, 0)},
      {"slot 5", read(1, o, 5)},
      {"slot not open", read(1, o, 2)},
      {"kind 4 written", db.BAOBSW(1, 3, 4, 1, 0, 1.0, 0, 0, 0, ' ', ' ', 0)},
      {"kind 7 read", read(8, o)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, -8) << c.what;
  ASSERT_EQ(lines().size(), 14u);
  for (std::size_t k = 0; k < lines().size(); k += 2)
    EXPECT_EQ(lines()[k], " BAOBSR : INDRW, MO, INDSOB, NSUP, NUO, NEXTOB =");
  EXPECT_EQ(lines()[3], "     2 32501    64     1     0     0");
  // The kind, NSUP and NUO were already taken from the record when the read refused kind 7. NEXTOB
  // was not, and the line shows the -7 the caller passed in.
  EXPECT_EQ(lines()[13], "     1     8     7     1     0    -7");
  EXPECT_EQ(db.header(1).NOBS, 25);
  // The flush would carry any change left in the cache to the file, so an equal file shows that
  // the refused writes altered no cached block either.
  ASSERT_EQ(db.flush_slot(1), 0);
  EXPECT_EQ(support::read_all(srv()), before);
}

TEST_F(ObsTest, CacheFailuresPassThrough) {
  support::MasterFile f;
  f.header.NOBS = 100;
  // The header counts 100 observations but the file ends at block 113, so number 64 is within the
  // count and its block cannot be read.
  f.last_block = 113;
  attach_file(f);
  Obs o;
  EXPECT_EQ(read(64, o), -5);  // block 115 is lost
}

TEST_F(ObsTest, SupplementaryRecordsLoadOnceAndDefaultBeyondTheCount) {
  open_survey();
  int reads = counting.reads();
  ASSERT_EQ(db.BASUPR(1, 2), 0);
  ASSERT_EQ(db.BASUPR(1, 2), 0);
  EXPECT_EQ(counting.reads() - reads, 1);
  // This is a reference to the slot's own record, so the later BASUPR calls change what s shows.
  const surveydb::SupRecord& s = db.current_sup(1);
  EXPECT_EQ(s.NSUPCR, 2);
  EXPECT_EQ(s.ISUPA, 1);
  EXPECT_EQ(s.ISUPB, 2);
  EXPECT_EQ(s.ISUPC, 3);
  EXPECT_EQ(s.SUPTYP, 'D');
  EXPECT_DOUBLE_EQ(s.SUPV1, 1.5);
  EXPECT_DOUBLE_EQ(s.SUPV2, -0.25);
  EXPECT_DOUBLE_EQ(s.SUPV3, -1.234);
  EXPECT_EQ(s.NSOBS, 4);
  EXPECT_EQ(s.IFSTOB, 7);
  EXPECT_EQ(s.ISUPI3, -1);
  EXPECT_EQ(s.ISUPI4, 32765);
  EXPECT_EQ(s.ISUPI5, 9);
  EXPECT_EQ(s.SUPMN1, 1.5);
  EXPECT_EQ(s.SUPMN2, -2.5);
  EXPECT_EQ(s.SUPMX1, 100.25);
  EXPECT_EQ(s.SUPMX2, 1e6);

  reads = counting.reads();
  ASSERT_EQ(db.BASUPR(1, 4), 0);  // NSUPS + 1
  EXPECT_EQ(counting.reads(), reads);
  EXPECT_EQ(s.NSUPCR, 4);
  EXPECT_EQ(s.ISUPA, 0);
  EXPECT_EQ(s.SUPTYP, ' ');
  EXPECT_EQ(s.SUPV1, 0.0);
  EXPECT_EQ(s.NSOBS, 0);
  EXPECT_EQ(s.ISUPI4, 32765);
  EXPECT_EQ(s.SUPMN1, 9999999.999);
  EXPECT_EQ(s.SUPMN2, 9999999.999);
  EXPECT_EQ(s.SUPMX1, -9999999.999);
  EXPECT_EQ(s.SUPMX2, -9999999.999);

  // The supplementary calls refuse a bad number, a bad slot and a closed slot without a log line,
  // unlike BAOBSR and BALEGR.
  EXPECT_EQ(db.BASUPR(1, 0), -8);
  EXPECT_EQ(db.BASUPR(1, 256), -8);
  EXPECT_EQ(db.BASUPR(5, 1), -8);
  db.NAOPEN(1) = 0;
  EXPECT_EQ(db.BASUPR(1, 1), -8);
  EXPECT_EQ(db.BASUPW(1), -8);
  EXPECT_TRUE(lines().empty());
}

TEST_F(ObsTest, SupplementaryWriteTruncatesAfterAddingAHalf) {
  open_survey();
  ASSERT_EQ(db.BASUPR(1, 2), 0);
  surveydb::SupRecord& s = db.current_sup(1);
  // The file keeps one byte of ISUPA and 16 bits of IFSTOB, so 257 is stored as 1 and the 70000
  // below as 4464.
  s.ISUPA = 257;
  s.SUPTYP = 'K';
  s.SUPV1 = -0.000000017;
  s.SUPV2 = 2.5;
  s.SUPV3 = 1.2345;
  s.NSOBS = 12;
  s.IFSTOB = 70000;
  s.SUPMN1 = 9999999.999;
  // The bounds are stored as float. This value is beyond its range and becomes infinity, while
  // 9999999.999 is rounded to the nearest float.
  s.SUPMX2 = 1e300;
  ASSERT_EQ(db.BASUPW(1), 0);
  SupRaw r = stored_sup(2);
  EXPECT_EQ(r.A, 1);
  EXPECT_EQ(r.B, 2);
  EXPECT_EQ(r.SUPTYP, 'K');
  EXPECT_EQ(r.value1, -1);  // -1.7 + 0.5 truncated, unlike an observation
  EXPECT_EQ(r.value2, 250000000);
  EXPECT_EQ(r.value3, 1235);
  EXPECT_EQ(r.NSOBS, 12);
  EXPECT_EQ(r.IFSTOB, 70000 - 65536);
  EXPECT_EQ(r.short4, 32765);
  EXPECT_EQ(r.bound1, static_cast<float>(9999999.999));
  EXPECT_EQ(r.bound2, -2.5f);
  EXPECT_TRUE(std::isinf(r.bound4));

  // A record beyond NSUPS is written where it belongs; NSUPS stays.
  ASSERT_EQ(db.BASUPR(1, 13), 0);
  db.current_sup(1).NSOBS = 3;
  ASSERT_EQ(db.BASUPW(1), 0);
  EXPECT_EQ(db.header(1).NSUPS, 3);
  EXPECT_EQ(stored_sup(13).NSOBS, 3);  // block 91, position 0
  EXPECT_EQ(support::section_block(10, 13), 91);
  // After a flush a record has to be read again before it can be written.
  EXPECT_EQ(db.BASUPW(1), -8);  // the flush left no current record
}

}  // namespace
}  // namespace sdbtest
