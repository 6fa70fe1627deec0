// The header records of a master file: the input is the file. It is read into the master slot
// and into a second slot (the secondary copy), as BAHDIO does for a survey being converted.
// Then the header is written back and read again: what a read takes in, a write must give
// back, so a second read and write leave records 1 to 3 byte for byte as the first write made
// them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "fuzz/fuzz_support.h"
#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace {

using environment::OpenStatus;
using surveydb::SurveyDb;
using surveydb::SurveyFile;

const std::string kBase = std::string(fuzz::kMemDir) + "/S";
const std::string kSrv = kBase + ".SRV";

// Records 1 to 3 of the file as it is now. Option pair 5 is left out: its high part is set to 1
// on every read, so a negative low part (a negative stored value truncated toward zero) packs
// into another value on each write, as the packing rules have it.
std::string header_bytes(fuzz::MemEnv& env) {
  std::string b = env.get(kSrv).value_or("").substr(0, 3 * 512);
  constexpr std::size_t kPair5 = surveydb::layout::hdr1::OPTIONS.at(4);
  if (b.size() >= kPair5 + 4) b.replace(kPair5, 4, 4, '\0');
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemEnv env;
  env.put(kSrv, std::string_view(reinterpret_cast<const char*>(data), size));
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  SurveyDb db(files, log);

  // The master slot, as the conversion reads it.
  fuzz::require(db.open_file(1, kBase, SurveyFile::kMaster, OpenStatus::kOld) == 0, "open");
  db.NAOPEN(1) = 1;
  const int r = db.BAHDIO(1, 1);
  fuzz::require(fuzz::one_of(r, {0, 1, -6, -8}), "BAHDIO read: a documented result");
  const bool whole = size >= 3 * 512;
  fuzz::require(whole == (r != -6), "BAHDIO read: -6 exactly when a record is missing");

  // A second slot fills the secondary copy and leaves the master copy alone.
  const surveydb::SurveyWide before = db.master();
  fuzz::require(db.files().close(SurveyDb::SRVCH(1)) == 0, "close");
  fuzz::require(db.open_file(2, kBase, SurveyFile::kMaster, OpenStatus::kOld) == 0, "open 2");
  db.NAOPEN(2) = 1;
  fuzz::require(db.BAHDIO(2, 1) == r, "BAHDIO read: the same result in slot 2");
  const surveydb::SurveyWide& after = db.master();
  fuzz::require(std::memcmp(&before.VIEWX1, &after.VIEWX1, sizeof before.VIEWX1) == 0 &&
                    std::memcmp(&before.R2B, &after.R2B, sizeof before.R2B) == 0 &&
                    std::memcmp(&before.R3R, &after.R3R, sizeof before.R3R) == 0 &&
                    before.IOPTLO == after.IOPTLO && before.R3K == after.R3K,
                "slot 2 leaves the master copy alone");
  fuzz::require(db.files().close(SurveyDb::SRVCH(2)) == 0, "close 2");

  // Written back and read again.
  fuzz::require(db.open_file(1, kBase, SurveyFile::kMaster, OpenStatus::kOld) == 0, "reopen");
  fuzz::require(db.BAHDIO(1, 2) == 0, "BAHDIO write");
  const std::string first = header_bytes(env);
  const int again = db.BAHDIO(1, 1);
  // The counts are carried as they were: sane counts stay sane, absurd ones absurd.
  fuzz::require(fuzz::one_of(again, {0, -8}), "BAHDIO re-read: the tag is written");
  fuzz::require((r != 0 || again == 0) && (r != -8 || again == -8),
                "BAHDIO re-read: the counts are carried as they were");
  fuzz::require(db.BAHDIO(1, 2) == 0, "BAHDIO second write");
  const std::string second = header_bytes(env);
  if (second != first) {
    std::size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    std::fprintf(stderr, "zetfuzz: the second write differs from byte %zu on\n", at);
  }
  fuzz::require(second == first, "a header read and written back is unchanged");
  return 0;
}
