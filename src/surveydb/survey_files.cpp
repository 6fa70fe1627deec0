// Survey slots and files, the header records and the channel inquiries.

#include <algorithm>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "common/record_io.h"
#include "surveydb/layouts.h"
#include "surveydb/record_fields.h"
#include "surveydb/survey_db.h"

namespace surveydb {

using layout::hdr1;

namespace {
constexpr std::string_view kSurveyTag = "SURVEY  ";

// Packed option pair i (1 to 10) as stored: pairs 4 and 7 carry +1.
int pack_option(int i, int hi, int lo) {
  long long p = static_cast<long long>(hi) * 16 + lo + ((i == 4 || i == 7) ? 1 : 0);
  return static_cast<int>(static_cast<std::uint32_t>(p));
}
}  // namespace

SurveyDb::SurveyDb(environment::FileLayer& files, environment::ErrorLog& log)
    : files_(files), log_(log) {
  set_start_values();
}

void SurveyDb::set_start_values() {
  for (int s = 1; s <= kSlots; ++s) {
    slots_[s] = Slot{};
    reset_new_text(s);
    reset_box(s);
  }
  master_ = SurveyWide{};
  secondary_ = SurveyWide{};
  for (CacheEntry& e : cache_) e = CacheEntry{};
  DBVERS = common::DBVERS;
}

// ---- Files ------------------------------------------------------------------------------------

int SurveyDb::channel(int NAREA, SurveyFile kind) {
  if (!valid_slot(NAREA)) return 0;
  switch (kind) {
    case SurveyFile::kMaster:
      return SRVCH(NAREA);
    case SurveyFile::kTriangle:
      return TRICH(NAREA);
    case SurveyFile::kText:
      return TRXCH(NAREA);
  }
  return 0;
}

std::string_view SurveyDb::extension(SurveyFile kind) {
  switch (kind) {
    case SurveyFile::kMaster:
      return ".SRV";
    case SurveyFile::kTriangle:
      return ".TRI";
    case SurveyFile::kText:
      return ".TRX";
  }
  return "";
}

int SurveyDb::record_length(SurveyFile kind) {
  return kind == SurveyFile::kTriangle ? 1024 : 512;
}

std::string SurveyDb::file_name(std::string_view base, SurveyFile kind) {
  std::string name(base);
  name += extension(kind);
  return name;
}

std::string SurveyDb::file_name(std::string_view SNAME, int NCHAR, SurveyFile kind) {
  std::size_t n = static_cast<std::size_t>(
      std::clamp<long long>(NCHAR, 0, static_cast<long long>(SNAME.size())));
  return file_name(SNAME.substr(0, n), kind);
}

int SurveyDb::open_file(int NAREA, std::string_view base, SurveyFile kind,
                        environment::OpenStatus status) {
  if (!valid_slot(NAREA)) return environment::kBadChannel;
  return files_.open(channel(NAREA, kind), file_name(base, kind), status, record_length(kind));
}

int SurveyDb::close_file(int NAREA, SurveyFile kind) {
  if (!valid_slot(NAREA)) return environment::kBadChannel;
  return files_.close(channel(NAREA, kind));
}

int SurveyDb::close_slot(int NAREA) {
  if (!valid_slot(NAREA)) return kBadArgument;
  int result = flush_slot(NAREA);
  int closed[3] = {0, 0, 0};
  int n = 0;
  for (SurveyFile kind : {SurveyFile::kMaster, SurveyFile::kTriangle, SurveyFile::kText}) {
    int ch = channel(NAREA, kind);
    if (std::find(closed, closed + n, ch) != closed + n) continue;  // shared channel
    closed[n++] = ch;
    if (!files_.is_open(ch)) continue;
    if (files_.close(ch) != 0 && result == 0) result = kWriteFailed;
  }
  slot(NAREA).NAOPEN = 0;
  return result;
}

int SurveyDb::read_record(int channel, int nrec, Block& buf) {
  int len = files_.record_length(channel);
  if (len == 0)
    return files_.is_open(channel) ? environment::kWrongAccess : environment::kNotConnected;
  // A channel of another record length (slots 2 to 4 share one channel for all three files)
  // must never be read into a 512-byte block.
  if (len != kBlockSize) return environment::kBadRecordLength;
  return files_.read(channel, nrec, buf.data());
}

int SurveyDb::write_record(int NAREA, int channel, int nrec, const Block& buf) {
  int len = files_.record_length(channel);
  int ios = 0;
  if (len == 0)
    ios = files_.is_open(channel) ? environment::kWrongAccess : environment::kNotConnected;
  else if (len != kBlockSize)
    ios = environment::kBadRecordLength;
  else
    ios = files_.write(channel, nrec, buf.data(), buf.size());
  // Remembered until the slot is flushed: a caller that passes over the failure cannot make
  // the survey's files look complete.
  if (ios != 0) slot(NAREA).write_failed = true;
  return ios;
}

// ---- Header records ---------------------------------------------------------------------------

bool SurveyDb::old_header_tail(double VERSN) {
  return VERSN < hdr1::kFirstVersionOf316Tail;
}

void SurveyDb::log_bahdio(int ios) {
  log_.values("BAHDIO : I/O ERROR :", {ios}, 5);
}

int SurveyDb::BAHDIO(int NAREA, int INDRW) {
  if (!valid_slot(NAREA)) return kBadArgument;
  return INDRW == 1 ? read_header(NAREA) : write_header(NAREA);
}

int SurveyDb::read_header(int NAREA) {
  SlotHeader& h = slot(NAREA).hdr;
  SurveyWide& w = NAREA == MSLOT ? master_ : secondary_;
  const int ch = SRVCH(NAREA);
  Block rec{};
  const common::BlockReader in(rec.data());

  auto get = [&](int nrec) {
    const int ios = read_record(ch, nrec, rec);
    if (ios != 0) log_bahdio(ios);
    return ios == 0;
  };

  // Record 1.
  if (!get(1)) return kHeaderReadFailed;
  Array1<int, 10> packed;
  Record1 r{h, w, packed, h.reserved_348};
  // The tail in the layout the file was written in. The 1.60 tail has no text count, no
  // text-box settings and no reserved fields: those take their start values, so that nothing of
  // a survey read earlier into the same slot survives.
  if (old_header_tail(common::get_f64(rec.data(), hdr1::VERSN))) {
    const SlotHeader start;
    h.NTEXT = start.NTEXT;
    h.BOXCH1 = start.BOXCH1;
    h.BOXPC1 = start.BOXPC1;
    h.BOXCH2 = start.BOXCH2;
    h.BOXPC2 = start.BOXPC2;
    h.BOXPC3 = start.BOXPC3;
    h.BOXPC4 = start.BOXPC4;
    h.reserved_394 = start.reserved_394;
    h.reserved_480 = start.reserved_480;
    record1_fields<hdr1::Tail160>(in, r);
  } else {
    h.HDRDEV = std::string(hdr1::kHdrdevWidth, ' ');
    record1_fields<hdr1::Tail316>(in, r);
  }

  // Option pairs: files after 3.13 hold pairs 4 and 7 one higher; pair 5's high part is 1.
  for (int i = 1; i <= 10; ++i) {
    w.IOPTHI[i] = packed[i] / 16;
    w.IOPTLO[i] = packed[i] - 16 * w.IOPTHI[i];
  }
  if (r.VERSN > hdr1::kLastVersionWithoutOptionOffset) {
    w.IOPTLO[4] -= 1;
    w.IOPTLO[7] -= 1;
  }
  w.IOPTHI[5] = 1;

  // Records 2 and 3.
  if (!get(2)) return kHeaderReadFailed;
  record2_fields(in, w);
  if (!get(3)) return kHeaderReadFailed;
  record3_fields(in, w);

  if (r.SRVTAG != kSurveyTag) return kForeignTag;
  // The counts index the record sections; a survey whose counts cannot be true is refused
  // here rather than indexed with them.
  bool sane = h.NOBS >= 0 && h.NOBS <= layout::kMaxObservations && h.NSUPS >= 0 &&
              h.NSUPS <= layout::kMaxSupplementary;
  for (int c = 1; c <= 4; ++c) sane = sane && h.NCODES[c] >= 0 && h.NCODES[c] <= code_limit(c);
  return sane ? 0 : kBadCount;
}

int SurveyDb::write_header(int NAREA) {
  SlotHeader& h = slot(NAREA).hdr;
  SurveyWide& w = master_;
  const int ch = SRVCH(NAREA);
  Block rec{};
  const common::BlockWriter out(rec.data());

  auto put = [&](int nrec) {
    const int ios = write_record(NAREA, ch, nrec, rec);
    if (ios != 0) log_bahdio(ios);
    return ios == 0;
  };
  Array1<int, 10> packed;
  for (int i = 1; i <= 10; ++i) packed[i] = pack_option(i, w.IOPTHI[i], w.IOPTLO[i]);
  Record1 r{h, w, packed, h.reserved_348, std::string(kSurveyTag), DBVERS};
  record1_fields<hdr1::Tail316>(out, r);
  if (!put(1)) return kHeaderWriteFailed;
  rec.fill(0);
  record2_fields(out, w);
  if (!put(2)) return kHeaderWriteFailed;
  rec.fill(0);
  record3_fields(out, w);
  if (!put(3)) return kHeaderWriteFailed;
  return 0;
}

// ---- Channel inquiries ------------------------------------------------------------------------

void SurveyDb::BAFINN(std::string_view FNAME, bool& IEXIST, bool& IOPEN, int& ICHAN) {
  IEXIST = false;
  IOPEN = false;
  ICHAN = 0;
  const std::string name = common::name_value(FNAME);
  if (name.empty()) return;
  environment::FileInfo info;
  if (files_.env().stat(name, info) != 0 || info.is_dir) return;
  bool exists = false, connected = false;
  int ch = 0;
  if (files_.inquire_name(name, exists, connected, ch) != 0) return;
  IEXIST = exists;
  IOPEN = connected;
  ICHAN = ch;
}

void SurveyDb::BAFINU(int ICHAN, std::string& FNAME) {
  FNAME.assign(common::kNameLength, ' ');
  if (ICHAN <= 0) return;
  std::string name;
  if (files_.inquire_channel(ICHAN, name) != 0 || name.empty()) return;
  // A longer path is kept whole: a cut path would name another file.
  FNAME = name.size() < common::kNameLength ? common::pad(name, common::kNameLength) : name;
}

// ---- Text state defaults ----------------------------------------------------------------------

void SurveyDb::reset_new_text(int NAREA) {
  CurrentText& t = slot(NAREA).txt;
  t.TXX = -9999999.999;
  t.TXY = -9999999.999;
  t.TXANG = common::HALFPI;
  t.TXATT1 = 1;
  t.TXATT2 = 18;
  t.TXATT3 = 0;
  t.TXNLN = 0;
  t.TXLINE.assign(48, ' ');
  t.TXATT4 = 0;
}

void SurveyDb::reset_box(int NAREA) {
  CurrentText& t = slot(NAREA).txt;
  t.BXKIND = 0;
  t.BXVAL1 = -999.0;
  t.BXVAL2 = -999.0;
  t.BXSIZE = slot(NAREA).hdr.TXSIZE;
  t.BXTXT2.assign(32, ' ');
  t.BXVAL4 = 0.0;
  t.BXTXT3.assign(40, ' ');
}

}  // namespace surveydb
