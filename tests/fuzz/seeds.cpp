// Writes the seed corpora of the fuzz targets, one folder per target, from the sample surveys
// of the sample maker (tools/make_samples writes them into SAMPLES) and from the file builders
// of tests/support:
//
//   fuzz_seeds SAMPLES OUT     (OUT/<target>/<seed> is written; OUT must not hold other files)

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "conversion/transaction.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "fuzz/fuzz_support.h"
#include "support/conversion_program.h"
#include "support/forwarding_env.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"
#include "support/triangle_builder.h"
#include "triangulation/store.h"

namespace {

namespace fs = std::filesystem;
using support::Leader;

// Cleared by whichever step fails. The run still goes on to the remaining seeds, so one run
// reports every failure it meets, and main() turns the flag into the exit code.
bool ok = true;
// The OUT argument. main() sets it before the first seed is made, because seed() builds its paths
// from it.
std::string out_dir;

// Writes one corpus entry as OUT/target/name, replacing a file of that name. The same name may be
// used for several targets, since each has its own folder.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = out_dir + "/" + target;
  std::error_code ec;
  // The error code is not looked at here: without the folder the stream below fails to open, and
  // the check after the write reports that.
  fs::create_directories(dir, ec);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
    ok = false;
  }
}

// A missing file gives nullopt and not an empty string, so that pack_files() can mark it absent in
// the presence mask; an empty file counts as present.
std::optional<std::string> read_optional(const std::string& path) {
  if (!support::file_exists(path)) return std::nullopt;
  return support::read_all(path);
}

// Bytes of a file the builders write.
template <typename Write>
std::string built(Write&& write) {
  // The builders write to a path, not to memory, hence a temporary folder. It has to live until
  // read_all() has returned the bytes, which it does: locals are destroyed after the return value
  // is made.
  support::TempDir tmp;
  const std::string path = tmp.file("f");
  write(path);
  return support::read_all(path);
}

std::string master_bytes(const support::MasterFile& f) {
  return built([&](const std::string& p) { support::write_master(p, f); });
}
std::string text_bytes(const support::TextFile& f) {
  return built([&](const std::string& p) { support::write_text_file(p, f); });
}
std::string old_tri_bytes(const support::OldTriFile& f) {
  return built([&](const std::string& p) { support::write_old_tri_file(p, f); });
}

// ---- Master files -----------------------------------------------------------------------------

