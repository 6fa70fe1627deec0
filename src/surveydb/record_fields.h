#pragma once
// The field lists of the survey database's records, each used in both directions
// (common/record_io.h): the master file's three header records, the text file's header and the
// text record. The survey database reads and writes its records with them; the conversion reads and
// writes header record 1 in the early layouts 1.07 and 1.20 and writes it in the layout of the 1.60
// rewrite. Each list follows its layout table of layouts.h field by field.

#include <string>

#include "surveydb/layouts.h"
#include "surveydb/survey_db.h"

namespace surveydb {

// The first n elements of a run (all of them unless told), element i (from 1) at run.at(i - 1).
template <class Io, int N>
void i32_run(Io& io, layout::Run run, Array1<int, N>& a, int n = N) {
  for (int i = 1; i <= n; ++i) io.i32(run.at(i - 1), a[i]);
}
template <class Io, int N>
void f64_run(Io& io, layout::Run run, Array1<double, N>& a) {
  for (int i = 1; i <= N; ++i) io.f64(run.at(i - 1), a[i]);
}

// ---- Header record 1 ------------------------------------------------------------------------

// What header record 1 moves besides the slot's row and a survey-wide copy: the tag and the
// version as they stand in the record, and the two runs the record holds in another form than
// the header in memory does: the ten option integers (the packed option pairs of the current
// layout, the plain option integers of the early ones) and the two integers at CARRIED.
struct Record1 {
  SlotHeader& h;
  SurveyWide& w;
  Array1<int, 10>& options;
  Array1<int, 2>& carried;
  std::string SRVTAG = std::string(8, ' ');
  double VERSN = 0.0;
};

// Record 1 up to IHDR6, in layout L: layout::hdr1, or an early layout of the conversion, which
// has the same fields (fewer code types, no RHDR7) at its own offsets.
template <class L, class Io>
void record1_front(Io& io, Record1& r) {
  SlotHeader& h = r.h;
  SurveyWide& w = r.w;
  io.text(L::SRVTAG, 8, r.SRVTAG);
  io.f64(L::VERSN, r.VERSN);
  io.i32(L::IHDR1, h.IHDR1);
  io.i32(L::NSUPS, h.NSUPS);
  io.i32(L::NOBS, h.NOBS);
  i32_run(io, L::NCODES, h.NCODES, L::kCodeTypes);
  io.i32(L::IOBMOD, h.IOBMOD);
  io.i32(L::IHDR2, h.IHDR2);
  io.f64(L::RHDR1, h.RHDR1);
  io.f64(L::RHDR2, h.RHDR2);
  io.f64(L::RHDR3, h.RHDR3);
  f64_run(io, L::VIEWX1, w.VIEWX1);
  f64_run(io, L::VIEWY1, w.VIEWY1);
  f64_run(io, L::VIEWX2, w.VIEWX2);
  f64_run(io, L::VIEWY2, w.VIEWY2);
  f64_run(io, L::VIEWFL, w.VIEWFL);
  io.f64(L::RHDR4, w.RHDR4);
  io.f64(L::RHDR5, w.RHDR5);
  io.f64(L::RHDR6, w.RHDR6);
  if constexpr (requires { L::RHDR7; }) io.f64(L::RHDR7, w.RHDR7);
  i32_run(io, L::OPTIONS, r.options);
  i32_run(io, L::CARRIED, r.carried);
  io.i32(L::IHDR3, h.IHDR3);
  io.i32(L::IHDR4, h.IHDR4);
  io.i32(L::IHDR5, h.IHDR5);
  io.i32(L::IHDR6, h.IHDR6);
}

// Record 1 from offset 372 on, in tail layout T: layout::hdr1::Tail316 or Tail160.
template <class T, class Io>
void record1_tail(Io& io, SlotHeader& h) {
  using layout::hdr1;
  if constexpr (requires { T::NTEXT; }) {  // the text count and text-box settings of 3.16
    io.i32(T::NTEXT, h.NTEXT);
    io.ch(T::BOXCH1, h.BOXCH1);
    io.i32(T::BOXPC1, h.BOXPC1);
    io.ch(T::BOXCH2, h.BOXCH2);
    io.i32(T::BOXPC2, h.BOXPC2);
    io.i32(T::BOXPC3, h.BOXPC3);
    io.i32(T::BOXPC4, h.BOXPC4);
    io.bytes(T::RESERVED_394, h.reserved_394);
  }
  if constexpr (requires { T::HDRDEV; }) io.text(T::HDRDEV, hdr1::kHdrdevWidth, h.HDRDEV);
  io.text(T::HDRTXT, hdr1::kHdrtxtWidth, h.HDRTXT);
  io.f64(T::TXSIZE, h.TXSIZE);
  io.i32(T::ICODB1, h.ICODB1);
  io.i32(T::IHDR7, h.IHDR7);
  io.f64(T::RHDR8, h.RHDR8);
  io.i32(T::ICODB2, h.ICODB2);
  if constexpr (requires { T::RESERVED_480; }) io.bytes(T::RESERVED_480, h.reserved_480);
}

// Record 1 of the current layout, with tail T.
template <class T, class Io>
void record1_fields(Io& io, Record1& r) {
  record1_front<layout::hdr1>(io, r);
  record1_tail<T>(io, r.h);
}

// ---- Header records 2 and 3 -------------------------------------------------------------------

template <class Io>
void record2_fields(Io& io, SurveyWide& w) {
  io.i32(layout::hdr2::R2N, w.R2N);
  f64_run(io, layout::hdr2::R2A, w.R2A);
  f64_run(io, layout::hdr2::R2B, w.R2B);
  f64_run(io, layout::hdr2::R2C, w.R2C);
  io.f64(layout::hdr2::R2D, w.R2D);
  io.f64(layout::hdr2::R2E, w.R2E);
  f64_run(io, layout::hdr2::R2F, w.R2F);
  io.i16(layout::hdr2::R2G, w.R2G);
  io.i16(layout::hdr2::R2H, w.R2H);
}

template <class Io>
void record3_fields(Io& io, SurveyWide& w) {
  io.i32(layout::hdr3::R3N, w.R3N);
  i32_run(io, layout::hdr3::R3I, w.R3I);
  f64_run(io, layout::hdr3::R3R, w.R3R);
  io.i32(layout::hdr3::R3K, w.R3K);
  io.f64(layout::hdr3::R3S, w.R3S);
}

// ---- Text file --------------------------------------------------------------------------------

// The header record; files before 2.05 end before the extents.
template <class Io>
void text_header_fields(Io& io, TextHeader& h, bool with_extents) {
  namespace trx = layout::trx;
  io.i32(trx::TXNBLK, h.TXNBLK);
  io.i32(trx::TXNREC, h.TXNREC);
  io.i32(trx::TXNLIN, h.TXNLIN);
  i32_run(io, trx::TXHDI, h.TXHDI);
  if (!with_extents) return;
  io.f64(trx::TXXMN, h.TXXMN);
  io.f64(trx::TXYMN, h.TXYMN);
  io.f64(trx::TXXMX, h.TXXMX);
  io.f64(trx::TXYMX, h.TXYMX);
}

// Text record p (0 to 19) of a text-record block, as the current text holds it.
template <class Io>
void text_record_fields(Io& io, int p, CurrentText& t) {
  namespace trx = layout::trx;
  io.f64(trx::TXX.at(p), t.TXX);
  io.f64(trx::TXY.at(p), t.TXY);
  io.i16(trx::TXANG.at(p), t.TXANG, SurveyDb::decode_angle, SurveyDb::encode_angle);
  io.u8(trx::TXATT1.at(p), t.TXATT1);
  io.u8(trx::TXATT2.at(p), t.TXATT2);
  io.u8(trx::TXATT3.at(p), t.TXATT3);
  io.u8(trx::TXNLN.at(p), t.TXNLN);
  io.i16(trx::TXFLN.at(p), t.TXFLN);
  io.u8(trx::TXATT4.at(p), t.TXATT4);
}

}  // namespace surveydb
