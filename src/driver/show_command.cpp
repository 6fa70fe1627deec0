// The command show (show_command.h). The survey is read through the examination's reader (the
// triangle file, and the master file's header for the title) and nothing of it is written; the
// picture is rendered in memory by the desktop module and written through the Env.

#include "driver/show_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "driver/commands.h"
#include "driver/desktop_loader.h"
#include "driver/examine_commands.h"
#include "driver/help_format.h"

namespace driver {
namespace {

// Turns a command line into a picture of a survey's terrain model, or into one error line and a
// status. The arguments are settled first, then the survey's master file and the destination are
// checked, and only then is the model read, copied into a scene and handed to the toolkit to draw
// and write. The scene keeps the model's point numbering, because the triangles and break lines
// refer to points by position. One string, why, carries the reason of whichever late step fails.
constexpr std::string_view kSrv = ".SRV";

// Shown at the foot of the help; the returns of show_main have to stay in step with it.
constexpr std::string_view kShowExitStatuses =
    "Exit status: 0 the picture was written; 1 the terrain model could not be read or the "
    "picture not written (the reason on standard error); 2 a command line it cannot use (a "
    "destination that is not a plain file among them); 3 no such survey.";

// Returns an owned string, so the result can outlive the path it was cut from and serve as the
// title.
std::string last_part(std::string_view path) {
  return std::string(common::last_part(path));
}

}  // namespace

// Builds the scene by appending in a fixed order, since triangles and links are copied with their
// point indices unchanged. With 100 model points, the first frame point lands at index 100, where
// an outer triangle looks for it. Sorting, skipping or merging points here would make the indices
// name other corners.
picture::Scene scene_of(const examination::TerrainModel& model, const std::string& title) {
  picture::Scene s;
  s.title = title;
  s.points.reserve(model.points.size());
  for (const examination::TerrainPoint& p : model.points) {
    s.points.push_back({p.x, p.y, p.code, p.z, false});
  }
  // An old layout's frame: only corners of its outer triangles (which index past the points).
  for (const examination::TerrainPoint& p : model.frame_points) {
    s.points.push_back({p.x, p.y, p.code, p.z, true});
  }
  s.triangles.reserve(model.triangles.size() + model.outer_triangles.size());
  for (const examination::TerrainTriangle& t : model.triangles) {
    s.triangles.push_back({t.v, t.exterior});
  }
  // Outer triangles carry no flag that is consulted here: each one counts as exterior, whereas the
  // model's own triangles keep theirs.
  for (const examination::TerrainTriangle& t : model.outer_triangles) {
    s.triangles.push_back({t.v, true});
  }
  s.break_lines.reserve(model.links.size());
  for (const examination::TerrainLink& l : model.links) s.break_lines.push_back({l.a, l.b, l.code});
  return s;
}

// The call that writes the picture comes last, so every refusal before it leaves an existing
// destination file as it was.
int show_main(int argc, char** argv) {
  CLI::App app{
      "Draws a survey's terrain model, from its triangle file in the current or the old "
      "layout, as an SVG or a PNG picture: the triangles filled by height (those outside the "
      "trimmed model shaded), the break lines in their code's colour, the points by code, a "
      "height legend, a frame with coordinate ticks, a north arrow, a scale bar and the "
      "survey's title. Nothing of the survey is written.",
      "zetvupdt show"};
  use_help_layout(app);
  std::string survey, svg, png;
  int width = picture::kDefaultWidth;
  app.add_option("SURVEY", survey, "The survey (folder and name; NAME.SRV is taken as NAME)")
      ->required();
  CLI::Option* svg_opt =
      app.add_option("--svg", svg,
                     "Writes the picture as SVG to FILE, a plain file (- standard output)")
          ->type_name("FILE|-");
  CLI::Option* png_opt =
      app.add_option("--png", png,
                     "Writes the picture as PNG to FILE, a plain file (- standard output)")
          ->type_name("FILE|-");
  // Giving both forms is a parse error; giving neither is legal to the parser and is caught after
  // parsing.
  svg_opt->excludes(png_opt);
  app.add_option("--width", width,
                 "The picture's width in pixels (default " +
                     std::to_string(picture::kDefaultWidth) +
                     "); the height follows the model's shape")
      ->type_name("PIXELS")
      ->check(CLI::Range(picture::kMinWidth, picture::kMaxWidth));
  double contours = 0;
  app.add_option("--contours", contours,
                 "Contour lines every M metres of height across the model (at most " +
                     std::to_string(picture::kMaxContourLevels) + " levels)")
      ->type_name("M")
      ->check(CLI::PositiveNumber);
  app.footer("A survey named like a command is given with its folder: ./show\n" +
             std::string(kShowExitStatuses) +
             "\nExample: zetvupdt show /surveys/A27NORTH --png a27north.png --width 1600");
  try {
    // Dropping the first argument puts the command word where the parser expects the program name.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    // A help request also arrives as a ParseError, but exit() prints it and returns 0, so it ends
    // as success; a real parse error becomes the usage status.
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }
  const bool as_svg = svg_opt->count() > 0;
  const std::string out = as_svg ? svg : png;
  if (svg_opt->count() == 0 && png_opt->count() == 0) {
    std::cerr << "zetvupdt: show needs --svg FILE or --png FILE\n";
    return kCommandUsage;
  }
  if (out.empty()) {
    std::cerr << "zetvupdt: the picture needs a file name\n";
    return kCommandUsage;
  }

  std::string base = common::trim_right(survey);
  // The match is exact in case: "A27.SRV" becomes "A27", while "A27.srv" is kept whole and looked
  // for as "A27.srv.SRV".
  if (base.ends_with(kSrv)) base.resize(base.size() - kSrv.size());
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  environment::FileInfo info;
  // An empty base or one ending in "/" names no survey even if a file called ".SRV" exists. Errors
  // other than ENOENT pass on, leaving it to the terrain reader to succeed or give its reason.
  if (const int s = env->stat(base + std::string(kSrv), info);
      base.empty() || last_part(base).empty() || s == ENOENT || (s == 0 && info.is_dir)) {
    std::cerr << "zetvupdt: " << survey << " Survey does not exist...\n";
    return kCommandNoSurvey;
  }

  // Where the picture goes is settled before anything is read: standard output, or a plain
  // file (new, or one to replace) in a folder that is there. A fifo or a device is never
  // replaced by a file, and nothing is written to it.
  if (out != "-") {
    environment::FileInfo at;
    // lstat describes the name itself, so a symbolic link is seen as a link and not as what it
    // leads to.
    const int s = env->lstat(out, at);
    std::string refused;
    if (s == 0 && at.is_dir) {
      refused = "is a folder";
    } else if (s == 0 && !at.is_regular && !at.is_link) {
      refused = "is not a plain file (a fifo, a device or a socket)";
    } else if (s != 0 && s != ENOENT) {
      refused = std::string("cannot be looked at: ") + std::strerror(s);
    } else if (s == ENOENT) {
      // ENOENT is the answer both for a new file and for a missing folder, so the folder is looked
      // up separately to tell them apart.
      const std::string folder = common::folder_of(out);
      environment::FileInfo dir;
      if (const int d = env->stat(folder, dir); d != 0 || !dir.is_dir) {
        refused = "is in no folder that exists (" + folder + ")";
      }
    }
    if (!refused.empty()) {
      std::cerr << "zetvupdt: " << terminal_text(out) << " " << refused
                << ": a picture is written to a plain file or to standard output (-)\n";
      return kCommandUsage;
    }
  }

  // The picture never takes the place of one of the survey's own files.
  environment::FileInfo target;
  // Files are compared by device and inode after following links, so another spelling of the path,
  // a symbolic link or a hard link to a survey file is recognised too. A destination that does not
  // exist yet skips the comparison.
  if (out != "-" && env->stat(out, target) == 0) {
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      environment::FileInfo own;
      if (env->stat(base + ext, own) == 0 && own.device == target.device &&
          own.inode == target.inode) {
        std::cerr << "zetvupdt: " << out << " is the survey's own file " << base << ext << "\n";
        return kCommandUsage;
      }
    }
  }

