// Survey slots and files, the header records and the channel inquiries.

#include <algorithm>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using common::put_f64;
using common::put_i16;
using common::put_i32;
using common::put_text;
namespace hdr1 = layout::hdr1;
namespace hdr2 = layout::hdr2;
namespace hdr3 = layout::hdr3;

namespace {
constexpr std::string_view kSurveyTag = "SURVEY  ";

// Packed option pair i (1 to 10) as stored: pairs 4 and 7 carry +1.
int pack_option(int i, int hi, int lo) {
  long long p = static_cast<long long>(hi) * 16 + lo + ((i == 4 || i == 7) ? 1 : 0);
  return static_cast<int>(static_cast<std::uint32_t>(p));
}

template <std::size_t N>
void get_bytes(const std::uint8_t* b, int off, std::array<std::uint8_t, N>& out) {
  std::copy(b + off, b + off + N, out.begin());
}
template <std::size_t N>
void put_bytes(std::uint8_t* b, int off, const std::array<std::uint8_t, N>& in) {
  std::copy(in.begin(), in.end(), b + off);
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
  if (!valid_slot(NAREA)) return -8;
  int result = flush_slot(NAREA);
  int closed[3] = {0, 0, 0};
  int n = 0;
  for (SurveyFile kind : {SurveyFile::kMaster, SurveyFile::kTriangle, SurveyFile::kText}) {
    int ch = channel(NAREA, kind);
    if (std::find(closed, closed + n, ch) != closed + n) continue;  // shared channel
    closed[n++] = ch;
    if (!files_.is_open(ch)) continue;
    if (files_.close(ch) != 0 && result == 0) result = -6;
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
  if (!valid_slot(NAREA)) return -8;
  return INDRW == 1 ? read_header(NAREA) : write_header(NAREA);
}

int SurveyDb::read_header(int NAREA) {
  SlotHeader& h = slot(NAREA).hdr;
  SurveyWide& w = NAREA == MSLOT ? master_ : secondary_;
  const int ch = SRVCH(NAREA);
  Block rec{};
  const std::uint8_t* b = rec.data();

  // Record 1.
  int ios = read_record(ch, 1, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -6;
  }
  const std::string tag = get_text(b, hdr1::SRVTAG, 8);
  const double versn = get_f64(b, hdr1::VERSN);
  h.IHDR1 = get_i32(b, hdr1::IHDR1);
  h.NSUPS = get_i32(b, hdr1::NSUPS);
  h.NOBS = get_i32(b, hdr1::NOBS);
  for (int t = 1; t <= 4; ++t) h.NCODES[t] = get_i32(b, hdr1::NCODES.at(t - 1));
  h.IOBMOD = get_i32(b, hdr1::IOBMOD);
  h.IHDR2 = get_i32(b, hdr1::IHDR2);
  h.RHDR1 = get_f64(b, hdr1::RHDR1);
  h.RHDR2 = get_f64(b, hdr1::RHDR2);
  h.RHDR3 = get_f64(b, hdr1::RHDR3);
  for (int v = 1; v <= 5; ++v) {
    w.VIEWX1[v] = get_f64(b, hdr1::VIEWX1.at(v - 1));
    w.VIEWY1[v] = get_f64(b, hdr1::VIEWY1.at(v - 1));
    w.VIEWX2[v] = get_f64(b, hdr1::VIEWX2.at(v - 1));
    w.VIEWY2[v] = get_f64(b, hdr1::VIEWY2.at(v - 1));
    w.VIEWFL[v] = get_f64(b, hdr1::VIEWFL.at(v - 1));
  }
  w.RHDR4 = get_f64(b, hdr1::RHDR4);
  w.RHDR5 = get_f64(b, hdr1::RHDR5);
  w.RHDR6 = get_f64(b, hdr1::RHDR6);
  w.RHDR7 = get_f64(b, hdr1::RHDR7);
  int packed[11];
  for (int i = 1; i <= 10; ++i) packed[i] = get_i32(b, hdr1::OPTIONS.at(i - 1));
  get_bytes(b, hdr1::RESERVED_348, h.reserved_348);
  h.IHDR3 = get_i32(b, hdr1::IHDR3);
  h.IHDR4 = get_i32(b, hdr1::IHDR4);
  h.IHDR5 = get_i32(b, hdr1::IHDR5);
  h.IHDR6 = get_i32(b, hdr1::IHDR6);

  // The tail in the layout the file was written in. The 1.60 tail has no text count, no
  // text-box settings and no reserved fields: those take their start values, so that nothing of
  // a survey read earlier into the same slot survives.
  const bool old = old_header_tail(versn);
  const hdr1::Tail& t = old ? hdr1::kTail160 : hdr1::kTail316;
  if (old) {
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
    h.HDRDEV = get_text(b, t.HDRDEV, hdr1::kHdrdevWidth);
  } else {
    h.NTEXT = get_i32(b, t.NTEXT);
    h.BOXCH1 = static_cast<char>(b[t.BOXCH1]);
    h.BOXPC1 = get_i32(b, t.BOXPC1);
    h.BOXCH2 = static_cast<char>(b[t.BOXCH2]);
    h.BOXPC2 = get_i32(b, t.BOXPC2);
    h.BOXPC3 = get_i32(b, t.BOXPC3);
    h.BOXPC4 = get_i32(b, t.BOXPC4);
    get_bytes(b, t.RESERVED_394, h.reserved_394);
    get_bytes(b, t.RESERVED_480, h.reserved_480);
    h.HDRDEV = std::string(hdr1::kHdrdevWidth, ' ');
  }
  h.HDRTXT = get_text(b, t.HDRTXT, hdr1::kHdrtxtWidth);
  h.TXSIZE = get_f64(b, t.TXSIZE);
  h.ICODB1 = get_i32(b, t.ICODB1);
  h.IHDR7 = get_i32(b, t.IHDR7);
  h.RHDR8 = get_f64(b, t.RHDR8);
  h.ICODB2 = get_i32(b, t.ICODB2);

  // Option pairs: files after 3.13 hold pairs 4 and 7 one higher; pair 5's high part is 1.
  for (int i = 1; i <= 10; ++i) {
    w.IOPTHI[i] = packed[i] / 16;
    w.IOPTLO[i] = packed[i] - 16 * w.IOPTHI[i];
  }
  if (versn > hdr1::kLastVersionWithoutOptionOffset) {
    w.IOPTLO[4] -= 1;
    w.IOPTLO[7] -= 1;
  }
  w.IOPTHI[5] = 1;

  // Record 2.
  ios = read_record(ch, 2, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -6;
  }
  w.R2N = get_i32(b, hdr2::R2N);
  for (int i = 1; i <= 6; ++i) w.R2A[i] = get_f64(b, hdr2::R2A.at(i - 1));
  for (int i = 1; i <= 36; ++i) w.R2B[i] = get_f64(b, hdr2::R2B.at(i - 1));
  for (int i = 1; i <= 12; ++i) w.R2C[i] = get_f64(b, hdr2::R2C.at(i - 1));
  w.R2D = get_f64(b, hdr2::R2D);
  w.R2E = get_f64(b, hdr2::R2E);
  for (int i = 1; i <= 4; ++i) w.R2F[i] = get_f64(b, hdr2::R2F.at(i - 1));
  w.R2G = get_i16(b, hdr2::R2G);
  w.R2H = get_i16(b, hdr2::R2H);

  // Record 3.
  ios = read_record(ch, 3, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -6;
  }
  w.R3N = get_i32(b, hdr3::R3N);
  for (int i = 1; i <= 10; ++i) w.R3I[i] = get_i32(b, hdr3::R3I.at(i - 1));
  for (int i = 1; i <= 14; ++i) w.R3R[i] = get_f64(b, hdr3::R3R.at(i - 1));
  w.R3K = get_i32(b, hdr3::R3K);
  w.R3S = get_f64(b, hdr3::R3S);

  if (tag != kSurveyTag) return 1;
  // The counts index the record sections; a survey whose counts cannot be true is refused
  // here rather than indexed with them.
  bool sane = h.NOBS >= 0 && h.NOBS <= layout::kMaxObservations && h.NSUPS >= 0 &&
              h.NSUPS <= layout::kMaxSupplementary;
  for (int c = 1; c <= 4; ++c) sane = sane && h.NCODES[c] >= 0 && h.NCODES[c] <= code_limit(c);
  return sane ? 0 : -8;
}

int SurveyDb::write_header(int NAREA) {
  const SlotHeader& h = slot(NAREA).hdr;
  const SurveyWide& w = master_;
  const int ch = SRVCH(NAREA);
  const hdr1::Tail& t = hdr1::kTail316;
  Block rec{};
  std::uint8_t* b = rec.data();

  put_text(b, hdr1::SRVTAG, 8, kSurveyTag);
  put_f64(b, hdr1::VERSN, DBVERS);
  put_i32(b, hdr1::IHDR1, h.IHDR1);
  put_i32(b, hdr1::NSUPS, h.NSUPS);
  put_i32(b, hdr1::NOBS, h.NOBS);
  for (int c = 1; c <= 4; ++c) put_i32(b, hdr1::NCODES.at(c - 1), h.NCODES[c]);
  put_i32(b, hdr1::IOBMOD, h.IOBMOD);
  put_i32(b, hdr1::IHDR2, h.IHDR2);
  put_f64(b, hdr1::RHDR1, h.RHDR1);
  put_f64(b, hdr1::RHDR2, h.RHDR2);
  put_f64(b, hdr1::RHDR3, h.RHDR3);
  for (int v = 1; v <= 5; ++v) {
    put_f64(b, hdr1::VIEWX1.at(v - 1), w.VIEWX1[v]);
    put_f64(b, hdr1::VIEWY1.at(v - 1), w.VIEWY1[v]);
    put_f64(b, hdr1::VIEWX2.at(v - 1), w.VIEWX2[v]);
    put_f64(b, hdr1::VIEWY2.at(v - 1), w.VIEWY2[v]);
    put_f64(b, hdr1::VIEWFL.at(v - 1), w.VIEWFL[v]);
  }
  put_f64(b, hdr1::RHDR4, w.RHDR4);
  put_f64(b, hdr1::RHDR5, w.RHDR5);
  put_f64(b, hdr1::RHDR6, w.RHDR6);
  put_f64(b, hdr1::RHDR7, w.RHDR7);
  for (int i = 1; i <= 10; ++i)
    put_i32(b, hdr1::OPTIONS.at(i - 1), pack_option(i, w.IOPTHI[i], w.IOPTLO[i]));
  put_bytes(b, hdr1::RESERVED_348, h.reserved_348);
  put_i32(b, hdr1::IHDR3, h.IHDR3);
  put_i32(b, hdr1::IHDR4, h.IHDR4);
  put_i32(b, hdr1::IHDR5, h.IHDR5);
  put_i32(b, hdr1::IHDR6, h.IHDR6);
  put_i32(b, t.NTEXT, h.NTEXT);
  b[t.BOXCH1] = static_cast<std::uint8_t>(h.BOXCH1);
  put_i32(b, t.BOXPC1, h.BOXPC1);
  b[t.BOXCH2] = static_cast<std::uint8_t>(h.BOXCH2);
  put_i32(b, t.BOXPC2, h.BOXPC2);
  put_i32(b, t.BOXPC3, h.BOXPC3);
  put_i32(b, t.BOXPC4, h.BOXPC4);
  put_bytes(b, t.RESERVED_394, h.reserved_394);
  put_text(b, t.HDRTXT, hdr1::kHdrtxtWidth, h.HDRTXT);
  put_f64(b, t.TXSIZE, h.TXSIZE);
  put_i32(b, t.ICODB1, h.ICODB1);
  put_i32(b, t.IHDR7, h.IHDR7);
  put_f64(b, t.RHDR8, h.RHDR8);
  put_i32(b, t.ICODB2, h.ICODB2);
  put_bytes(b, t.RESERVED_480, h.reserved_480);
  int ios = write_record(NAREA, ch, 1, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -5;
  }

  rec.fill(0);
  put_i32(b, hdr2::R2N, w.R2N);
  for (int i = 1; i <= 6; ++i) put_f64(b, hdr2::R2A.at(i - 1), w.R2A[i]);
  for (int i = 1; i <= 36; ++i) put_f64(b, hdr2::R2B.at(i - 1), w.R2B[i]);
  for (int i = 1; i <= 12; ++i) put_f64(b, hdr2::R2C.at(i - 1), w.R2C[i]);
  put_f64(b, hdr2::R2D, w.R2D);
  put_f64(b, hdr2::R2E, w.R2E);
  for (int i = 1; i <= 4; ++i) put_f64(b, hdr2::R2F.at(i - 1), w.R2F[i]);
  put_i16(b, hdr2::R2G, static_cast<std::int16_t>(static_cast<std::uint16_t>(w.R2G)));
  put_i16(b, hdr2::R2H, static_cast<std::int16_t>(static_cast<std::uint16_t>(w.R2H)));
  ios = write_record(NAREA, ch, 2, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -5;
  }

  rec.fill(0);
  put_i32(b, hdr3::R3N, w.R3N);
  for (int i = 1; i <= 10; ++i) put_i32(b, hdr3::R3I.at(i - 1), w.R3I[i]);
  for (int i = 1; i <= 14; ++i) put_f64(b, hdr3::R3R.at(i - 1), w.R3R[i]);
  put_i32(b, hdr3::R3K, w.R3K);
  put_f64(b, hdr3::R3S, w.R3S);
  ios = write_record(NAREA, ch, 3, rec);
  if (ios != 0) {
    log_bahdio(ios);
    return -5;
  }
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
