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

// Where layout 1.20 keeps what the rewrite moves: the first block of each table in the old
// file's block image. The feature-code attribute tables hold attribute k of code n at byte
// 256 (k - 1) + n - 1, one attribute after the other.
namespace image {
constexpr int kType1Codes = 2;        // blocks 2-3, 4 bytes a code
constexpr int kType2Codes = 4;        // blocks 4-5
constexpr int kType3Codes = 6;        // blocks 6-7
constexpr int kType1Attributes = 8;   // 18 attributes
constexpr int kType2Attributes = 17;  // 8 attributes
constexpr int kType3Attributes = 21;  // 4 attributes, of which the rewrite keeps two
constexpr int kSection8 = 23;         // 255 six-byte records
constexpr int kSection9Reals = 26;    // three reals of 24 bytes an entry
constexpr int kSection9Real4 = 38;
constexpr int kSection9Short = 42;
constexpr int kSection9Byte = 43;
constexpr int kType1Names = 64;  // 16 bytes a name
constexpr int kType2Names = 72;
constexpr int kType3Names = 80;
}  // namespace image

// The tail a present code's detail gets after its attributes (section 5: then five zero bytes
// more, which kP26's length leaves to the fill).
constexpr std::array<std::uint8_t, 3> kDetailTail = {1, 0, 10};
// Type-1 codes have 18 attributes, type-2 codes 8; a type-3 code keeps attributes 1 and 2, the
// first moved up into the letters ("A" for 1).
constexpr int kType1AttributeCount = 18;
constexpr int kType2AttributeCount = 8;
constexpr int kType3LetterBase = 64;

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

// One type-4 feature code of record section 4's block at position i (from 0): its code, its
// description and its 12 detail bytes, in the runs the feature-code layout gives them.
struct Type4Code {
  std::string code;
  std::string description;
  std::array<std::uint8_t, 12> detail{};
};
template <class Io>
void type4_code_fields(Io& io, int i, Type4Code& c) {
  const surveydb::layout::CodeType& t = surveydb::layout::code_type(4);
  io.text(t.CODE.at(i), surveydb::layout::kCodeWidth, c.code);
  io.text(t.CODDSC.at(i), surveydb::layout::kDescriptionWidth, c.description);
  io.bytes(t.detail.at(i), c.detail);
}

// The two type-4 codes every rewritten survey starts with: the default style, used by every
// code of types 1 and 2 and by itself, and the station style, used twice.
std::array<Type4Code, 2> standard_type4_codes(int default_style_uses) {
  std::array<Type4Code, 2> c{};
  c[0] = {"DFLT", "DEFAULT STYLE", {20, 15, kBlank, kBlank, 1, 15, 0, 2, kBlank, kBlank, 0, 0}};
  c[1] = {"STNS", "STATIONS", {20, 15, kBlank, kBlank, 1, 4, 0, 3, kBlank, kBlank, 0, 0}};
  const int uses[2] = {default_style_uses, 2};
  for (int k = 0; k < 2; ++k) {
    c[k].detail[surveydb::layout::kUseCountHigh] = static_cast<std::uint8_t>(uses[k] / 256);
    c[k].detail[surveydb::layout::kUseCountLow] = static_cast<std::uint8_t>(uses[k] % 256);
  }
  return c;
}

// The old master file's block image, as the early update read it.
class OldImage {
 public:
  explicit OldImage(Converter& c) : c_(c) {}
  const Block& block(int b) const { return c_.image(b); }
  // The byte `offset` bytes on from the start of image block `first` (a table may run over
  // several blocks).
  const std::uint8_t* at(int first, int offset) const {
    return c_.image(first + offset / surveydb::kBlockSize).data() + offset % surveydb::kBlockSize;
  }
  // Attribute k (from 1) of code n (from 1) of the attribute table at image block `first`.
  std::uint8_t attribute(int first, int k, int n) const {
    return *at(first, 256 * (k - 1) + n - 1);
  }

 private:
  Converter& c_;
};

// The new master file, written block after block from record 1 on: each block is assembled
// whole in one buffer and written once.
class NewMaster {
 public:
  NewMaster(Converter& c, int channel) : c_(c), channel_(channel), out_(b_.data()) {}
  std::uint8_t* bytes() { return b_.data(); }
  Block& block() { return b_; }
  const common::BlockWriter& out() const { return out_; }
  [[nodiscard]] bool put() { return c_.BAVUIO(channel_, 2, ++nrec_, b_) == 0; }

 private:
  Converter& c_;
  int channel_;
  int nrec_ = 0;
  Block b_{};
  common::BlockWriter out_;
};

