// The record sections of a master file through the block cache: the input is the file. After
// its header, every record the conversion steps reach is read the way they reach it (the
// set-ups and the observation chains they name, every observation in use, the feature codes
// of the four types), written back where a step writes, and the slot flushed and closed.
// Results must be the documented ones; a record routine may refuse a record, never crash, loop
// or write past what the survey can hold.

#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "fuzz/fuzz_support.h"
#include "surveydb/survey_db.h"

namespace {

using environment::OpenStatus;
using surveydb::SurveyDb;
using surveydb::SurveyFile;

const std::string kBase = std::string(fuzz::kMemDir) + "/S";

struct Obs {
  int INDSOB = 0, NSUP = 0, NUO = 0, NEXTOB = 0;
  double V1 = 0, V2 = 0, V3 = 0, V4 = 0;
  char C1 = ' ', C2 = ' ';
};

int read_obs(SurveyDb& db, int MO, Obs& o) {
  const int r =
      db.BAOBSR(1, MO, o.INDSOB, o.NSUP, o.NUO, o.V1, o.V2, o.V3, o.V4, o.C1, o.C2, o.NEXTOB);
  fuzz::require(fuzz::one_of(r, {0, 1, -5, -6, -8}), "BAOBSR: a documented result");
  return r;
}

int write_obs(SurveyDb& db, int MO, const Obs& o) {
  const int r =
      db.BAOBSW(1, MO, o.INDSOB, o.NSUP, o.NUO, o.V1, o.V2, o.V3, o.V4, o.C1, o.C2, o.NEXTOB);
  fuzz::require(fuzz::one_of(r, {0, -5, -6, -8}), "BAOBSW: a documented result");
  return r;
}

// The chains of the set-ups, as the rescaling and the chain repair follow them.
void walk_setups(SurveyDb& db) {
  const int nsups = db.header(1).NSUPS;
  for (int k = 1; k <= nsups; ++k) {
    const int r = db.BASUPR(1, k);
    fuzz::require(fuzz::one_of(r, {0, -5, -6, -8}), "BASUPR: a documented result");
    if (r != 0) continue;
    const surveydb::SupRecord s = db.current_sup(1);
    int MO = s.IFSTOB;
    for (int j = 1; j <= s.NSOBS; ++j) {
      Obs o;
      if (read_obs(db, MO, o) != 0) break;
      if (o.NEXTOB == 0 && j < s.NSOBS) {
        o.NEXTOB = MO + 1;  // the chain repair's link
        if (write_obs(db, MO, o) != 0) break;
      }
      MO = o.NEXTOB;
    }
    // The set-up written back as read.
    fuzz::require(fuzz::one_of(db.BASUPW(1), {0, -5, -6}), "BASUPW: a documented result");
  }
}

// Every observation in use, read and rescaled as the update to 2.05 does.
void walk_observations(SurveyDb& db) {
  const int nobs = db.header(1).NOBS;
  for (int MO = 1; MO <= nobs; ++MO) {
    Obs o;
    if (read_obs(db, MO, o) != 0) continue;
    if ((o.INDSOB & 64) != 0 && db.header(1).IOBMOD == 3) {
      o.V2 /= 10000.0;
      write_obs(db, MO, o);
    }
  }
  fuzz::require(db.header(1).NOBS == nobs, "writing observations in use keeps NOBS");
}

void walk_codes(SurveyDb& db) {
  const surveydb::SlotHeader& h = db.header(1);
  for (int t = 1; t <= 4; ++t) {
    const int n = t == 4 ? SurveyDb::code_limit(4) : h.NCODES[t];
    for (int k = 1; k <= n; ++k) {
      const int r = db.BALEGR(1, t, k);
      fuzz::require(fuzz::one_of(r, {0, -5, -6}), "BALEGR: a documented result");
      if (r != 0) continue;
      const surveydb::CodeRecords& c = db.current_codes(1);
      fuzz::require(c.CODE[t].size() == 4 && c.CODDSC[t].size() == 16, "BALEGR: field widths");
      std::string code = c.CODE[t];
      int number = 0;
      const int q = db.BALEGQ(1, t, number, code);
      fuzz::require(fuzz::one_of(q, {0, 1, -5, -6}), "BALEGQ: a documented result");
      fuzz::require(q != 0 || (number >= 1 && number <= SurveyDb::code_limit(t)),
                    "BALEGQ: a number within the table");
      if (t == 4) {
        // The use counts of the update to 3.16.
        fuzz::require(fuzz::one_of(db.BALEGW(1, 4), {0, -5, -6}), "BALEGW: a documented result");
        fuzz::require(fuzz::one_of(db.BALGSC(1, k, -1), {0, -5, -6}),
                      "BALGSC: a documented result");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemEnv env;
  env.put(kBase + ".SRV", std::string_view(reinterpret_cast<const char*>(data), size));
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  SurveyDb db(files, log);

  fuzz::require(db.open_file(1, kBase, SurveyFile::kMaster, OpenStatus::kOld) == 0, "open");
  db.NAOPEN(1) = 1;
  // Every caller stops at a header that is not read cleanly.
  if (db.BAHDIO(1, 1) == 0) {
    walk_setups(db);
    walk_observations(db);
    walk_codes(db);
  }
  const int r = db.close_slot(1);
  fuzz::require(fuzz::one_of(r, {0, -6}), "close_slot: a documented result");
  return 0;
}
