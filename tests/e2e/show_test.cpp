// The command show: the picture of a survey's terrain model from the real program, of an
// old-layout triangle file and of the same survey once converted, as SVG (well-formed, one path
// in the interior fill per interior triangle of the model) and as PNG; and its exit statuses.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QImage>
#include <filesystem>

#include "common/fixed_text.h"
#include "e2e.h"
#include "environment/env.h"
#include "examination/terrain.h"
#include "grid_survey.h"
#include "picture/picture.h"
#include "picture/svg_counts.h"

namespace e2e {
namespace {

using picture_test::count_svg;
using picture_test::SvgCounts;

const std::string kInterior = picture::to_hex(picture::kInteriorFill);
const std::string kExterior = picture::to_hex(picture::kExteriorFill);

class Show : public E2ETest {
 protected:
  // A version 1.07 survey whose old-layout triangle file holds a grid of 4 x 3 points, 12 m
  // apart, cut into triangles, with two break lines; its header's texts name it.
  static void write_grid_survey(const std::string& base) {
    e2e::write_grid_survey(base, {{0, 0, 0, 1, 7}, {1, 1, 2, 2, 9}});
  }

  static examination::TerrainModel model_of(const std::string& base) {
    examination::TerrainModel m;
    std::string why;
    EXPECT_GE(examination::read_terrain(environment::default_env(), base, m, why), 0) << why;
    return m;
  }
  static int interior(const examination::TerrainModel& m) {
    int n = 0;
    for (const auto& t : m.triangles) n += t.exterior ? 0 : 1;
    return n;
  }
  // The exterior triangles of real points, and an old layout's outer triangles (those that
  // reach its frame), each of which reaches into the model's area in these surveys.
  static int exterior_drawable(const examination::TerrainModel& m) {
    int n = static_cast<int>(m.outer_triangles.size());
    const int points = static_cast<int>(m.points.size());
    for (const auto& t : m.triangles) {
      bool ok = true;
      for (int v : t.v) ok = ok && v >= 0 && v < points;
      n += t.exterior && ok ? 1 : 0;
    }
    return n;
  }

  // Shows base as SVG and checks the picture against the model read from the files.
  SvgCounts show_svg(const std::string& base, const std::string& file) {
    const Result r = run({"show", base, "--svg", file});
    EXPECT_EQ(r.status, 0) << r.err;
    const SvgCounts c = count_svg(support::read_all(path(file)));
    EXPECT_TRUE(c.parsed) << c.error;
    std::string model_base = base;
    if (model_base.ends_with(".SRV")) model_base.resize(model_base.size() - 4);
    const examination::TerrainModel m = model_of(path(model_base));
    EXPECT_EQ(c.interior(), interior(m));
    EXPECT_EQ(c.paths(kExterior), exterior_drawable(m));
    EXPECT_EQ(c.circles, static_cast<int>(m.points.size()));
    EXPECT_EQ(c.polylines, static_cast<int>(m.links.size()));
    return c;
  }
};

TEST_F(Show, TheSampleSurveysOldLayoutAndConverted) {
  // As the demo's samples: HILLFARM (1.07, an old-layout triangle file with one break line)
  // and WESTLEA (3.20, a point and no triangles yet).
  folder("S");
  write_survey_107(path("S/HILLFARM"));
  write_survey(path("S/WESTLEA"), 3.2);

  const SvgCounts old = show_svg("S/HILLFARM", "hill-old.svg");
  EXPECT_EQ(old.title, "HILLFARM");  // the header holds no text
  EXPECT_EQ(old.polylines, 1);
  // Its two triangles, each from the break line to a corner of the old frame, drawn.
  EXPECT_EQ(old.paths(kExterior), 2);

  const SvgCounts west = show_svg("S/WESTLEA.SRV", "west.svg");
  EXPECT_EQ(west.circles, 1);

  ASSERT_EQ(run({"convert", "S/HILLFARM"}).status, 0);
  const SvgCounts now = show_svg("S/HILLFARM", "hill.svg");
  EXPECT_EQ(now.interior(), 1) << "the rebuild joins the three points";
  EXPECT_EQ(now.polylines, 1);
}

TEST_F(Show, AGridBeforeAndAfterItsConversionAsSvgAndPng) {
  folder("S");
  write_grid_survey(path("S/GRID"));
  const auto files_before = support::read_all(path("S/GRID.TRI"));

  const SvgCounts old = show_svg("S/GRID", "old.svg");
  EXPECT_EQ(old.title, "NORTH FIELD");  // text 3, the one the conversion keeps
  EXPECT_EQ(support::read_all(path("S/GRID.TRI")), files_before) << "show writes nothing";

  const Result conv = run({"convert", "S/GRID"});
  ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  const SvgCounts now = show_svg("S/GRID", "new.svg");
  // Twelve points in general position: the rebuilt model has triangles inside its hull.
  EXPECT_GE(now.interior(), 6);
  EXPECT_EQ(now.polylines, 2);
  EXPECT_FALSE(now.title.empty());

  const Result png = run({"show", "S/GRID", "--png", "grid.png", "--width", "640"});
  ASSERT_EQ(png.status, 0) << png.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(path("grid.png")), "PNG"));
  EXPECT_EQ(image.width(), 640);
  EXPECT_GT(image.height(), 640 / 3 - 1);
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) coloured += image.pixel(x, y) != qRgb(255, 255, 255);
  }
  EXPECT_GT(coloured, image.width() * image.height() / 4);
}