// Header records 1 and 2: record 1 in the current layout with the 1.60 tail, holding layout
// 1.20's option integers and its two carried integers as they were; record 2 from constants.
bool write_header_records(NewMaster& f, surveydb::Record1& r) {
  f.block().fill(0);
  surveydb::record1_fields<hdr1::Tail160>(f.out(), r);
  if (!f.put()) return false;
  f.block().fill(0);
  surveydb::SurveyWide fresh = rewritten_record2();
  surveydb::record2_fields(f.out(), fresh);
  return f.put();
}

// Record section 4 with the two standard type-4 codes, written twice: block 3 is the same
// block, header record 3 until the update to 3.16 rewrites it.
bool write_type4_codes(NewMaster& f, int default_style_uses) {
  f.block().fill(kBlank);
  std::array<Type4Code, 2> codes = standard_type4_codes(default_style_uses);
  for (int i = 0; i < 2; ++i) type4_code_fields(f.out(), i, codes[i]);
  return f.put() && f.put();
}

// Sections 1 to 3: the two blocks of codes of one type, as they are, blank codes included.
bool copy_codes(const OldImage& img, NewMaster& f, int first_image) {
  for (int k = 0; k < 2; ++k) {
    f.block() = img.block(first_image + k);
    if (!f.put()) return false;
  }
  return true;
}

// Section 5 (blocks 7 to 28): 12 entries a block, the descriptions then the 26-byte details of
// the type-1 codes: a present code's name and its 18 attributes, a blank code's blanks and P26.
bool write_type1_descriptions(const OldImage& img, NewMaster& f) {
  for (int blk = 7; blk <= 28; ++blk) {
    f.block().fill(kBlank);
    std::uint8_t* p = f.bytes();
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 7) + j;
      std::uint8_t* desc = p + 16 * (j - 1);
      std::uint8_t* det = p + 192 + 26 * (j - 1);
      if (n <= 256 && !blank_code(img.at(image::kType1Codes, 4 * (n - 1)))) {
        std::memcpy(desc, img.at(image::kType1Names, 16 * (n - 1)), 16);
        for (int k = 1; k <= kType1AttributeCount; ++k) {
          det[k - 1] = img.attribute(image::kType1Attributes, k, n);
        }
        std::memset(det + kType1AttributeCount, 0, 8);
        std::memcpy(det + kType1AttributeCount, kDetailTail.data(), kDetailTail.size());
      } else {
        std::memcpy(det, kP26.data(), kP26.size());
      }
    }
    if (!f.put()) return false;
  }
  return true;
}

// Where one code type's descriptions come from, for sections 6 and 7.
struct CodeTables {
  int first_block;               // of the section in the new file
  int codes, names, attributes;  // image blocks
  bool type3;                    // type 3 keeps two attributes, the first as a letter
};
constexpr CodeTables kType2Tables = {31, image::kType2Codes, image::kType2Names,
                                     image::kType2Attributes, false};
constexpr CodeTables kType3Tables = {49, image::kType3Codes, image::kType3Names,
                                     image::kType3Attributes, true};

// Sections 6 and 7: 16 entries a block, the descriptions then the 16-byte details; a blank
// code's entry is blanks and P16.
bool write_code_descriptions(const OldImage& img, NewMaster& f, const CodeTables& t) {
  for (int blk = t.first_block; blk <= t.first_block + 15; ++blk) {
    f.block().fill(kBlank);
    std::uint8_t* p = f.bytes();
    for (int j = 1; j <= 16; ++j) {
      const int n = 16 * (blk - t.first_block) + j;
      std::uint8_t* desc = p + 16 * (j - 1);
      std::uint8_t* det = p + 256 + 16 * (j - 1);
      std::memset(det, 0, 16);
      if (blank_code(img.at(t.codes, 4 * (n - 1)))) continue;
      std::memcpy(desc, img.at(t.names, 16 * (n - 1)), 16);
      if (t.type3) {
        det[0] = static_cast<std::uint8_t>(img.attribute(t.attributes, 1, n) + kType3LetterBase);
        det[1] = img.attribute(t.attributes, 2, n);
      } else {
        for (int k = 1; k <= kType2AttributeCount; ++k)
          det[k - 1] = img.attribute(t.attributes, k, n);
        std::memcpy(det + kType2AttributeCount, kDetailTail.data(), kDetailTail.size());
      }
    }
    if (!f.put()) return false;
  }
  return true;
}

// Section 8 (blocks 65 to 67): 85 six-byte records a block, then two blanks.
bool write_section8(const OldImage& img, NewMaster& f) {
  for (int k = 0; k < 3; ++k) {
    f.block().fill(kBlank);
    for (int r = 0; r < 85; ++r) {
      std::memcpy(f.bytes() + 6 * r, img.at(image::kSection8, 6 * (85 * k + r)), 6);
    }
    if (!f.put()) return false;
  }
  return true;
}

