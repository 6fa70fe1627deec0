#pragma once
// Fixture of the text and text-box tests: a master file with three text styles (type-4 codes
// whose height factors are 1.0, 2.55 and 0) attached to slot 1, and a text file written by the
// text builder opened beside it.

#include <string>

#include "db_fixture.h"
#include "support/text_builder.h"

namespace sdbtest {

class TextDbTest : public DbTest {
 protected:
  TextDbTest() {
    master.header.NCODES = {0, 0, 0, 3};
    master.code(4, 1, "DFLT", "DEFAULT", {100});
    master.code(4, 2, "BIG ", "TALL", {255});
    master.code(4, 3, "FLAT", "NO HEIGHT", {0});
  }

  std::string trx() const { return base() + ".TRX"; }

  // Writes the master file and `texts`, attaches both to slot 1 and reads the text header,
  // which must give `expect`.
  void open_texts(const support::TextFile& texts, int expect = 0, bool extents = true) {
    attach_file(master);
    support::write_text_file(trx(), texts);
    ASSERT_EQ(db.open_file(1, base(), surveydb::SurveyFile::kText, environment::OpenStatus::kOld),
              0);
    ASSERT_EQ(db.read_text_header(1, extents), expect);
  }

  // A text with these lines at (x, y), centred, style 1, horizontal.
  static support::TextRecord text(std::vector<std::string> lines, double x = 0.0, double y = 0.0) {
    support::TextRecord t;
    t.TXX = x;
    t.TXY = y;
    t.lines = std::move(lines);
    return t;
  }

  surveydb::CurrentText& cur() { return db.current_text(1); }
  surveydb::TextHeader& hdr() { return db.text_header(1); }

  // The file as it is after the slot's changed blocks went back.
  support::StoredText stored(int T) {
    EXPECT_EQ(db.flush_slot(1), 0);
    return support::read_text_record(trx(), T);
  }
  std::vector<std::string> stored_lines(int T) {
    EXPECT_EQ(db.flush_slot(1), 0);
    return support::read_text_lines(trx(), T);
  }

  support::MasterFile master;
};

inline std::string padded(const std::string& s) {
  return common::pad(s, 48);
}

}  // namespace sdbtest