support::MasterFile styled_master(double version) {
  // A master with nothing but three codes of type 4, the text styles. The four counts in NCODES
  // are for types 1 to 4 in that order, so the last one must match the code() calls of type 4
  // here.
  support::MasterFile f;
  f.header.VERSN = version;
  f.header.NCODES = {0, 0, 0, 3};
  f.code(4, 1, "DFLT", "DEFAULT STYLE", {100, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
  f.code(4, 2, "BIG ", "TALL", {255});
  f.code(4, 3, "FLAT", "NO HEIGHT", {0});
  return f;
}

// A survey with set-ups, chained observations of both kinds and codes of every type.
support::MasterFile survey_master(double version, int iobmod, bool linked) {
  support::MasterFile f = styled_master(version);
  f.header.IOBMOD = iobmod;
  // Replaces all four counts, so the last one repeats the 3 for the type 4 codes that
  // styled_master() has already put in.
  f.header.NCODES = {3, 2, 2, 3};
  f.code(1, 1, "TREE", "TREE", std::vector<std::uint8_t>(26, 2));
  f.code(1, 2, "WALL", "WALL");
  f.code(1, 3, "    ");
  f.code(2, 1, "KERB", "KERB", {1, 2, 3, 4, 5, 6, 7, 8, 2});
  f.code(2, 2, "FENC", "FENCE");
  f.code(3, 1, "SPOT", "SPOT HEIGHT", {192});
  f.code(3, 2, "MH  ", "MANHOLE");
  const int setups = 3, per = 8;
  // Three set-ups of eight observations make NOBS 24. Both header counts come from these two
  // numbers, so they stay in step with the records written by the loops.
  f.header.NSUPS = setups;
  f.header.NOBS = setups * per;
  for (int s = 1; s <= setups; ++s) {
    support::SupRaw sr;
    sr.SUPTYP = s == 3 ? 'D' : 'S';
    sr.value1 = 157079633;
    sr.value3 = 1500;
    sr.NSOBS = per;
    // Observations are numbered from 1 through the whole file: the chains of set-ups 1, 2 and 3
    // start at 1, 9 and 17.
    sr.IFSTOB = (s - 1) * per + 1;
    sr.bound1 = 1000.0f;
    sr.bound3 = 2000.0f;
    f.supplementary(s, sr);
    for (int k = 0; k < per; ++k) {
      const int mo = (s - 1) * per + k + 1;
      support::ObsRaw o;
      // In each set-up k = 0, 3 and 6 get kind 32 and the other five kind 64. With IOBMOD 3 the
      // master_records target rescales the second value of those with bit 64 only, so both
      // branches are reached.
      o.INDSOB = k % 3 == 0 ? 32 : 64;
      o.NSUP = s;
      o.value1 = k % 3 == 0 ? 512345678 : 100000000 + k;
      o.value2 = k % 3 == 0 ? 654321001 : 200000000 - k;
      o.value3 = 150000 + k;
      o.value4 = k % 3 == 0 ? 37 : 1500;
      // A linked chain runs 1, 2, ... 8 and ends with 0. Unlinked, every NEXTOB is 0, although
      // NSOBS says eight follow: that is the state in which the chain walk of the master_records
      // target writes the missing links.
      o.NEXTOB = linked && k + 1 < per ? mo + 1 : 0;
      f.observation(mo, o);
    }
  }
  return f;
}

void master_seeds() {
  for (double v : {3.2, 3.19, 3.16, 3.13, 2.05, 1.6}) {
    support::HeaderFields h;
    h.VERSN = v;
    // The counts speak of set-ups and observations that are not in the file. That is enough here,
    // since the master_header target reads and writes only the header records.
    h.NSUPS = 2;
    h.NOBS = 40;
    h.NCODES = {3, 2, 1, 2};
    h.P = {1, 1, 49, 18, 16, 0, -17, 0, 3, 0};
    std::string bytes;
    for (const auto& rec :
         {support::header_record1(h), support::header_record2(h), support::header_record3(h)})
      bytes.append(rec.begin(), rec.end());
    char name[32];
    std::snprintf(name, sizeof name, "header-%.2f", v);
    seed("master_header", name, bytes);
    // The comparison is exact because v is a copy of the same literal. The two damaged variants
    // are made from this version alone.
    if (v == 3.2) {
      // Two whole records of 512 bytes without the third: the target expects BAHDIO to answer -6
      // for it.
      seed("master_header", "two-records", bytes.substr(0, 1024));
      std::string tag = bytes;
      tag[6] = '_';
      seed("master_header", "wrong-tag", tag);
    }
  }
  // These bytes carry version 3.16, and the cut seeds below are taken from them as well.
  const std::string m319 = master_bytes(survey_master(3.16, 0, false));
  seed("master_records", "unlinked-3.16", m319);
  seed("master_records", "linked-3.19", master_bytes(survey_master(3.19, 0, true)));
  // Version 1.6 with IOBMOD 3 is what leads the target into rescaling the second values.
  seed("master_records", "mode3-1.60", master_bytes(survey_master(1.6, 3, false)));
  // Cut in the observation blocks and in the fixed part.
  seed("master_records", "cut-observations", m319.substr(0, 112 * 512));
  seed("master_records", "cut-fixed-part", m319.substr(0, 60 * 512));
  // The first three records of a full survey are a header seed too, with counts that differ from
  // those of the seeds above.
  seed("master_header", "survey-3.16", m319.substr(0, 3 * 512));
}

// ---- Text files -------------------------------------------------------------------------------

support::TextRecord text(std::vector<std::string> lines, double x, double y, int style = 1) {
  // One text record with its lines. The style is a code number of type 4 in the master the text is
  // packed with; the default of 1 exists in every master built here.
  support::TextRecord t;
  t.TXX = x;
  t.TXY = y;
  t.TXATT1 = style;
  t.lines = std::move(lines);
  return t;
}

// The default style block with some bytes replaced. Byte numbers count from 1, so {9, 2} sets s[8]
// to 2; they must lie in 1 to 32, as nothing checks them. Characters such as 'x' pass through int
// to their byte value.
std::array<std::uint8_t, 32> style_with(std::initializer_list<std::pair<int, int>> bytes) {
  auto s = support::default_box_style();
  for (auto [n, v] : bytes) s[static_cast<std::size_t>(n - 1)] = static_cast<std::uint8_t>(v);
  return s;
}

void text_seeds() {
  // The master the texts are attached to needs only its header and the style block.
  const std::string master = master_bytes(styled_master(3.19)).substr(0, 4 * 512);
  // Goes with the text file without extents below, so that master and texts are of the same age.
  const std::string master205 = master_bytes(styled_master(2.05)).substr(0, 4 * 512);
  // Packs the master first and the text file second. The order is part of the format: a file is
  // known only by its place in the mask.
  auto both = [&](const std::string& name, const support::TextFile& f, const std::string& m) {
    seed("texts", name, fuzz::pack_files({m, text_bytes(f)}));
  };

  support::TextFile plain;
  plain.texts.push_back(text({"SITE OFFICE"}, 1020, 1040));
  plain.texts.push_back(text({"AB", "ABCD", "LONGER LINE OF TEXT"}, -50, 70, 2));
  plain.texts.back().TXANG = 20000;  // no angle of its own
  both("plain", plain, master);

  support::TextFile boxes;
  boxes.texts.push_back(text({support::box_measures_line(12.5, 40, 500, 1),
                              support::box_style_line(style_with({{9, 2}, {10, 2}})), "AB", "ABCD"},
                             0, 0));
  boxes.texts.push_back(
      text({support::box_measures_line(-999, 100, 500, 0),
            support::box_style_line(style_with({{10, 6}, {13, 'x'}, {17, ' '}})), "AB", "ABCD"},
           1000, 2000, 3));
  // A style line without a measures line before it.
  boxes.texts.push_back(
      text({support::box_style_line(style_with({{1, 255}, {12, 1}})), "AB"}, 5, 5, 2));
  boxes.texts.push_back(text(
      {support::box_measures_line(20, -999, 800, 0),
       support::box_style_line(style_with({{9, 4}, {17, ' '}, {18, ' '}})), "ONE", "TWO", "THREE"},
      -10, 10));
  both("boxes", boxes, master);

  support::TextFile leaders;
  const std::string style = support::box_style_line(style_with({{14, 1}}));
  leaders.texts.push_back(
      text({support::box_measures_line(-999, -999, 500, 0), style,
            support::leader_line({Leader{10, 3, 50000, -30000}, Leader{5, 9, 2, 0},
                                  Leader{1, 2, 77, 0}, Leader{12, 4, 3, 0}}),
            "LEADERS"},
           100, 100));
  leaders.texts.push_back(text({"TARGET"}, 200, 150));
  // Here too the style line stands alone, this time with TXATT2 set.
  leaders.texts.push_back(text({style, "FLAGGED"}, 300, 150));
  leaders.texts.back().TXATT2 = 146;
  both("leaders", leaders, master);

  support::TextFile old = plain;
  old.header.extents = false;
  both("before-2.05", old, master205);

  support::TextFile spare = plain;
  spare.raw_lines[9] = {"SPARE", 0};  // a line record beyond the texts' own
  both("spare-line", spare, master);
  both("empty", support::TextFile{}, master);
}

// ---- Triangle files ---------------------------------------------------------------------------

support::OldTriFile old_points(int n, double spread) {
  // The half added to i keeps the first point off the centre: with spread 40 the radii are about
  // 28, 49 and 63. Heights cycle through 50 to 56 and codes through 0 to 4, so neighbouring points
  // differ in both.
  std::vector<support::OldPoint> pts;
  for (int i = 0; i < n; ++i) {
    const double a = i * 2.399963;  // a sunflower spiral: no three points in a line
    const double r = spread * std::sqrt(i + 0.5);
    pts.push_back({1000 + r * std::cos(a), 2000 + r * std::sin(a), 50.0 + i % 7, i % 5});
  }
  return support::make_old_tri(pts, {});
}

// Declared early because old_points_linked() tries its links with it. A null out asks for the
// result code alone.
int rebuild(const support::OldTriFile& old, std::string* out);

// The same with break lines: of the candidates, those that cross none kept before.
support::OldTriFile old_points_linked(int n, double spread) {
  std::vector<support::OldPoint> pts;
  for (int i = 0; i < n; ++i) {
    const double a = i * 2.399963;
    const double r = spread * std::sqrt(i + 0.5);
    pts.push_back({1000 + r * std::cos(a), 2000 + r * std::sin(a), 50.0 + i % 7, i % 5});
  }
  // Links name points from 1. For 24 points the candidates are 1-4, 5-8 and so on up to 21-24, six
  // in all, and no two share a point.
  std::vector<support::OldLink> links;
  for (int i = 1; i + 3 <= n; i += 4) {
    links.push_back({i, i + 3, 1 + i % 4});
    // Each candidate is tried by a full rebuild together with the links kept so far, and dropped
    // when that fails. Earlier links therefore win, and the set that remains is one the rebuild
    // has accepted, which rebuilt() relies on later.
    if (rebuild(support::make_old_tri(pts, links), nullptr) != 0) links.pop_back();
  }
  return support::make_old_tri(pts, links);
}

// The rebuild of an old file: its result, and the current-layout file with a triangulated
// model it makes.
int rebuild(const support::OldTriFile& old, std::string* out) {
  // Runs on files in memory, with the same base name and the same channels, 15 and 98, as the
  // old_triangles target.
  fuzz::MemEnv env;
  const std::string base = std::string(fuzz::kMemDir) + "/S";
  env.put(base + ".TRI", old_tri_bytes(old));
  environment::FileLayer files(env);
  environment::ErrorLog log(files);
  environment::System sys(env, files);
  triangulation::TriangleStore tri(files, log, sys);
  const int r = tri.TMVUPD(base, static_cast<int>(base.size()), 15, 98, fuzz::kMemDir);
  if (out != nullptr) *out = env.get(base + ".TRI").value_or("");
  return r;
}

// For seeds that must rebuild. A failure marks the run as failed but still returns whatever bytes
// the file then holds, so callers check the size before they patch fixed offsets.
std::string rebuilt(const support::OldTriFile& old) {
  std::string bytes;
  if (rebuild(old, &bytes) != 0) {
    std::fprintf(stderr, "fuzz_seeds: the rebuild of a seed failed\n");
    ok = false;
  }
  return bytes;
}

void triangle_seeds(const std::string& samples) {
  const auto small = old_points(3, 40);
  const auto medium = old_points_linked(24, 25);
  const auto large = old_points_linked(60, 10);
  seed("old_triangles", "three", old_tri_bytes(small));
  seed("old_triangles", "links", old_tri_bytes(medium));
  seed("old_triangles", "sixty", old_tri_bytes(large));
  // A sample that is not there is passed over in silence here; conversion_seeds() is where a
  // missing master counts as a failure.
  if (auto h = read_optional(samples + "/archive/HILLFARM.TRI"))
    seed("old_triangles", "sample", *h);

  seed("triangle_store", "rebuilt-links", rebuilt(medium));
  seed("triangle_store", "rebuilt-sixty", rebuilt(large));
  if (auto w = read_optional(samples + "/WESTLEA.TRI")) seed("triangle_store", "sample", *w);
  // Version 2.0, and a stale header whose extents are recomputed.
  std::string v20 = rebuilt(small);
  // Both changes below write at fixed offsets inside the first 1024-byte record, so a shorter file
  // is left out.
  if (v20.size() >= 1024) {
    // Copied before the version is changed, so that each seed differs from the rebuilt file in one
    // respect only.
    std::string stale = v20;
    stale[100] = 1;
    seed("triangle_store", "stale", stale);
    const double two = 2.0;
    // The version is a double right behind the 8-byte tag. The tag stays, so the file is still
    // taken as the current layout.
    std::memcpy(v20.data() + 8, &two, sizeof two);
    seed("triangle_store", "version-2.0", v20);
  }
}

// ---- Whole surveys ----------------------------------------------------------------------------

// A whole survey is a seed of the conversion and of the read-only look at it.
void survey_seed(const std::string& name, const std::string& bytes) {
  seed("conversion", name, bytes);
  seed("examination", name, bytes);
}

// The process's current folder, as the conversion sees it, is one of the seed maker's own.
class CwdEnv final : public support::ForwardingEnv {
 public:
  CwdEnv(environment::Env& base, std::string cwd) : ForwardingEnv(base), cwd_(std::move(cwd)) {}
  // The only call answered here; the others go on to the base environment, so the conversion works
  // on real files in the temporary folders.
  int current_dir(std::string& p) override {
    p = cwd_;
    return 0;
  }

 private:
  std::string cwd_;
};

// The samples the conversion updates, converted as a run converts them: surveys of the current
// layouts that a look finds clean, for the examination to start from.
void converted_seeds(const std::string& samples) {
  for (const char* name : {"A27NORTH", "A27SOUTH", "archive/HILLFARM", "archive/QUARRY",
                           "archive/LAKESIDE", "archive/RIVERWAY"}) {
    // New folders for each sample, so that nothing one conversion leaves behind is seen by the
    // next.
    support::TempDir survey, cwd;
    const std::string leaf = fs::path(name).filename().string();
    const std::string base = survey.file(leaf);
    // The conversion works on copies, because it rewrites the survey in place and the samples are
    // read again for other seeds.
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      if (auto bytes = read_optional(samples + "/" + name + ext))
        support::write_all(base + ext, *bytes);
    }
    CwdEnv env(environment::default_env(), cwd.path());
    support::ConversionProgram p(env);
    // A sample that does not convert gives no seed and fails the run, but the remaining samples
    // are still tried.
    if (p.cnv.BATO33(base, static_cast<int>(base.size())) != 0) {
      std::fprintf(stderr, "fuzz_seeds: the conversion of sample %s failed\n", name);
      ok = false;
      continue;
    }
    std::vector<std::optional<std::string>> files;
    // Read back after the conversion, and all three anew: a survey that came without a text file
    // may have one by now.
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) files.push_back(read_optional(base + ext));
    // The prefix keeps this seed apart from the unconverted one that conversion_seeds() writes to
    // the same folder under the plain name.
    seed("examination", "converted-" + leaf, fuzz::pack_files(files));
  }
}

