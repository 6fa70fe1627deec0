// The write-back block cache over the record sections of the master file (groups 1 to 11) and
// the text file's blocks (groups 12 and 13), the block transfers underneath it and the repair
// of master files that end too early.

#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

int SurveyDb::BASVYR(int NAREA, int ISECT, int NREC, int& IBUF, int& IPOS) {
  if (ISECT < 1 || ISECT > 11) return kBadArgument;
  const layout::Section& s = layout::section(ISECT);
  // A position outside the buffer, or a record of the neighbouring section, is never handed out.
  if (!valid_slot(NAREA) || NREC < 1 || NREC > s.capacity) return kBadArgument;
  const int k = (NREC - 1) / s.RPBLK;
  const int b = s.FIRSTBLK + k;
  IPOS = NREC - s.RPBLK * k - 1;
  IBUF = cache_index(ISECT, NAREA);
  CacheEntry& e = cache_[IBUF];
  if (e.BUFBLK == b && e.BUFSLT == NAREA) return 0;

  if (e.BUFDTY > 0) {
    // Cleared first: a block whose write-back failed is not written again later. The failure
    // is the caller's, and the slot keeps it for its flush too: a caller that only reads may
    // pass over what became of another record's change.
    e.BUFDTY = 0;
    int r = BASVWR(2, e.BUFSLT, e.BUFBLK, e.BUF);
    if (r != 0) return r;
  }
  int r = BASVWR(1, NAREA, b, e.BUF);
  if (r != 0) {
    // The buffer holds no block now; the next call reads again instead of taking it for one.
    e.BUFBLK = 0;
    e.BUFSLT = 0;
    return r;
  }
  e.BUFSLT = NAREA;
  e.BUFBLK = b;
  return 0;
}

int SurveyDb::log_basvwr(int IRET, int NAREA, int NREC, int IOS) {
  log_.values("BASVWR : IRET, NAREA, NREC, IOS = ", {IRET, NAREA, NREC, IOS}, 6);
  return IRET;
}

int SurveyDb::BASVWR(int INDRW, int NAREA, int NREC, Block& BUF) {
  if (!valid_slot(NAREA)) return kBadArgument;
  const int ch = SRVCH(NAREA);
  if (INDRW != 1) {
    int ios = write_record(NAREA, ch, NREC, BUF);
    return ios == 0 ? 0 : log_basvwr(kWriteFailed, NAREA, NREC, ios);
  }
  auto read = [&]() {
    int ios = read_record(ch, NREC, BUF);
    if (ios == 0) return 0;
    if (ios != environment::kRecordNotPresent) return log_basvwr(kReadFailed, NAREA, NREC, ios);
    int r = repair_short_file(NAREA, NREC, BUF);
    if (r != 0) return r;
    ios = read_record(ch, NREC, BUF);
    return ios == 0 ? 0 : log_basvwr(kReadFailed, NAREA, NREC, ios);
  };
  const int r = read();
  // Remembered until the slot is flushed: a caller that passes over the failure (a box routine
  // takes an unreadable style for a text without a box) cannot make the survey look complete.
  if (r == kReadFailed) slot(NAREA).read_failed = true;
  return r;
}

// The file holds no block NREC. Blocks past the observations in use, and blocks of the fixed
// part, are created as zero blocks; a lost observation block cannot be made up and is a read
// failure, with nothing written.
int SurveyDb::repair_short_file(int NAREA, int NREC, Block& BUF) {
  const int nobs = slot(NAREA).hdr.NOBS;
  if (nobs < 0 || nobs > layout::kMaxObservations) return kBadCount;
  const int nobsend = NOBSEND(nobs);
  if ((NREC > layout::kFirstObservationBlock && NREC < nobsend) || NREC > layout::kLastBlock)
    return log_basvwr(kReadFailed, NAREA, NREC, environment::kRecordNotPresent);

  const int ch = SRVCH(NAREA);
  BUF.fill(0);
  if (NREC >= nobsend) {
    for (int b = nobsend; b <= NREC; ++b) {
      int ios = write_record(NAREA, ch, b, BUF);
      if (ios != 0) return log_basvwr(kWriteFailed, NAREA, b, ios);
    }
    return 0;
  }
  Block probe{};
  for (int b = 1; b <= layout::kFirstObservationBlock; ++b) {
    int ios = read_record(ch, b, probe);
    if (ios == 0) continue;
    if (ios != environment::kRecordNotPresent) return log_basvwr(kReadFailed, NAREA, b, ios);
    ios = write_record(NAREA, ch, b, BUF);
    if (ios != 0) return log_basvwr(kWriteFailed, NAREA, b, ios);
  }
  return 0;
}

void SurveyDb::clear_current_records(int NAREA) {
  Slot& s = slot(NAREA);
  s.sup.NSUPCR = 0;
  for (int t = 1; t <= 4; ++t) {
    s.codes.CURCOD[t] = 0;
    s.codes.CODE[t].assign(layout::kCodeWidth, ' ');
  }
  s.txt.TXCUR = 0;
  s.txt.TXLCUR = 0;
  reset_new_text(NAREA);
  reset_box(NAREA);
}

int SurveyDb::flush_slot(int NAREA) {
  if (!valid_slot(NAREA)) return kBadArgument;
  int result = 0;
  for (int g = 1; g <= kGroups; ++g) {
    CacheEntry& e = cache_[cache_index(g, NAREA)];
    if (e.BUFDTY <= 0) continue;
    e.BUFDTY = 0;
    if (e.BUFBLK <= 0) continue;  // marked, but holding no block
    const int from = e.BUFSLT > 0 ? e.BUFSLT : NAREA;
    int r = g <= 11 ? BASVWR(2, from, e.BUFBLK, e.BUF) : BATXWR(2, from, e.BUFBLK, e.BUF);
    if (r != 0 && result == 0) result = r;
  }
  // A write that failed earlier, wherever its result went, means the file misses a change.
  // A read that failed is for the step that read to judge; the next survey starts clean.
  Slot& s = slot(NAREA);
  if (s.write_failed && result == 0) result = kWriteFailed;
  s.write_failed = false;
  s.read_failed = false;
  for (int g = 1; g <= kGroups; ++g) {
    CacheEntry& e = cache_[cache_index(g, NAREA)];
    e.BUFBLK = 0;
    e.BUFSLT = 0;
  }
  clear_current_records(NAREA);
  return result;
}

}  // namespace surveydb
