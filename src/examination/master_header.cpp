/*
 * Decodes header record 1 of a master file in two steps: the tag and the version are read from the
 * same place whatever the layout, then the version picks the field list for the rest. An unknown
 * version or a foreign tag is still a successful read, so a caller has to look at tagged() and the
 * layout before it uses the counts.
 */
#include "examination/master_header.h"

#include <array>
#include <cstring>

#include "common/constants.h"
#include "common/record_io.h"
#include "conversion/old_layouts.h"
#include "conversion/versions.h"
#include "surveydb/layouts.h"
#include "surveydb/record_fields.h"

namespace examination {

namespace versions = conversion::versions;
using surveydb::layout::hdr1;

MasterLayout master_layout(double v) {
  // The margin lets a version that differs from DBVERS only by rounding still count as known. The
  // tests below run upwards, so each needs only its upper limit.
  if (v < versions::kBefore107 || v > common::DBVERS + 0.0001) return MasterLayout::kUnknown;
  if (v < versions::kFrom120) return MasterLayout::k107;
  if (v <= versions::kUpTo159) return MasterLayout::k120;
  if (v < hdr1::kFirstVersionOf316Tail) return MasterLayout::k160;
  return MasterLayout::k316;
}

std::string_view layout_name(MasterLayout layout) {
  switch (layout) {
    case MasterLayout::k107:
      return "1.07";
    case MasterLayout::k120:
      return "1.20";
    case MasterLayout::k160:
      return "1.60";
    case MasterLayout::k316:
      return "3.16";
    case MasterLayout::kUnknown:
      break;
  }
  return "unknown";
}

bool MasterHeader::tagged() const {
  return SRVTAG == versions::kSurveyTag;
}

bool read_master_header(const std::uint8_t* rec, std::size_t n, MasterHeader& out) {
  out = MasterHeader{};
  if (n < static_cast<std::size_t>(hdr1::VERSN) + 8) return false;
  // The fields are read from a whole record: what the file lacks reads as zeros.
  std::array<std::uint8_t, surveydb::kBlockSize> b{};
  std::memcpy(b.data(), rec, std::min<std::size_t>(n, b.size()));
  const common::BlockReader in(b.data());
  surveydb::SurveyWide w;
  surveydb::Array1<int, 10> options;
  surveydb::Array1<int, 2> carried;
  // The field lists write through r, so the header values land directly in out.h; w, options and
  // carried only take fields that are not passed on.
  surveydb::Record1 r{out.h, w, options, carried};
  in.text(hdr1::SRVTAG, 8, r.SRVTAG);
  in.f64(hdr1::VERSN, r.VERSN);
  out.layout = master_layout(r.VERSN);
  switch (out.layout) {
    case MasterLayout::k107: {
      using L = conversion::old::h107;
      surveydb::record1_front<L>(in, r);
      in.text(L::TEXT3, hdr1::kHdrtxtWidth, out.h.HDRTXT);
      // Here the whole block counts as used, so a file that ends anywhere inside record 1 is short
      // for this layout.
      out.used = surveydb::kBlockSize;
      out.code_types = L::kCodeTypes;
      break;
    }
    case MasterLayout::k120: {
      using L = conversion::old::h120;
      surveydb::record1_front<L>(in, r);
      in.text(L::TEXT3, hdr1::kHdrtxtWidth, out.h.HDRTXT);
      out.used = L::used;
      out.code_types = L::kCodeTypes;
      break;
    }
    case MasterLayout::k160:
      surveydb::record1_fields<hdr1::Tail160>(in, r);
      out.used = hdr1::Tail160::used;
      out.code_types = hdr1::kCodeTypes;
      break;
    case MasterLayout::k316:
      surveydb::record1_fields<hdr1::Tail316>(in, r);
      out.used = hdr1::Tail316::used;
      out.code_types = hdr1::kCodeTypes;
      break;
    // used and code_types stay 0, while the tag and version are still handed back below.
    case MasterLayout::kUnknown:
      break;
  }
  out.SRVTAG = r.SRVTAG;
  out.VERSN = r.VERSN;
  return true;
}

}  // namespace examination
