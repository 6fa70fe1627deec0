// info: the headers of a survey's three files, and what an interrupted or running conversion
// left beside them. Only headers are read, so that info is quick on any survey.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/codec.h"
#include "common/fixed_text.h"
#include "common/paths.h"
#include "conversion/transaction.h"
#include "examination/examiner.h"
#include "examination/file_image.h"
#include "examination/master_header.h"
#include "examination/terrain.h"
#include "examination/triangle_file.h"
#include "surveydb/layouts.h"
#include "triangulation/layout.h"
#include "triangulation/old_layout.h"

namespace examination {

namespace trx = surveydb::layout::trx;

namespace {

std::string reason(int r) {
  return r == EISDIR ? "not a plain file" : std::strerror(r);
}

void add_error(std::string& error, const std::string& text) {
  error += (error.empty() ? "" : "; ") + text;
}

}  // namespace

int Examiner::info(const std::string& base, SurveyInfo& out) {
  out = SurveyInfo{};
  out.survey = base;
  info_master(base + ".SRV", out);
  if (!out.exists) return kNoSurvey;
  info_texts(base + ".TRX", out);
  info_triangles(base + ".TRI", out);
  look_at_lock(base, out);
  return out.error.empty() ? kExamined : kNotRead;
}

void Examiner::info_master(const std::string& path, SurveyInfo& out) {
  RecordReader in(env_);
  if (int r = in.open(path); r != 0) {
    if (r != ENOENT) {
      out.exists = true;
      add_error(out.error, fmt::format("{}: {}", path, reason(r)));
    }
    return;
  }
  out.exists = true;
  out.master_stamp = FileStamp{in.bytes(), in.modified()};
  std::uint8_t rec[surveydb::kBlockSize];
  if (int r = in.read(1, surveydb::kBlockSize, rec); r != 0) {
    add_error(out.error, fmt::format("{}: {}", path, reason(r)));
    return;
  }
  const std::size_t held =
      static_cast<std::size_t>(std::min<std::uint64_t>(in.bytes(), surveydb::kBlockSize));
  MasterHeader h;
  if (!read_master_header(rec, held, h) || !h.tagged()) {
    add_error(out.error, fmt::format("{}: not a master survey file", path));
    return;
  }
  out.version = h.VERSN;
  out.layout = std::string(layout_name(h.layout));
  if (h.layout == MasterLayout::kUnknown) return;  // no layout to read the counts in
  if (held < static_cast<std::size_t>(h.used)) {
    add_error(out.error,
              fmt::format("{}: header record 1 is cut short ({} of {} bytes)", path, held, h.used));
    return;
  }
  out.title = common::trim_right(h.h.HDRTXT);
  out.observations = h.h.NOBS;
  out.setups = h.h.NSUPS;
  for (int t = 1; t <= h.code_types; ++t) out.feature_codes[t - 1] = h.h.NCODES[t];
}

void Examiner::info_texts(const std::string& path, SurveyInfo& out) {
  RecordReader in(env_);
  if (int r = in.open(path); r != 0) {
    if (r != ENOENT) {
      out.text_file = true;
      add_error(out.error, fmt::format("{}: {}", path, reason(r)));
    }
    return;
  }
  out.text_file = true;
  out.text_stamp = FileStamp{in.bytes(), in.modified()};
  std::uint8_t rec[surveydb::kBlockSize];
  if (int r = in.read(1, surveydb::kBlockSize, rec); r != 0) {
    add_error(out.error, fmt::format("{}: {}", path, reason(r)));
    return;
  }
  if (in.bytes() < static_cast<std::uint64_t>(trx::TXHDI.start)) {
    add_error(out.error, fmt::format("{}: the header is cut short ({} bytes)", path, in.bytes()));
    return;
  }
  out.texts = common::get_i32(rec, trx::TXNREC);
  out.text_lines = common::get_i32(rec, trx::TXNLIN);
}

void Examiner::info_triangles(const std::string& path, SurveyInfo& out) {
  TriangleFile f;
  std::string why;
  const int r = load_triangle_file(env_, path, f, why, false);
  if (r == kTerrainMissing) return;
  out.triangle_file = true;
  if (r == 0 || f.bytes > 0) out.triangle_stamp = FileStamp{f.bytes, f.modified};
  if (r != 0) {
    add_error(out.error, why);
    return;
  }
  // A file cut short holds less than its header counts: what info tells of it may not be so.
  if (f.cut_short()) {
    add_error(out.error,
              fmt::format("{}: cut short ({} of the {} bytes its header counts)", path, f.bytes,
                          static_cast<std::uint64_t>(f.records_declared) *
                              static_cast<std::uint64_t>(f.record_length)));
  }
  out.triangle_layout = f.old_layout ? "old" : "current";
  out.triangle_version = f.version;
  // A file whose frames are not built yet holds no points.
  out.triangle_points = f.old_layout ? f.N2 : f.TFNPT == triangulation::kNone ? 0 : f.TFNPT;
  if (out.title.empty() && f.title != triangulation::kTitle)
    out.title = common::trim_right(f.title);
  if (!f.old_layout) {
    // The header keeps the extents of the real points up to date.
    if (f.TFNPT > 0) {
      const auto& e = f.TFEXT;
      out.extents = Extents{e[0], e[1], e[2], e[3], e[4], e[5]};
    }
    return;
  }
  // The old layout keeps none: they are those of its points, past its frame.
  if (f.N2 <= 0 || load_triangle_file(env_, path, f, why, true) != 0) return;
  for (const StoredPoint& p : f.points) {
    if (p.number <= triangulation::old::kFrame || p.number > f.N3) continue;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (!out.extents) {
      out.extents = Extents{p.x, p.y, p.z, p.x, p.y, p.z};
      continue;
    }
    Extents& e = *out.extents;
    e.x_min = std::min(e.x_min, p.x);
    e.y_min = std::min(e.y_min, p.y);
    e.z_min = std::min(e.z_min, p.z);
    e.x_max = std::max(e.x_max, p.x);
    e.y_max = std::max(e.y_max, p.y);
    e.z_max = std::max(e.z_max, p.z);
  }
}

// The lock is asked about on a descriptor of its own, opened for reading: taking it, even for a
// moment, could make a conversion starting then refuse the survey as busy.
void Examiner::look_at_lock(const std::string& base, SurveyInfo& out) {
  std::string folder, name;
  common::split_path(base, folder, name);
  int dfd = -1;
  if (env_.open_dir(folder, dfd) != 0) return;  // both stay unknown
  int fd = -1;
  const int r = env_.open_at(dfd, conversion::SurveyTransaction::lock_name_of(name),
                             environment::OpenMode::kRead, 0, fd);
  if (r == ENOENT) {
    out.locked = false;  // no run has locked it since the lock file went
  } else if (r == 0) {
    bool held = false;
    if (env_.lock_held(fd, held) == 0) {
      out.locked = held;
      // A lock file is removed by the run that held it: one that no run holds was left by a
      // run that ended, and keeps out every user who cannot open it.
      if (!held) out.lock_left = conversion::SurveyTransaction::lock_name_of(name);
    }
    (void)env_.close(fd);  // only read
  }
  environment::FileInfo info;
  const int s = env_.stat_at(dfd, conversion::SurveyTransaction::stage_name_of(name), info);
  if (s == 0) {
    out.staging_folder = true;
  } else if (s == ENOENT) {
    out.staging_folder = false;
  }
  (void)env_.close(dfd);  // only read
}

}  // namespace examination
