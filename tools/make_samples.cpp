// Writes a folder of sample surveys of the database versions the conversion meets, for the demo:
//
//   DIR/WESTLEA    3.20 (already the latest version)
//   DIR/A27NORTH   3.19
//   DIR/A27SOUTH   3.16
//   DIR/MILLBANK   1.06 (too old to convert)
//   DIR/archive/HILLFARM   1.07, with a triangle file in the old 512-byte layout
//   DIR/archive/QUARRY     1.44
//   DIR/archive/LAKESIDE   1.60
//   DIR/archive/RIVERWAY   2.05
//   DIR/archive/BROKEN     a master file cut short in its header (damaged)
//
// Usage: make_samples DIR   (DIR and DIR/archive are created; existing samples are replaced)
//        make_samples --help

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"

namespace {

// A master file of a version from 1.60 on with the two standard type-4 codes every survey
// carries from 1.60 on, and a few observations.
support::MasterFile master(double version) {
  support::MasterFile f;
  f.header.VERSN = version;
  f.header.NCODES = {0, 0, 0, 2};
  f.code(4, 1, "DFLT", "DEFAULT STYLE", {20, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
  f.code(4, 2, "STNS", "STATIONS", {20, 15, ' ', ' ', 1, 4, 0, 3, ' ', ' ', 0, 2});
  return f;
}

// A current-layout triangle file holding a few points (no triangles yet).
support::TriFile current_tri() {
  struct P {
    double x, y, z;
  };
  const std::vector<P> pts = {{1000, 1000, 50}, {1100, 1000, 52}, {1050, 1080, 55}};
  support::TriFile f;
  f.header.npt = static_cast<int>(pts.size());
  f.header.mxpt = f.header.npt;
  f.header.ext = {1000, 1000, 50, 1100, 1080, 55};
  support::TriBlock& b = f.blocks[8];
  for (std::size_t i = 0; i < pts.size(); ++i) {
    b.x[i] = pts[i].x;
    b.y[i] = pts[i].y;
    b.z[i] = pts[i].z;
    b.attr[i] = 64;
    b.free_points &= ~(1u << i);
  }
  for (int r = 4; r <= 8; ++r) f.blocks.try_emplace(r);
  return f;
}

support::TextFile texts(bool extents) {
  support::TextFile t;
  t.header.extents = extents;
  support::TextRecord r;
  r.TXX = 1020;
  r.TXY = 1040;
  r.lines = {"SITE OFFICE"};
  t.texts.push_back(r);
  return t;
}

bool ok = true;

void check(bool written, const std::string& what) {
  if (!written) {
    std::fprintf(stderr, "make_samples: cannot write %s\n", what.c_str());
    ok = false;
  }
}

void survey(const std::string& base, double version) {
  support::write_master(base + ".SRV", master(version));
  check(support::write_tri_file(base + ".TRI", current_tri()), base + ".TRI");
  support::write_text_file(base + ".TRX", texts(version >= 2.05));
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "make_samples: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    ok = false;
  }
}

}  // namespace

constexpr char kUsage[] =
    "Usage: make_samples DIR\n"
    "Writes sample surveys of the database versions the conversion meets into DIR and\n"
    "DIR/archive (both created; samples there are replaced): WESTLEA 3.20, A27NORTH 3.19,\n"
    "A27SOUTH 3.16, MILLBANK 1.06, and in archive HILLFARM 1.07 (an old-layout triangle file),\n"
    "QUARRY 1.44, LAKESIDE 1.60, RIVERWAY 2.05 and BROKEN (a master file cut short).\n"
    "A folder whose name starts with - is given with its path: ./-samples\n";

int main(int argc, char** argv) {
  const std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option it does not know is not taken for a folder to write into.
  if (argc != 2 || arg.empty() || arg[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string dir = arg;
  const std::string archive = dir + "/archive";
  make_dir(dir);
  make_dir(archive);
  if (!ok) return 1;

  survey(dir + "/WESTLEA", 3.2);
  survey(dir + "/A27NORTH", 3.19);
  survey(dir + "/A27SOUTH", 3.16);
  survey(dir + "/MILLBANK", 1.06);

  {  // 1.07: layout 1.07 master and an old-layout triangle file with one break line
    support::Header107 h;
    h.VERSN = 1.07;
    support::OldMasterFile f;
    f.header = support::header_record_107(h);
    f.first_observation_block = support::kFirstObservationBlock107;
    support::write_old_master(archive + "/HILLFARM.SRV", f);
    check(support::write_old_tri_file(
              archive + "/HILLFARM.TRI",
              support::make_old_tri({{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}},
                                    {{1, 2, 5}})),
          "HILLFARM.TRI");
  }
  {  // 1.44: layout 1.20 master
    support::Header120 h;
    h.VERSN = 1.44;
    support::OldMasterFile f;
    f.header = support::header_record_120(h);
    support::write_old_master(archive + "/QUARRY.SRV", f);
    check(support::write_tri_file(archive + "/QUARRY.TRI", current_tri()), "QUARRY.TRI");
  }
  survey(archive + "/LAKESIDE", 1.6);
  survey(archive + "/RIVERWAY", 2.05);

  {  // damaged: the master file ends inside its first header record
    support::MasterFile m = master(2.05);
    support::write_master(archive + "/BROKEN.SRV", m);
    std::string bytes = support::read_all(archive + "/BROKEN.SRV");
    support::write_all(archive + "/BROKEN.SRV", bytes.substr(0, 100));
    check(support::write_tri_file(archive + "/BROKEN.TRI", current_tri()), "BROKEN.TRI");
  }

  if (!ok) return 1;
  std::printf("sample surveys written to %s\n", dir.c_str());
  return 0;
}