void conversion_seeds(const std::string& samples) {
  for (const char* name :
       {"WESTLEA", "A27NORTH", "A27SOUTH", "MILLBANK", "archive/HILLFARM", "archive/QUARRY",
        "archive/LAKESIDE", "archive/RIVERWAY", "archive/BROKEN"}) {
    const std::string base = samples + "/" + name;
    std::vector<std::optional<std::string>> files;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) files.push_back(read_optional(base + ext));
    // Only the master is required. A sample without triangles or texts is still a seed, with those
    // files marked absent.
    if (!files[0]) {
      std::fprintf(stderr, "fuzz_seeds: no sample %s.SRV\n", base.c_str());
      ok = false;
      continue;
    }
    std::string seed_name = fs::path(name).filename().string();
    survey_seed(seed_name, fuzz::pack_files(files));
    if (seed_name == "WESTLEA") {
      // Beside it, a lock file another run holds and a staging folder (bits 3 to 5 of the
      // presence byte, which the examination target reads).
      std::string beside = fuzz::pack_files(files);
      // The first byte is the presence mask, and the survey's three files use bits 0 to 2. With
      // all three present 0x07 becomes 0x3F; no bytes are added for the new bits.
      beside[0] = static_cast<char>(beside[0] | 0x38);
      seed("examination", "WESTLEA-locked-staged", beside);
    }
    if (seed_name == "LAKESIDE") {
      // The full survey has been written above, so the list can be changed in place. Index 2 is
      // the .TRX file.
      files[2].reset();  // a survey without a text file gets one
      survey_seed("LAKESIDE-no-text", fuzz::pack_files(files));
    }
  }
  // A 3.16 survey whose chains the repair links, with texts that carry boxes and leaders.
  support::TextFile texts;
  texts.texts.push_back(
      text({support::box_measures_line(-999, 100, 500, 0),
            support::box_style_line(style_with({{14, 1}, {17, ' '}, {18, ' '}})),
            support::leader_line({Leader{10, 3, 50000, -30000}, Leader{5, 9, 2, 0}, {}, {}}), "AB",
            "ABCD"},
           1000, 2000));
  texts.texts.push_back(text({"TARGET"}, 1100, 2050));
  support::MasterFile m = survey_master(3.16, 0, false);
  // Must equal the number of texts put into the text file above.
  m.header.NTEXT = 2;
  survey_seed("chains-3.16", fuzz::pack_files({master_bytes(m), rebuilt(old_points_linked(24, 25)),
                                               text_bytes(texts)}));
  // Observation mode 3 before 2.05: the second values are rescaled; a text whose style is not a
  // code of the survey falls back to style 1 (its use count raised).
  support::MasterFile m3 = survey_master(1.6, 3, true);
  support::TextFile styled;
  // The master has styles 1 to 3, so 9 matches none, while the next text uses style 2, which
  // exists.
  styled.texts.push_back(text({"NO SUCH STYLE"}, 1000, 2000, 9));
  styled.texts.push_back(text({"STYLE TWO", "SECOND LINE"}, 1010, 2010, 2));
  survey_seed("mode3-1.60", fuzz::pack_files({master_bytes(m3), rebuilt(old_points_linked(24, 25)),
                                              text_bytes(styled)}));
  // An early master beside a triangle file of the old layout and no text file, so that the rebuild
  // and the making of a text file meet in one conversion. A missing HILLFARM.SRV has already
  // failed the run in the loop above.
  survey_seed("early-1.07-rebuild",
              fuzz::pack_files({read_optional(samples + "/archive/HILLFARM.SRV"),
                                old_tri_bytes(old_points_linked(24, 25)), std::nullopt}));
}