  examination::TerrainModel model;
  std::string why;
  if (examination::read_terrain(*env, base, model, why) < 0) {
    std::cerr << "zetvupdt: the terrain model of " << base << " cannot be read: " << why << "\n";
    return kCommandFailed;
  }
  std::string title = common::utf8_of_latin1(model.title);
  // A model without a title is labelled with the survey's name, without its folder.
  if (title.empty()) title = last_part(base);

  // The toolkit draws, without a display, in the desktop module.
  std::unique_ptr<desktop::Toolkit> toolkit = load_desktop_toolkit(*env, why);
  if (!toolkit) {
    std::cerr << "zetvupdt: the picture cannot be drawn: the desktop module: " << why << "\n";
    return kCommandFailed;
  }
  picture::Scene scene = scene_of(model, title);
  // Zero can only mean that the option was absent, as the parser accepts positive values alone;
  // the scene's interval is then left untouched.
  if (contours > 0) {
    // The range starts inverted, so the first finite height sets both ends: 12.5 makes low and
    // high 12.5. Frame points are not counted.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const examination::TerrainPoint& p : model.points) {
      // A single infinite height would stretch the range, and with it the level count, without
      // bound.
      if (!std::isfinite(p.z)) continue;
      low = std::min(low, p.z);
      high = std::max(high, p.z);
    }
    // The count stays a double until it is compared: 0.000001 over 5000 metres is about
    // 5,000,000,000 levels, more than a 32-bit int holds.
    if (const double levels = picture::contour_levels(contours, low, high);
        levels > picture::kMaxContourLevels) {
      std::cerr << "zetvupdt: --contours " << contours << " gives " << levels
                << " contour levels over the heights " << low << " to " << high << "; at most "
                << picture::kMaxContourLevels << "\n";
      return kCommandUsage;
    }
    scene.contour_interval = contours;
  }
  const int r = toolkit->save_picture(
      *env, scene, as_svg ? desktop::PictureForm::kSvg : desktop::PictureForm::kPng, out, width,
      why);
  if (r != picture::kPictureDone) {
    std::cerr << "zetvupdt: the picture was not written: " << why << "\n";
    return kCommandFailed;
  }
  return kCommandOk;
}

}  // namespace driver
