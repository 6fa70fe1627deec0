// The text file: the input holds a master file (its header and the text styles, type-4 feature
// codes) and a text file (see fuzz_support.h for the packing). Both are attached to the master
// slot as the staged update attaches them; then every text and line is read as the update to
// 3.16 reads them, the nearest-text searches run, and the update to the 3.20 text model runs
// over the file: texts rewritten or wiped, every box and leader laid out. A text file the
// update finished must then read back with sane counters.

#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/converter.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "fuzz/fuzz_support.h"
#include "support/conversion_program.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace {

using environment::OpenStatus;
using surveydb::SurveyDb;
using surveydb::SurveyFile;

const std::string kBase = std::string(fuzz::kMemDir) + "/S";

using Program = support::ConversionProgram;

// Attaches the master and text files to slot 1; false when a caller would stop there.
bool attach(SurveyDb& db) {
  if (db.open_file(1, kBase, SurveyFile::kMaster, OpenStatus::kOld) != 0) return false;
  db.NAOPEN(1) = 1;
  if (db.BAHDIO(1, 1) != 0) return false;
  if (db.open_file(1, kBase, SurveyFile::kText, OpenStatus::kOld) != 0) return false;
  const int r = db.read_text_header(1, true);
  fuzz::require(fuzz::one_of(r, {0, -5, -8}), "read_text_header: a documented result");
  return r == 0;
}

void read_texts(SurveyDb& db) {
  for (int k = 1;; ++k) {
    int NTXT = k, LINE = 0, IBOX = 0;
    int r = db.BATXTR(1, NTXT, LINE, IBOX);
    fuzz::require(fuzz::one_of(r, {0, 1, -5, -6, -8}), "BATXTR text: a documented result");
    if (r != 0) break;
    const int nln = db.current_text(1).TXNLN;
    for (int j = 1; j <= nln; ++j) {
      NTXT = k;
      LINE = j;
      r = db.BATXTR(1, NTXT, LINE, IBOX);
      fuzz::require(fuzz::one_of(r, {0, 1, -5, -6, -8}), "BATXTR line: a documented result");
      if (r != 0) break;
      fuzz::require(db.current_text(1).TXLINE.size() == 48, "BATXTR: a line of 48 characters");
    }
  }
  int NTXT = 0, NLN = 0;
  fuzz::require(fuzz::one_of(db.BATXTQ(1, 0.0, 0.0, NTXT, NLN), {0, 1, -5, -6}), "BATXTQ");
  fuzz::require(fuzz::one_of(db.BATXTA(1, 0.0, 0.0, NTXT, NLN), {0, 1, -5, -6}), "BATXTA");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::unpack_files(data, size, 2);
  fuzz::MemEnv env;
  if (parts[0]) env.put(kBase + ".SRV", *parts[0]);
  if (parts[1]) env.put(kBase + ".TRX", *parts[1]);

  int converted = 1;
  {
    Program p(env);
    if (attach(p.db)) {
      read_texts(p.db);
      converted = p.cnv.BAV320();
    }
    fuzz::require(fuzz::one_of(p.db.close_slot(1), {0, -6}), "close_slot: a documented result");
  }
  if (converted == 0) {
    Program p(env);
    fuzz::require(attach(p.db), "a text file the update finished reads back");
    read_texts(p.db);
    fuzz::require(p.db.close_slot(1) == 0, "close_slot after reading");
  }
  return 0;
}