// Section 9 (blocks 68 to 89): 12 entries a block in six runs; entries 257 to 264 stay blank.
bool write_section9(const OldImage& img, NewMaster& f) {
  for (int blk = 68; blk <= 89; ++blk) {
    f.block().fill(kBlank);
    std::uint8_t* p = f.bytes();
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 68) + j;
      if (n > 256) break;
      std::memcpy(p + 0 + 8 * (j - 1), img.at(image::kSection9Reals, 24 * (n - 1)), 8);
      std::memcpy(p + 96 + 8 * (j - 1), img.at(image::kSection9Reals, 24 * (n - 1) + 8), 8);
      std::memcpy(p + 192 + 8 * (j - 1), img.at(image::kSection9Reals, 24 * (n - 1) + 16), 8);
      std::memcpy(p + 288 + 8 * (j - 1), img.at(image::kSection9Real4, 8 * (n - 1)), 8);
      std::memcpy(p + 384 + 2 * (j - 1), img.at(image::kSection9Short, 2 * (n - 1)), 2);
      p[408 + (j - 1)] = *img.at(image::kSection9Byte, n - 1);
    }
    if (!f.put()) return false;
  }
  return true;
}

// Section 10 (blocks 90 to 111): the supplementary records, 12 a block, each field from the
// table layout 1.20 keeps it in; entries 257 to 264 stay blank.
bool write_supplementary(const OldImage& img, NewMaster& f) {
  for (int blk = 90; blk <= 111; ++blk) {
    f.block().fill(kBlank);
    std::uint8_t* p = f.bytes();
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 90) + j;
      if (n > 256) break;
      const int i = j - 1;
      p[sup::ISUPA.at(i)] = *img.at(45, n - 1);
      p[sup::ISUPB.at(i)] = *img.at(45, 255 + n);
      p[sup::ISUPC.at(i)] = *img.at(44, 255 + n);
      p[sup::SUPTYP.at(i)] = *img.at(44, n - 1);
      std::memcpy(p + sup::SUPV1.at(i), img.at(47, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPV2.at(i), img.at(49, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPV3.at(i), img.at(46, 2 * (n - 1)), 2);
      std::memcpy(p + sup::NSOBS.at(i), img.at(59, 2 * (n - 1)), 2);
      std::memcpy(p + sup::IFSTOB.at(i), img.at(60, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI3.at(i), img.at(61, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI4.at(i), img.at(62, 2 * (n - 1)), 2);
      std::memcpy(p + sup::ISUPI5.at(i), img.at(63, 2 * (n - 1)), 2);
      std::memcpy(p + sup::SUPMN1.at(i), img.at(51, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMN2.at(i), img.at(53, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMX1.at(i), img.at(55, 4 * (n - 1)), 4);
      std::memcpy(p + sup::SUPMX2.at(i), img.at(57, 4 * (n - 1)), 4);
    }
    if (!f.put()) return false;
  }
  return true;
}

}  // namespace

int Converter::BA160W(int ICHAN) {
  surveydb::SlotHeader& h = db_.header(MSLOT);
  surveydb::SurveyWide& w = db_.master();

  // The fields the 1.60 layout adds.
  w.RHDR7 = 100.0;
  h.NCODES[4] = 2;
  h.TXSIZE = 500.0;
  h.RHDR8 = 0.0;
  h.IHDR7 = 1;
  h.ICODB1 = surveydb::pack_bytes(1, 0, 254, 0);
  h.ICODB2 = surveydb::pack_bytes(2, 2, 20, 15);

  const OldImage img(*this);
  NewMaster f(*this, ICHAN);
  surveydb::Record1 r{h, w, OPTINT, CARRIED, "SURVEY  ", kVersion160};
  // The default style is used by every code of types 1 and 2 and by itself.
  const int default_style_uses = h.NCODES[1] + h.NCODES[2] + 1;

  // The blocks in the order of the file.
  const bool written =
      write_header_records(f, r) && write_type4_codes(f, default_style_uses) &&
      copy_codes(img, f, image::kType1Codes) && write_type1_descriptions(img, f) &&
      copy_codes(img, f, image::kType2Codes) && write_code_descriptions(img, f, kType2Tables) &&
      copy_codes(img, f, image::kType3Codes) && write_code_descriptions(img, f, kType3Tables) &&
      write_section8(img, f) && write_section9(img, f) && write_supplementary(img, f);
  return written ? 0 : kWriteFailed;
}

}  // namespace conversion
