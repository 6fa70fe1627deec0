// The whole conversion of one survey: the input holds its master, triangle and text files (see
// fuzz_support.h for the packing; a file left out is missing). They are written into a fresh
// survey folder on disk (a memory file system when there is one) and converted by BATO33 with
// its transaction, as a run of the program converts them. Whatever the files hold:
//  - no staging folder, and no work file in the current folder, is left behind;
//  - a survey that failed (a negative result) is byte for byte as it was, and one that was not
//    converted (1 to 3) too, but for a text file made where there was none;
//  - a converted survey reads back: its header cleanly, its text-file header with sane
//    counters, its triangle file through the store; and converting it again finds it at 3.20.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "conversion/converter.h"
#include "conversion/transaction.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "fuzz/fuzz_support.h"
#include "support/conversion_program.h"
#include "support/forwarding_env.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace {

namespace fs = std::filesystem;
using surveydb::SurveyDb;
using surveydb::SurveyFile;

constexpr std::array<const char*, 3> kExtensions = {".SRV", ".TRI", ".TRX"};

// The process's current folder, as the program sees it, is the run's own.
class CwdEnv final : public support::ForwardingEnv {
 public:
  CwdEnv(environment::Env& base, std::string cwd) : ForwardingEnv(base), cwd_(std::move(cwd)) {}
  int current_dir(std::string& p) override {
    p = cwd_;
    return 0;
  }

 private:
  std::string cwd_;
};

using Program = support::ConversionProgram;

// A folder of this process's own for the surveys and the current folder, removed at exit.
struct Root {
  Root() {
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = fs::is_directory("/dev/shm")       ? "/dev/shm"
                         : (tmp != nullptr && *tmp != '\0') ? tmp
                                                            : "/tmp";
    std::string tmpl = parent + "/zetfuzz.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("zetfuzz: mkdtemp");
      std::abort();
    }
    path = tmpl;
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::optional<std::string> read_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fuzz::require(out.good(), "writing an input file");
}

void fresh_dir(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  fuzz::require(!ec, "making a fresh folder");
}

// A converted survey read back by a new run.
void check_converted(environment::Env& env, const std::string& base) {
  Program p(env);
  SurveyDb& db = p.db;
  fuzz::require(db.open_file(1, base, SurveyFile::kMaster, environment::OpenStatus::kOld) == 0,
                "the converted master file opens");
  db.NAOPEN(1) = 1;
  fuzz::require(db.BAHDIO(1, 1) == 0, "the converted header reads cleanly");
  fuzz::require(db.open_file(1, base, SurveyFile::kText, environment::OpenStatus::kOld) == 0,
                "the converted text file opens");
  fuzz::require(db.read_text_header(1, true) == 0, "the converted text header is sane");
  fuzz::require(db.open_file(1, base, SurveyFile::kTriangle, environment::OpenStatus::kOld) == 0,
                "the converted triangle file opens");
  p.tri.TMINIT(SurveyDb::TRICH(1));
  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  fuzz::require(p.tri.TMSTAT(1, npt, mxpt, xr, yr, zr) == 0,
                "the converted triangle file reads through the store");
  fuzz::require(p.tri.TMCLOS(1, 0) == 0, "the converted triangle file closes");
  fuzz::require(db.close_slot(1) == 0, "the converted survey closes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Root root;
  const std::string dir = root.path + "/survey";
  const std::string cwd = root.path + "/cwd";
  const std::string base = dir + "/S";
  fresh_dir(dir);
  fresh_dir(cwd);

  const auto parts = fuzz::unpack_files(data, size, 3);
  std::array<std::optional<std::string>, 3> before;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    before[i] = std::string(*parts[i]);
    write_file(base + kExtensions[i], *parts[i]);
  }

  CwdEnv env(environment::default_env(), cwd);
  int r = 0;
  {
    Program p(env);
    r = p.cnv.BATO33(base, static_cast<int>(base.size()));
  }

  std::error_code ec;
  fuzz::require(!fs::exists(fs::symlink_status(conversion::SurveyTransaction::stage_dir_of(base))),
                "no staging folder is left behind");
  fuzz::require(fs::is_empty(cwd, ec), "no work file is left in the current folder");
  std::array<std::optional<std::string>, 3> after;
  for (std::size_t i = 0; i < 3; ++i) after[i] = read_file(base + kExtensions[i]);

  if (r < 0) {
    fuzz::require(after == before, "a survey that failed is as it was");
  } else if (r >= 1 && r <= 3) {
    fuzz::require(after[0] == before[0] && after[1] == before[1],
                  "a survey that was not converted keeps its master and triangle files");
    fuzz::require(!before[2] || after[2] == before[2],
                  "a survey that was not converted keeps its text file");
  } else {
    fuzz::require(r == 0, "BATO33: a documented result");
    check_converted(env, base);
    Program p(env);
    fuzz::require(p.cnv.BATO33(base, static_cast<int>(base.size())) == 3,
                  "a converted survey is at 3.20");
  }
  return 0;
}
