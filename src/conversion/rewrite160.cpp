// The 1.60 rewrite: a complete version 1.60 master file, written from the header in memory and
// the block image of the old file (layout 1.20). Every record section lands at its block of the
// current layout; the feature-code attributes, which layout 1.20 keeps attribute by
// attribute, become one detail record per code.

#include <algorithm>
#include <cstring>

#include "common/record_io.h"
#include "conversion/converter.h"
#include "conversion/old_layouts.h"
#include "surveydb/layouts.h"
#include "surveydb/record_fields.h"

namespace conversion {

using surveydb::layout::hdr1;
namespace sup = surveydb::layout::sup;

namespace {

constexpr std::uint8_t kBlank = ' ';
// The 1.60 file is a complete version 1.60 file: a later reader takes it as one.
constexpr double kVersion160 = 1.6;
constexpr double kUnset = -9999999.0;

// P26: 14 zero bytes, four blanks, 8 zero bytes. P16: 16 zero bytes.
constexpr std::array<std::uint8_t, 26> kP26 = {0, 0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0,
                                               0, ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0};

bool blank_code(const std::uint8_t* c) {
  return std::all_of(c, c + 4, [](std::uint8_t x) { return x == kBlank; });
}

// Header record 2 of the rewritten file, from constants (kUnset: no value yet).
surveydb::SurveyWide rewritten_record2() {
  surveydb::SurveyWide w;
  w.R2N = 0;
  w.R2A = {};
  w.R2B = {};
  w.R2C = surveydb::Array1<double, 12>::filled(kUnset);
  w.R2D = kUnset;
  w.R2E = kUnset;
  w.R2F = surveydb::Array1<double, 4>::filled(kUnset);
  w.R2G = 1;
  w.R2H = 1;
  return w;
}

}  // namespace

int Converter::BA160W(int ICHAN) {
  surveydb::SlotHeader& h = db_.header(MSLOT);
  surveydb::SurveyWide& w = db_.master();

  // The bytes of the old file counted from the start of image block `first`.
  auto img = [this](int first, int offset) -> const std::uint8_t* {
    return image(first + offset / surveydb::kBlockSize).data() + offset % surveydb::kBlockSize;
  };

  // 1. The fields the 1.60 layout adds.
  w.RHDR7 = 100.0;
  h.NCODES[4] = 2;
  h.TXSIZE = 500.0;
  h.RHDR8 = 0.0;
  h.IHDR7 = 1;
  h.ICODB1 = surveydb::pack_bytes(1, 0, 254, 0);
  h.ICODB2 = surveydb::pack_bytes(2, 2, 20, 15);

  Block b{};
  std::uint8_t* p = b.data();
  const common::BlockWriter out(p);
  int nrec = 0;
  auto put = [&] { return BAVUIO(ICHAN, 2, ++nrec, b) == 0; };

  // Header record 1: the current layout with the 1.60 tail, holding layout 1.20's option
  // integers and its two carried integers as they were.
  b.fill(0);
  surveydb::Record1 r{h, w, OPTINT, CARRIED, "SURVEY  ", kVersion160};
  surveydb::record1_fields<hdr1::Tail160>(out, r);
  if (!put()) return kWriteFailed;

  // Header record 2, from constants.
  b.fill(0);
  surveydb::SurveyWide fresh = rewritten_record2();
  surveydb::record2_fields(out, fresh);
  if (!put()) return kWriteFailed;

  // Record section 4, the two standard type-4 codes; block 3 is the same block, header
  // record 3 until the update to 3.16 rewrites it.
  b.fill(kBlank);
  std::memcpy(p, "DFLTSTNS", 8);
  std::memcpy(p + 64, "DEFAULT STYLE   ", 16);
  std::memcpy(p + 80, "STATIONS        ", 16);
  const int X = h.NCODES[1] + h.NCODES[2] + 1;  // use count of code 1
  const std::uint8_t d1[12] = {20,
                               15,
                               kBlank,
                               kBlank,
                               1,
                               15,
                               0,
                               2,
                               kBlank,
                               kBlank,
                               static_cast<std::uint8_t>(X / 256),
                               static_cast<std::uint8_t>(X % 256)};
  const std::uint8_t d2[12] = {20, 15, kBlank, kBlank, 1, 4, 0, 3, kBlank, kBlank, 0, 2};
  std::memcpy(p + 320, d1, 12);
  std::memcpy(p + 332, d2, 12);
  if (!put() || !put()) return kWriteFailed;

  // Sections 1 to 3: the codes of types 1 to 3 as they are.
  auto codes = [&](int first_image) {
    for (int k = 0; k < 2; ++k) {
      b = image(first_image + k);
      if (!put()) return false;
    }
    return true;
  };

  // Section 5: 12 entries per block, descriptions then 26-byte details.
  auto section5 = [&] {
    for (int blk = 7; blk <= 28; ++blk) {
      b.fill(kBlank);
      for (int j = 1; j <= 12; ++j) {
        const int n = 12 * (blk - 7) + j;
        std::uint8_t* desc = p + 16 * (j - 1);
        std::uint8_t* det = p + 192 + 26 * (j - 1);
        if (n <= 256 && !blank_code(img(2, 4 * (n - 1)))) {
          std::memcpy(desc, img(64, 16 * (n - 1)), 16);
          for (int k = 1; k <= 18; ++k) det[k - 1] = *img(8, 256 * (k - 1) + n - 1);
          const std::uint8_t tail[8] = {1, 0, 10, 0, 0, 0, 0, 0};
          std::memcpy(det + 18, tail, 8);
        } else {
          std::memcpy(det, kP26.data(), kP26.size());
        }
      }
      if (!put()) return false;
    }
    return true;
  };

  // Sections 6 and 7: 16 entries per block, descriptions then 16-byte details.
  auto section67 = [&](int first_block, int code_image, int name_image, int attr_image, bool t3) {
    for (int blk = first_block; blk <= first_block + 15; ++blk) {
      b.fill(kBlank);
      for (int j = 1; j <= 16; ++j) {
        const int n = 16 * (blk - first_block) + j;
        std::uint8_t* desc = p + 16 * (j - 1);
        std::uint8_t* det = p + 256 + 16 * (j - 1);
        std::memset(det, 0, 16);
        if (blank_code(img(code_image, 4 * (n - 1)))) continue;
        std::memcpy(desc, img(name_image, 16 * (n - 1)), 16);
        auto attr = [&](int k) { return *img(attr_image, 256 * (k - 1) + n - 1); };
        if (t3) {
          det[0] = static_cast<std::uint8_t>(attr(1) + 64);
          det[1] = attr(2);
        } else {
          for (int k = 1; k <= 8; ++k) det[k - 1] = attr(k);
          det[8] = 1;
          det[9] = 0;
          det[10] = 10;
        }
      }
      if (!put()) return false;
    }
    return true;
  };

  if (!codes(2) || !section5()) return kWriteFailed;
  if (!codes(4) || !section67(31, 4, 72, 17, false)) return kWriteFailed;
  if (!codes(6) || !section67(49, 6, 80, 21, true)) return kWriteFailed;

  // Section 8: 85 six-byte records per block, then two blanks.
  for (int k = 0; k < 3; ++k) {
    b.fill(kBlank);
    for (int r = 0; r < 85; ++r) std::memcpy(p + 6 * r, img(23, 6 * (85 * k + r)), 6);
    if (!put()) return kWriteFailed;
  }

  // Section 9: 12 entries per block; entries 257 to 264 stay blank.
  for (int blk = 68; blk <= 89; ++blk) {
    b.fill(kBlank);
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 68) + j;
      if (n > 256) break;
      std::memcpy(p + 0 + 8 * (j - 1), img(26, 24 * (n - 1)), 8);
      std::memcpy(p + 96 + 8 * (j - 1), img(26, 24 * (n - 1) + 8), 8);
      std::memcpy(p + 192 + 8 * (j - 1), img(26, 24 * (n - 1) + 16), 8);
      std::memcpy(p + 288 + 8 * (j - 1), img(38, 8 * (n - 1)), 8);
      std::memcpy(p + 384 + 2 * (j - 1), img(42, 2 * (n - 1)), 2);
      p[408 + (j - 1)] = *img(43, n - 1);
    }
    if (!put()) return kWriteFailed;
  }

  // Section 10: the supplementary records, 12 per block; entries 257 to 264 stay blank.
  for (int blk = 90; blk <= 111; ++blk) {
    b.fill(kBlank);
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 90) + j;
      if (n > 256) break;
      const int i = j - 1;
      p[sup::ISUPA.at(i)] = *img(45, n - 1);
      p[sup::ISUPB.at(i)] = *img(45, 255 + n);
      p[sup::ISUPC.at(i)] = *img(44, 255 + n);
      p[sup::SUPTYP.at(i)] = *img(44, n - 1);
      std::memcpy(p + sup::SUPV1.at(i), img(47, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPV2.at(i), img(49, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPV3.at(i), img(46, 2 * (n - 1)), 2);
      std::memcpy(p + sup::NSOBS.at(i), img(59, 2 * (n - 1)), 2);
      std::memcpy(p + sup::IFSTOB.at(i), img(60, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI3.at(i), img(61, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI4.at(i), img(62, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI5.at(i), img(63, 2 * (n - 1)), 2);
      std::memcpy(p + sup::SUPMN1.at(i), img(51, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMN2.at(i), img(53, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMX1.at(i), img(55, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMX2.at(i), img(57, 4 * (n - 1)), 4);
    }
    if (!put()) return kWriteFailed;
  }
  return 0;
}

}  // namespace conversion
