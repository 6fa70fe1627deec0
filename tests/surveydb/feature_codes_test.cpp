// Feature-code records: BALEGR, BALEGW, BALEGQ, BALGSC.

#include <vector>

#include "db_fixture.h"

namespace sdbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// std::span has no equality operator, so the bytes are copied into a vector that EXPECT_EQ can
// compare with a literal and print when the two differ.
Bytes span_bytes(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Each test gets a fresh survey in slot 1 with the codes laid out by SetUp. What BALEGW stored is
// checked through the file with stored(); what BALEGR loaded is checked through cur(), which gives
// the slot's live record, so assigning to it edits what the next BALEGW writes.
class CodeTest : public DbTest {
 protected:
  void SetUp() override {
    support::MasterFile f;
    // The array counts from 0 here: type 1 has 140 codes, type 2 five, type 3 three and type 4
    // four. The NCODES of db.header(1) counts from 1, so the same five is its element 2.
    f.header.NCODES = {140, 5, 3, 4};
    Bytes d1(26);
    for (int k = 0; k < 26; ++k) d1[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k + 1);
    f.code(1, 1, "AAAA", "FIRST TYPE ONE", d1);
    f.code(1, 3, "    ");
    f.code(1, 130, "CODE", "IN SECOND BLOCK", d1);
    f.code(1, 140, "LAST");
    f.code(2, 2, "T2B2", "TYPE TWO B", Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1});
    f.code(3, 1, "T3A1", "TYPE THREE", Bytes{65, 1});
    // The last two detail bytes of type 4 are the use count, high byte first. These three entries
    // hold 3, 255 and 1 * 256 + 2 = 258, which lets the use count test reach the clamp at zero,
    // the carry and a plain decrement.
    f.code(4, 1, "DFLT", "DEFAULT STYLE", Bytes{20, 15, 32, 32, 1, 15, 0, 2, 32, 32, 0, 3});
    f.code(4, 2, "STNS", "STATIONS", Bytes{20, 15, 32, 32, 1, 4, 0, 3, 32, 32, 0, 255});
    f.code(4, 3, "BIG ", "", Bytes{100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    f.code(4, 4, "    ");
    attach_file(f);
  }
  // Code n of type t as the file holds it after a flush: code, description, detail.
  struct Stored {
    std::string code, desc;
    Bytes detail;
  };
  // The flush has to come first, because a change may still sit in the cache while the blocks
  // below are read straight from the file. It also empties the cached blocks, so a later BALEGR
  // reads the file again.
  Stored stored(int t, int n) {
    EXPECT_EQ(db.flush_slot(1), 0);
    support::CodePlace p = support::code_place(t, n);
    support::SrvBlock cb = support::read_block(srv(), p.code_block);
    support::SrvBlock db_ = support::read_block(srv(), p.desc_block);
    Stored s;
    s.code = common::get_text(cb.data(), static_cast<std::size_t>(p.code_offset), 4);
    s.desc = common::get_text(db_.data(), static_cast<std::size_t>(p.desc_offset), 16);
    s.detail.assign(db_.begin() + p.detail_offset, db_.begin() + p.detail_offset + p.detail_width);
    return s;
  }
  surveydb::CodeRecords& cur() { return db.current_codes(1); }
};

TEST_F(CodeTest, ReadLoadsCodeDescriptionAndDetailOnce) {
  int reads = counting.reads();
  ASSERT_EQ(db.BALEGR(1, 1, 130), 0);
  EXPECT_EQ(counting.reads() - reads, 2);  // code block 6, description block 17
  EXPECT_EQ(cur().CURCOD[1], 130);
  EXPECT_EQ(cur().CODE[1], "CODE");
  EXPECT_EQ(cur().CODDSC[1], "IN SECOND BLOCK ");
  EXPECT_EQ(cur().CODDT1[0], 1);
  EXPECT_EQ(cur().CODDT1[25], 26);
  reads = counting.reads();
  ASSERT_EQ(db.BALEGR(1, 1, 130), 0);
  EXPECT_EQ(counting.reads(), reads);

  // The variable reads still holds the count from before the repeated call, which added nothing,
  // so the difference is the cost of this call alone.
  ASSERT_EQ(db.BALEGR(1, 4, 1), 0);  // code, description and detail in block 4
  EXPECT_EQ(counting.reads() - reads, 1);
  EXPECT_EQ(cur().CODE[4], "DFLT");
  EXPECT_EQ(cur().CODDSC[4], "DEFAULT STYLE   ");
  EXPECT_EQ(span_bytes(cur().CODDT4), (Bytes{20, 15, 32, 32, 1, 15, 0, 2, 32, 32, 0, 3}));
  ASSERT_EQ(db.BALEGR(1, 2, 2), 0);
  // SetUp gave nine bytes for this entry; the other seven of the 16-byte detail come back as
  // zeros.
  EXPECT_EQ(span_bytes(cur().CODDT2), (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0}));
  // Each type keeps its own current code.
  EXPECT_EQ(cur().CODE[1], "CODE");
}

// A code counts as blank when its number is above NCODES or when the file holds four spaces. Both
// are a success for BALEGR, which then fills in a blank description and a detail that depends on
// the type.
TEST_F(CodeTest, BlankEntriesGetTheirDefaults) {
  struct Case {
    int type, n;
    Bytes detail;
  };
  // The default detail is zeros, apart from bytes 14 to 17 of type 1, which are spaces, and byte 0
  // of type 3, which is 192.
  Bytes d1(26, 0);
  for (int k = 14; k < 18; ++k) d1[static_cast<std::size_t>(k)] = ' ';
  Bytes d3(16, 0);
  d3[0] = 192;
  const Case cases[] = {
      {1, 141, d1},  // above NCODES
      {1, 3, d1},    // four blanks in the file
      {2, 7, Bytes(16, 0)}, {3, 4, d3}, {4, 5, Bytes(12, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.n);
    // The description is spoilt first, because blanks left from an earlier case would hide a read
    // that does not set it.
    cur().CODDSC[c.type] = "SOMETHING ELSE  ";
    ASSERT_EQ(db.BALEGR(1, c.type, c.n), 0);
    EXPECT_EQ(cur().CURCOD[c.type], c.n);
    EXPECT_EQ(cur().CODE[c.type], "    ");
    EXPECT_EQ(cur().CODDSC[c.type], std::string(16, ' '));
    EXPECT_EQ(span_bytes(cur().detail(c.type)), c.detail);
    // A blank code is fetched again every time, so its defaults come back.
    cur().CODDSC[c.type] = "CHANGED         ";
    ASSERT_EQ(db.BALEGR(1, c.type, c.n), 0);
    EXPECT_EQ(cur().CODDSC[c.type], std::string(16, ' '));
  }
  // Only the code block is read for a code above NCODES.
  ASSERT_EQ(db.flush_slot(1), 0);
  // The flush before this emptied the cache, so the count starts from nothing cached.
  int reads = counting.reads();
  ASSERT_EQ(db.BALEGR(1, 2, 7), 0);
  EXPECT_EQ(counting.reads() - reads, 1);
}

TEST_F(CodeTest, InvalidArgumentsAreLogged) {
  // The highest code number depends on the type: 15 for type 4 and 255 for the others, so 16 and
  // 256 are the first ones refused.
  EXPECT_EQ(db.BALEGR(1, 4, 16), -8);
  EXPECT_EQ(db.BALEGR(1, 2, 256), -8);
  EXPECT_EQ(db.BALEGR(7, 1, 1), -8);
  db.NAOPEN(1) = 0;
  EXPECT_EQ(db.BALEGR(1, 1, 1), -8);
  // With the slot marked open again, the missing current code is the only reason left for the next
  // call to refuse.
  db.NAOPEN(1) = 1;
  EXPECT_EQ(db.BALEGW(1, 2), -8);  // no current code
  EXPECT_EQ(db.BALEGW(1, 0), -8);
  int n = 0;
  // The log line pads the code to four characters, so AB appears there with two spaces behind it.
  std::string code = "AB";
  EXPECT_EQ(db.BALEGQ(1, 5, n, code), -8);
  ASSERT_EQ(lines().size(), 7u);
  EXPECT_EQ(lines()[0],
            "BALEGR : NAREA, NAOPEN, ITYPE, NCODE, IRET :     1     1     4    16    -8");
  EXPECT_EQ(lines()[1],
            "BALEGR : NAREA, NAOPEN, ITYPE, NCODE, IRET :     1     1     2   256    -8");
  EXPECT_EQ(lines()[2],
            "BALEGR : NAREA, NAOPEN, ITYPE, NCODE, IRET :     7     0     1     1    -8");
  EXPECT_EQ(lines()[3],
            "BALEGR : NAREA, NAOPEN, ITYPE, NCODE, IRET :     1     0     1     1    -8");
  EXPECT_EQ(lines()[4], "BALEGW : NAREA, ITYPE, IRET :     1     2    -8");
  EXPECT_EQ(lines()[5], "BALEGW : NAREA, ITYPE, IRET :     1     0    -8");
  EXPECT_EQ(lines()[6], "BALEGQ : NAREA/ITYPE/NCODE/IRET/CODE :     1     5     0    -8\"AB  \"");
}

TEST_F(CodeTest, WriteStoresTheCurrentCode) {
  // Type 3 has three codes, so reading number 4 makes a blank entry current. Writing it back puts
  // the defaults into the file, the 192 in the first detail byte included.
  ASSERT_EQ(db.BALEGR(1, 3, 4), 0);  // blank: above NCODES
  ASSERT_EQ(db.BALEGW(1, 3), 0);
  Stored s = stored(3, 4);
  EXPECT_EQ(s.code, "    ");
  EXPECT_EQ(s.desc, std::string(16, ' '));
  Bytes d3(16, 0);
  d3[0] = 192;
  EXPECT_EQ(s.detail, d3);

  ASSERT_EQ(db.BALEGR(1, 2, 2), 0);
  cur().CODE[2] = "NEW2";
  cur().CODDSC[2] = "NEW DESCRIPTION ";
  cur().CODDT2[5] = 99;
  ASSERT_EQ(db.BALEGW(1, 2), 0);
  s = stored(2, 2);
  EXPECT_EQ(s.code, "NEW2");
  EXPECT_EQ(s.desc, "NEW DESCRIPTION ");
  EXPECT_EQ(s.detail, (Bytes{9, 8, 7, 6, 5, 99, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(db.header(1).NCODES[2], 5);

  // A code blanked by the caller takes the empty-entry defaults with it.
  ASSERT_EQ(db.BALEGR(1, 1, 1), 0);
  // Clearing the code alone is enough. BALEGW drops the old description and detail with it: byte 0
  // goes from 1 to 0 and byte 14 from 15 to a space.
  cur().CODE[1] = "    ";
  ASSERT_EQ(db.BALEGW(1, 1), 0);
  s = stored(1, 1);
  EXPECT_EQ(s.desc, std::string(16, ' '));
  EXPECT_EQ(s.detail[0], 0);
  EXPECT_EQ(s.detail[14], ' ');
}

// BALEGQ works in two directions, chosen by n on entry. A positive n asks for the code with that
// number and fills code; zero or a negative n asks for the number of the given code and fills n.
// When no entry matches, the result is 1 and n is 0.
TEST_F(CodeTest, LookUpByNumberAndByCharacters) {
  int n = 130;
  std::string code;
  ASSERT_EQ(db.BALEGQ(1, 1, n, code), 0);
  EXPECT_EQ(code, "CODE");
  n = 141;
  ASSERT_EQ(db.BALEGQ(1, 1, n, code), 0);
  EXPECT_EQ(code, "    ");
  EXPECT_EQ(cur().CURCOD[1], 0);  // the current code is not touched

  ASSERT_EQ(db.flush_slot(1), 0);
  int reads = counting.reads();
  n = 0;
  code = "CODE";
  // Number 130 lies in the second code block, so the search has to pass through the first block to
  // reach it.
  ASSERT_EQ(db.BALEGQ(1, 1, n, code), 0);
  EXPECT_EQ(n, 130);
  EXPECT_EQ(counting.reads() - reads, 2);  // both code blocks, each once

  n = 0;
  code = "ZZZZ";
  EXPECT_EQ(db.BALEGQ(1, 1, n, code), 1);
  EXPECT_EQ(n, 0);
  n = -1;
  code = "LAST";
  ASSERT_EQ(db.BALEGQ(1, 1, n, code), 0);
  EXPECT_EQ(n, 140);

  // A blank code: the first blank entry in use, else the next free number, else not found.
  n = 0;
  code = "    ";
  ASSERT_EQ(db.BALEGQ(1, 1, n, code), 0);
  EXPECT_EQ(n, 3);
  n = 0;
  ASSERT_EQ(db.BALEGQ(1, 4, n, code), 0);
  EXPECT_EQ(n, 4);
  n = 0;
  // SetUp gave entries 2 and 3 of type 3 no code, and such entries do not pass as blank, so the
  // answer is the number after the count, 3 + 1 = 4.
  ASSERT_EQ(db.BALEGQ(1, 3, n, code), 0);
  EXPECT_EQ(n, 4);
  // With 255 codes in use there is no next number left to offer.
  db.header(1).NCODES[2] = 255;
  n = 0;
  EXPECT_EQ(db.BALEGQ(1, 2, n, code), 1);
  db.header(1).NCODES[4] = 15;
  ASSERT_EQ(db.BALEGR(1, 4, 4), 0);
  cur().CODE[4] = "FOUR";
  ASSERT_EQ(db.BALEGW(1, 4), 0);
  for (int k = 5; k <= 15; ++k) {
    ASSERT_EQ(db.BALEGR(1, 4, k), 0);
    // Adding 100 gives each code its full four characters, X105 to X115. Afterwards no entry in
    // use is blank, and the count already stands at the limit of 15.
    cur().CODE[4] = "X" + std::to_string(k + 100);
    ASSERT_EQ(db.BALEGW(1, 4), 0);
  }
  n = 0;
  EXPECT_EQ(db.BALEGQ(1, 4, n, code), 1);

  // A count the table cannot hold is not walked.
  db.header(1).NCODES[1] = 300;
  n = 0;
  code = "CODE";
  EXPECT_EQ(db.BALEGQ(1, 1, n, code), -8);
}

// BALGSC adds its last argument to the use count of a type 4 code. The sum 255 + 1 = 256 is stored
// as the bytes 1, 0 and 258 - 1 = 257 as 1, 1, while 3 - 5 stops at 0.
TEST_F(CodeTest, UseCountsClampAtZeroAndCarryIntoTheHighByte) {
  EXPECT_EQ(db.BALGSC(1, 1, -5), 0);  // 3 - 5
  EXPECT_EQ(db.BALGSC(1, 2, 1), 0);   // 255 + 1
  EXPECT_EQ(db.BALGSC(1, 3, -1), 0);  // 258 - 1
  // The next four calls have nothing to do and return 0 without a read. That includes the bad slot
  // 9, which BALEGR would answer with -8.
  int reads = counting.reads();
  EXPECT_EQ(db.BALGSC(1, 5, 1), 0);  // above NCODES: nothing
  EXPECT_EQ(db.BALGSC(1, 0, 1), 0);
  EXPECT_EQ(db.BALGSC(1, 1, 0), 0);
  EXPECT_EQ(db.BALGSC(9, 1, 1), 0);
  EXPECT_EQ(counting.reads(), reads);
  EXPECT_EQ(stored(4, 1).detail, (Bytes{20, 15, 32, 32, 1, 15, 0, 2, 32, 32, 0, 0}));
  EXPECT_EQ(stored(4, 2).detail, (Bytes{20, 15, 32, 32, 1, 4, 0, 3, 32, 32, 1, 0}));
  EXPECT_EQ(stored(4, 3).detail, (Bytes{100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(stored(4, 2).code, "STNS");
}

TEST_F(CodeTest, UseCountOfAnUnreadableCodeChangesNoOtherCode) {
  ASSERT_EQ(db.BALEGR(1, 4, 1), 0);                            // code 1 is current
  // Without this the block would come from the cache, and the read that is set to fail would not
  // take place.
  db.cache(surveydb::SurveyDb::cache_index(4, 1)).BUFBLK = 0;  // its block left the cache
  counting.fail_read_at(1);
  EXPECT_EQ(db.BALGSC(1, 2, 1), -5);
  // Code 1 is still the current one, so carrying on after the failed load would have put the
  // change on it. Both counts keep their 3 and 255.
  EXPECT_EQ(stored(4, 1).detail[11], 3);
  EXPECT_EQ(stored(4, 2).detail[11], 255);
}

}  // namespace
}  // namespace sdbtest