// The picture goes to a plain file or to standard output; a fifo, a device node or a folder
// at the destination is refused before anything is read, and left as it was. The SVG's size
// is the pixels of --width. No warning reaches standard error without XDG_RUNTIME_DIR.
TEST_F(Show, DestinationsAndStandardOutput) {
  folder("S");
  write_survey(path("S/GOOD"), 3.2);
  std::vector<std::string> specials;
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  specials.push_back("fifo");
  if (::geteuid() == 0 && ::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    specials.push_back("null");  // as /dev/null
  }
  folder("dir");
  specials.push_back("dir");
  for (const std::string& d : specials) {
    for (const char* form : {"--svg", "--png"}) {
      SCOPED_TRACE(d + " " + form);
      struct stat before {};
      ASSERT_EQ(::lstat(path(d).c_str(), &before), 0);
      const Result r = run({"show", "S/GOOD", form, d});
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("a picture is written to a plain file or to standard output (-)"),
                std::string::npos)
          << r.err;
      struct stat after {};
      ASSERT_EQ(::lstat(path(d).c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    }
  }
  EXPECT_EQ(std::filesystem::exists(path(".fifo.part")), false);

  const Result svg =
      run({"show", "S/GOOD", "--svg", "-", "--width", "777"}, {{"XDG_RUNTIME_DIR", ""}});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.err, "");
  const SvgCounts c = count_svg(svg.out);
  EXPECT_TRUE(c.parsed) << c.error;
  EXPECT_EQ(c.width, 777);
  const std::string root = svg.out.substr(svg.out.find("<svg"), 200);
  EXPECT_NE(root.find("width=\"777\""), std::string::npos) << root;
  EXPECT_EQ(std::filesystem::exists(path("-")), false);

  const Result png =
      run({"show", "S/GOOD", "--png", "-", "--width", "300"}, {{"XDG_RUNTIME_DIR", ""}});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.err, "");
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.out.data()),
                                 static_cast<int>(png.out.size()), "PNG"));
  EXPECT_EQ(image.width(), 300);
}

TEST_F(Show, ExitStatuses) {
  folder("S");
  write_survey(path("S/GOOD"), 3.2);
  write_survey(path("S/NOTRI"), 3.2);
  std::filesystem::remove(path("S/NOTRI.TRI"));
  write_survey(path("S/CUT"), 3.2);
  support::write_all(path("S/CUT.TRI"), support::read_all(path("S/CUT.TRI")).substr(0, 700));
  const std::string good_tri = support::read_all(path("S/GOOD.TRI"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {{"show", "S/GOOD", "--svg", "good.svg"}, 0, ""},
      {{"show", "S/GOOD", "--png", "good.png", "--width", "64"}, 0, ""},
      {{"show"}, 2, "SURVEY is required"},
      {{"show", "S/GOOD"}, 2, "--svg FILE or --png FILE"},
      {{"show", "S/GOOD", "--svg", "a.svg", "--png", "a.png"}, 2, "excludes"},
      {{"show", "S/GOOD", "--svg", ""}, 2, "needs a file name"},
      {{"show", "S/GOOD", "--svg", "a.svg", "--width", "10"}, 2, "--width"},
      {{"show", "S/GOOD", "--svg", "a.svg", "--contours", "0"}, 2, "--contours"},
      {{"show", "S/GOOD", "--svg", "contours.svg", "--contours", "0.5"}, 0, ""},
      {{"show", "S/GOOD", "--svg", "a.svg", "--bogus"}, 2, "--bogus"},
      {{"show", "S/MISSING", "--svg", "a.svg"}, 3, "S/MISSING Survey does not exist..."},
      {{"show", "S", "--svg", "a.svg"}, 3, "Survey does not exist"},
      {{"show", "S/NOTRI", "--svg", "a.svg"}, 1, "terrain model of S/NOTRI cannot be read"},
      {{"show", "S/CUT", "--svg", "a.svg"}, 1, "terrain model of S/CUT cannot be read"},
      {{"show", "S/GOOD", "--svg", "nowhere/a.svg"}, 2, "is in no folder that exists"},
      {{"show", "S/GOOD", "--svg", "S"}, 2, "is a folder"},
      {{"show", "S/GOOD", "--svg", "./S/GOOD.TRI"}, 2, "is the survey's own file S/GOOD.TRI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.args.back() : "show");
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path("a.svg"))) << "no picture where it failed";
  EXPECT_EQ(support::read_all(path("S/GOOD.TRI")), good_tri);
  EXPECT_TRUE(std::filesystem::exists(path("good.png")));

  const Result help = run({"show", "--help"});
  EXPECT_EQ(help.status, 0);
  const std::vector<std::string> lines = lines_of(help.out);
  ASSERT_GE(lines.size(), 2u);
  // It ends with the exit statuses (wrapped at 79 columns) and an example.
  EXPECT_NE(help.out.find("\nExit status: 0 the picture was written"), std::string::npos)
      << help.out;
  for (const std::string& l : lines) EXPECT_LE(l.size(), 79u) << l;
  EXPECT_EQ(lines.back().rfind("Example: zetvupdt show ", 0), 0u) << help.out;
  const Result top = run({"--help"});
  EXPECT_NE(top.out.find("show "), std::string::npos) << top.out;
}

}  // namespace
}  // namespace e2e