// ---- Journals ---------------------------------------------------------------------------------

void journal_seeds() {
  // One name, all three, two out of their usual order, and a single file other than the master.
  const std::vector<std::vector<std::string>> lists = {
      {"S.SRV"}, {"S.SRV", "S.TRI", "S.TRX"}, {"S.TRX", "S.SRV"}, {"S.TRI"}};
  int n = 0;
  for (const auto& names : lists)
    seed("journal", "names-" + std::to_string(++n), conversion::format_journal(names));
  std::string cut = conversion::format_journal({"S.SRV", "S.TRI"});
  // Loses the newline and the end of the checksum, so it fails as it stands. The journal target
  // also seals its input afresh from the last "END ", and in that form the names are reached.
  seed("journal", "cut", cut.substr(0, cut.size() - 3));
  // Correctly sealed but for survey T: the refusal has to come from the name, not from the
  // checksum.
  seed("journal", "other-survey", conversion::format_journal({"T.SRV"}));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 is for wrong usage, with nothing written; 1 means that at least one seed failed.
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds SAMPLES OUT\n");
    return 2;
  }
  const std::string samples = argv[1];
  out_dir = argv[2];
  master_seeds();
  text_seeds();
  triangle_seeds(samples);
  conversion_seeds(samples);
  converted_seeds(samples);
  journal_seeds();
  return ok ? 0 : 1;
}
