// The survey's content for an export (content.h): the terrain model from the examination's
// reader, and the master file's coordinated points and the text file's texts read here with
// the layouts of the survey database, bounded and checked as the check command checks them.

#include "export/content.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "common/paths.h"
#include "conversion/old_layouts.h"
#include "examination/file_image.h"
#include "examination/master_header.h"
#include "surveydb/layouts.h"
#include "surveydb/types.h"

namespace exporting {

namespace layout = surveydb::layout;
namespace obs = surveydb::layout::obs;
namespace trx = surveydb::layout::trx;
using common::get_i16;
using common::get_i32;

namespace {

std::string last_part(std::string_view path) {
  return std::string(common::last_part(path));
}

// Turns the code of a failed load into words for the message. The code is read as an errno value,
// and a directory gets its own wording in place of the system's.
std::string reason(int e) {
  return e == EISDIR ? "not a plain file" : std::strerror(e);
}

// The master file: its version, title and coordinated points.
int read_master(environment::Env& env, const std::string& path, SurveyContent& out,
                std::string& why) {
  examination::FileImage img;
  // Any load failure counts as damage here, a missing file included, because a survey cannot do
  // without its master file. read_texts treats ENOENT differently.
  if (int r = img.load(env, path, surveydb::kBlockSize, layout::kLastBlock); r != 0) {
    why = fmt::format("{}: {}", path, reason(r));
    return kContentDamaged;
  }
  examination::MasterHeader h;
  // The record count is tested first, so that record 1 is not asked of an empty file. Records are
  // numbered from 1.
  if (img.records() < 1 || !examination::read_master_header(img.record(1), img.held_bytes(1), h) ||
      !h.tagged()) {
    why = fmt::format("{}: not a master survey file", path);
    return kContentDamaged;
  }
  // The version is stored before the layout is judged. A tagged file of unknown layout therefore
  // still reports its version and counts as read, with no title and no points from here, and
  // read_content goes on to the other files.
  out.version = h.VERSN;
  if (h.layout == examination::MasterLayout::kUnknown) return kContentRead;  // nothing to read
  // Must come before HDRTXT and NOBS are used: a header cut short would otherwise give a title or
  // a count that the file does not hold.
  if (img.held_bytes(1) < static_cast<std::size_t>(h.used)) {
    why = fmt::format("{}: header record 1 is cut short ({} of {} bytes)", path, img.held_bytes(1),
                      h.used);
    return kContentDamaged;
  }
  // For the other layouts the title stays empty here, and read_content fills it from the terrain
  // model or the survey's name.
  if (h.layout == examination::MasterLayout::k160 || h.layout == examination::MasterLayout::k316) {
    out.title = common::utf8_of_latin1(h.h.HDRTXT);
  }
  const int NOBS = h.h.NOBS;
  if (NOBS < 0 || NOBS > layout::kMaxObservations) {
    why = fmt::format("{}: observation count NOBS out of range: expected 0 to {}, found {}", path,
                      layout::kMaxObservations, NOBS);
    return kContentDamaged;
  }
  // Where the observation blocks begin depends on the layout. Whatever is neither k107 nor k120
  // takes the current layout's start.
  const int first =
      h.layout == examination::MasterLayout::k107   ? conversion::old::kFirstObservationBlock107
      : h.layout == examination::MasterLayout::k120 ? conversion::old::kFirstObservationBlock120
                                                    : layout::kFirstObservationBlock;
  constexpr int kPerBlock = layout::section(layout::kObservationSection).RPBLK;
  // Tests the block of the last observation, so the loop below can take its blocks without a check
  // of its own. If a block held 10 observations, NOBS 10 would end in block first and NOBS 11 in
  // block first + 1.
  if (NOBS > 0 && img.records() < first + (NOBS - 1) / kPerBlock) {
    why = fmt::format(
        "{}: header counts beyond the file (NOBS {}): expected at least {} blocks, "
        "found {} blocks",
        path, NOBS, first + (NOBS - 1) / kPerBlock, img.records());
    return kContentDamaged;
  }
  // MO counts from 1 while positions in a block count from 0, hence the MO - 1 in both the
  // division and the remainder.
  for (int MO = 1; MO <= NOBS; ++MO) {
    const std::uint8_t* b = img.record(first + (MO - 1) / kPerBlock);
    const int p = (MO - 1) % kPerBlock;
    const int kind = b[obs::INDSOB.at(p)];
    // A coordinated point: bit 5 without bit 6 (bit 6 is looked at first).
    if ((kind & obs::kMeasured) != 0 || (kind & obs::kCoordinated) == 0) continue;
    // VALUE4 packs the whole millions of metres of x and y as 10 * Q + R. With VALUE4 52 and
    // VALUE1 123456, Q is 5 and R is 2, so x is 123.456 + 5000000 = 5000123.456 and y gains
    // 2000000. The division truncates towards zero, so -13 splits into -1 and -3. x and y are
    // stored in thousandths, z in hundred-thousandths.
    const int v4 = get_i16(b, static_cast<std::size_t>(obs::VALUE4.at(p)));
    const int Q = v4 / 10, R = v4 - 10 * Q;
    CoordinatedPoint c;
    c.observation = MO;
    c.setup = b[obs::NSUP.at(p)];
    c.x = get_i32(b, static_cast<std::size_t>(obs::VALUE1.at(p))) / 1000.0 + Q * 1e6;
    c.y = get_i32(b, static_cast<std::size_t>(obs::VALUE2.at(p))) / 1000.0 + R * 1e6;
    c.z = get_i32(b, static_cast<std::size_t>(obs::VALUE3.at(p))) / 1e5;
    out.coordinated.push_back(c);
  }
  return kContentRead;
}

// A box parameter line "0001": the text's own size, where it gives one.
std::optional<double> box_size(const std::string& line) {
  const trx::Field f = trx::BXSIZE;
  // A line that ends before the field does gives no size, rather than a number cut off in the
  // middle.
  if (line.size() < static_cast<std::size_t>(f.offset() + f.width)) return std::nullopt;
  const std::string field =
      line.substr(static_cast<std::size_t>(f.offset()), static_cast<std::size_t>(f.width));
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  // No size results when the field does not start with a number, when the number is not finite or
  // when it lies below the limit for "not given". Characters after a leading number are ignored.
  if (end == field.c_str() || !std::isfinite(v) || v < trx::kNotGivenBelow) return std::nullopt;
  return v;
}

// A line is a parameter line when it stands among the first lines of its text, starts with the
// mark and carries a known tag. The tag is filled in before it is compared, so it means something
// to the caller only when the result is true.
bool is_parameter_line(const std::string& line, int j, std::string& tag) {
  if (j > trx::kLastParameterLine || line.empty() || line[0] != trx::TXMARK) return false;
  tag = line.substr(static_cast<std::size_t>(trx::kTagStart - 1), trx::kTagWidth);
  for (const char* t : trx::kTags) {
    if (tag == t) return true;
  }
  return false;
}

// The text file: each text's position, angle, size and lines. A missing file holds none.
int read_texts(environment::Env& env, const std::string& path, SurveyContent& out, std::string& why,
               bool& present) {
  examination::FileImage img;
  present = false;
  if (int r = img.load(env, path, surveydb::kBlockSize, trx::kMaxTXNBLK); r != 0) {
    if (r == ENOENT) return kContentRead;
    why = fmt::format("{}: {}", path, reason(r));
    return kContentDamaged;
  }
  present = true;
  auto damaged = [&](const std::string& what) {
    why = fmt::format("{}: {}", path, what);
    return kContentDamaged;
  };
  if (img.records() < 1 || img.held_bytes(1) < static_cast<std::size_t>(trx::TXHDI.start)) {
    return damaged("the header is cut short");
  }
  const std::uint8_t* h = img.record(1);
  const int TXNBLK = get_i32(h, trx::TXNBLK);
  const int TXNREC = get_i32(h, trx::TXNREC);
  const int TXNLIN = get_i32(h, trx::TXNLIN);
  // The blocks of the highest text number and the highest line number are tested against the
  // file's length, and the counts against their limits. The reserve and the record lookups below
  // rely on this.
  if (TXNBLK < trx::kFirstGroupBlock || TXNBLK > trx::kMaxTXNBLK || TXNREC < 0 ||
      TXNREC > trx::kMaxTexts || TXNLIN < 0 || TXNLIN > trx::kMaxLineRecords ||
      (TXNREC > 0 && trx::text_block(TXNREC) > img.records()) ||
      (TXNLIN > 0 && trx::line_block(TXNLIN) > img.records())) {
    return damaged(
        fmt::format("header counts beyond the file (TXNBLK {}, TXNREC {}, TXNLIN {}, "
                    "{} blocks)",
                    TXNBLK, TXNREC, TXNLIN, img.records()));
  }
  out.texts.reserve(static_cast<std::size_t>(TXNREC));
  for (int T = 1; T <= TXNREC; ++T) {
    const std::uint8_t* tb = img.record(trx::text_block(T));
    const int p = trx::text_position(T);
    const int n = tb[trx::TXNLN.at(p)];
    if (n == 0) continue;  // a wiped text
    Text t;
    t.x = common::get_f64(tb, static_cast<std::size_t>(trx::TXX.at(p)));
    t.y = common::get_f64(tb, static_cast<std::size_t>(trx::TXY.at(p)));
    const int angle = get_i16(tb, static_cast<std::size_t>(trx::TXANG.at(p)));
    // An angle outside the stored range leaves t.angle empty, which the writers can tell from an
    // angle of 0. A stored value of half kAngleUnitsPerPi becomes 90 degrees.
    if (angle >= 0 && angle <= trx::kMaxStoredAngle) {
      t.angle = angle * 180.0 / trx::kAngleUnitsPerPi;
    }
    t.style = tb[trx::TXATT1.at(p)];
    int L = get_i16(tb, static_cast<std::size_t>(trx::TXFLN.at(p)));
    // TXNLN is a byte: a chain longer than 255 lines, a loop among them, cannot be walked.
    for (int j = 1; j <= n; ++j) {
      // L comes from the file, first from the text and then from the previous line record, so it
      // is tested on every step before it selects a block.
      if (L < 1 || L > TXNLIN) {
        return damaged(
            fmt::format("the line chain of text {} is broken: line {} of {} is "
                        "record {}, not 1 to {}",
                        T, j, n, L, TXNLIN));
      }
      const std::uint8_t* lb = img.record(trx::line_block(L));
      const int q = trx::line_position(L);
      const std::string line =
          common::get_text(lb, static_cast<std::size_t>(trx::TXLINE.at(q)), trx::kLineWidth);
      std::string tag;
      // Parameter lines use up their share of the n lines but do not reach t.lines. The one tagged
      // "0001" gives the size; the others are dropped.
      if (is_parameter_line(line, j, tag)) {
        if (tag == "0001") t.height = box_size(line);
      } else {
        t.lines.push_back(common::utf8_of_latin1(line));
      }
      // The link read after line n is not tested, so whatever value ends a chain does no harm.
      L = get_i16(lb, static_cast<std::size_t>(trx::TXNXL.at(q)));
    }
    out.texts.push_back(std::move(t));
  }
  return kContentRead;
}

}  // namespace

int read_content(environment::Env& env, const std::string& base, SurveyContent& out,
                 std::string& why) {
  // Clears what an earlier call left. After a failure out may be partly filled, so it is to be
  // used only with kContentRead.
  out = SurveyContent{};
  out.name = last_part(base);
  const std::string srv = base + ".SRV", tri = base + ".TRI", trx_path = base + ".TRX";
  if (int r = read_master(env, srv, out, why); r != kContentRead) return r;
  out.sources.push_back(srv);

  const int t = examination::read_terrain(env, base, out.model, why);
  // Tested before the general t < 0, so that a survey without a terrain model is not an error. The
  // reason left in why is cleared because the export goes on.
  if (t == examination::kTerrainMissing) {
    why.clear();
  } else if (t < 0) {
    why = "the terrain model cannot be read: " + why;
    return kContentDamaged;
  } else {
    out.has_terrain = true;
    out.sources.push_back(tri);
    const std::string title = common::utf8_of_latin1(out.model.title);
    // The terrain model's title goes before the master file's, but an empty one does not wipe it.
    if (!title.empty()) out.title = title;
    // The break lines hold indices into model.points, so the points must keep their order from
    // here on.
    out.break_lines = chain_links(out.model.links, static_cast<int>(out.model.points.size()));
  }

  bool texts = false;
  if (int r = read_texts(env, trx_path, out, why, texts); r != kContentRead) return r;
  if (texts) out.sources.push_back(trx_path);
  // Must stay behind both title sources: the survey's name is the last resort.
  if (out.title.empty()) out.title = out.name;
  return kContentRead;
}

}  // namespace exporting
