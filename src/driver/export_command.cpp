// The command export (export_command.h). The search is convert's, through the driver; each
// survey found is handed to the export module at once and its line printed, so that what is
// held from one survey to the next is only the names written into the --to folder.

#include "driver/export_command.h"
#include "driver/desktop_loader.h"
#include "driver/help_format.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "driver/command_search.h"
#include "driver/commands.h"
#include "driver/json_lines.h"
#include "driver/messages.h"
#include "driver/program.h"
#include "driver/search.h"
#include "export_module.h"

namespace driver {
namespace {

using exporting::Format;

// The help text prints these after the options. The codes come from export_main, for the command
// line and start-up, and from ExportRun::execute, for the run, so a change in either must be made
// here too.
constexpr std::string_view kExportStatuses =
    "Exit status: 0 every survey was exported; 1 a survey could not be read or its export not "
    "written (the reason on standard error), a name names no survey, or the JSON output could "
    "not be written; 2 a command line it cannot use; 3 nothing matched.";

// The cast to unsigned char is needed because std::tolower is undefined for a negative value,
// which a plain char holds for bytes above 127 where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string last_part(std::string_view path) {
  return std::string(common::last_part(path));
}

// The word written as "format" in the JSON lines. These are the same words format_of_name reads,
// so what a run reports can be given back to --format.
std::string_view format_name(Format f) {
  switch (f) {
    case Format::kGeoPackage:
      return "gpkg";
    case Format::kGeoJson:
      return "geojson";
    case Format::kCsv:
      return "csv";
    case Format::kLandXml:
      return "landxml";
  }
  // Reached only by a value that is none of the enumerators. With no default label, a compiler
  // that checks switches can point out an enumerator left without a case.
  return "";
}

// The export module, found as the desktop module is: beside the program's real file, then
// where the installation puts it; never in the current folder, PATH or a folder an environment
// variable names.
std::unique_ptr<exporting::Exporter> load_exporter(environment::Env& env, std::string& why) {
  std::string path;
  void* entry = load_module_entry(
      env, {build::kExportModuleName, build::kExportModuleDir, exporting::kEntryName}, path, why);
  if (entry == nullptr) return nullptr;
  // The entry comes back as an untyped pointer, so nothing checks that the module's function
  // really has the type EntryFunction. The interface version handed over is the only test of
  // agreement: a null exporter is taken as a refusal of it.
  auto make = reinterpret_cast<exporting::EntryFunction>(entry);
  std::unique_ptr<exporting::Exporter> exporter(make(exporting::kInterfaceVersion));
  if (!exporter) why = path + " is of another version of the program";
  return exporter;
}

// The command line as typed: CLI11 writes into these members during the parse. ExportRun keeps a
// reference to the whole, while the format and the EPSG number reach it already decoded, as
// arguments.
struct Options {
  std::vector<std::string> targets;
  std::vector<std::string> folders;
  bool subfolders = false;
  std::string from_list;
  bool null_separated = false;
  std::string to;
  std::string format;
  std::string crs;
  bool overwrite = false;
  std::string json;
};

// One export run, used once: the counters and the clock start at construction and are never reset.
// The driver's search calls back into target, from_list and survey, which count and print as they
// go, and execute turns the counts into the exit status. The program, the environment, the options
// and the exporter are held by reference and must outlive it.
class ExportRun {
 public:
  ExportRun(Program& program, environment::Env& env, const Options& o,
            exporting::Exporter& exporter, Format format, int epsg, bool to_folder)
      : drv_(program.driver()),
        env_(env),
        o_(o),
        exporter_(exporter),
        format_(format),
        epsg_(epsg),
        to_folder_(to_folder),
        json_(env) {}

  int execute(const std::vector<std::string>& folders);

 private:
  int target(const std::string& item, const ConvertSurvey& convert);
  int from_list(const ConvertSurvey& convert);
  // Returns 0 for the search to go on and 1 to stop it. A survey that fails to export also gives
  // 0, so one bad survey does not hold back the rest.
  int survey(const std::string& base);
  void failure(const std::string& survey, const std::string& text, const std::string& target);
  void not_exported(const std::string& survey, const std::string& text, const std::string& target);
  void passed(std::string_view reason, const std::string& path);
  // A failed write is only remembered here; execute reports it once, at the end.
  void json_line(const Json& j) {
    if (json_.active() && json_.line(j) != 0) output_failed_ = true;
  }
  // With --json - the JSON objects take standard output, and text lines between them would break
  // it for a reader that parses line by line. Failures still go to standard error.
  bool text_out() const { return o_.json != "-"; }

  Driver& drv_;
  environment::Env& env_;
  const Options& o_;
  exporting::Exporter& exporter_;
  const Format format_;
  const int epsg_;
  const bool to_folder_;
  JsonLines json_;
  std::set<std::string> written_;  // the names written in the --to folder by this run
  // found_ counts the surveys handed to survey(), while failed_ also counts names without a survey
  // and a list that could not be read. So found_ need not be exported_ plus failed_: three surveys
  // exported and one name mistyped give found 3, exported 3, failed 1.
  int found_ = 0, exported_ = 0, failed_ = 0, passed_over_ = 0;
  bool output_failed_ = false;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

int ExportRun::execute(const std::vector<std::string>& folders) {
  // Opened before the driver starts and the search begins, so an output that cannot be opened ends
  // the run before any survey is exported.
  if (!o_.json.empty() && json_.open(o_.json) != 0) {
    std::cerr << "zetvupdt: cannot write the JSON output " << o_.json << "\n";
    return kCommandUsage;
  }
  if (drv_.start_without_windows() != kExitOk) {
    std::cerr << "zetvupdt: start-up failed (see the error log)\n";
    return kCommandFailed;
  }
  // An export only reads the survey, as info and check do: a read-only survey (an archive on
  // a read-only share) is taken, and its path is not held to a name field's length.
  drv_.set_search_options(Driver::SearchOptions{
      .unbounded = true,
      .report_lines = false,
      .passed_over = [this](std::string_view reason,
                            const std::string& path) { passed(reason, path); },
      .looking = true});
  // Turns survey()'s 0 or 1 into the answer the search expects. The same function serves masks,
  // folders, single names and the list, so every survey found takes one path.
  const ConvertSurvey each = [this](const std::string& B) {
    return survey(B) == 0 ? kConvertNext : kConvertStop;
  };
  (void)search_command_line(drv_, {.targets = o_.targets,
                                   .folders = folders,
                                   .subfolders = o_.subfolders,
                                   .target = [&](const std::string& t) { return target(t, each); },
                                   .each = each,
                                   .list = o_.from_list.empty() ? std::function<int()>()
                                                                : [&] { return from_list(each); }});

  if (json_.active()) {
    json_line(
        Json{{"schema", kJsonSchema},
             {"summary", true},
             {"command", "export"},
             {"format", format_name(format_)},
             {"found", found_},
             {"exported", exported_},
             {"failed", failed_},
             {"passed_over", passed_over_},
             {"seconds",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count()}});
    // Closing can bring out a write error that the single lines did not show, so its result is
    // taken in before output_failed_ is tested.
    if (json_.close() != 0) output_failed_ = true;
  }
  if (output_failed_) {
    std::cerr << "zetvupdt: the JSON output could not be written\n";
    return kCommandFailed;
  }
  // The order matters: a single name that does not exist leaves found_ at 0 and failed_ at 1 and
  // ends as failed, while a mask that matches nothing leaves both at 0 and ends as no survey.
  // Files passed over do not change the status.
  return failed_ > 0 ? kCommandFailed : found_ == 0 ? kCommandNoSurvey : kCommandOk;
}

// Handles one name or mask, from the command line or from the list. request_name sorts it and puts
// the name to use in N; a mask goes to the search as it is, and any other name must first prove to
// have an .SRV file.
int ExportRun::target(const std::string& item, const ConvertSurvey& convert) {
  std::string N;
  switch (request_name(item, N)) {
    case NameKind::kMask:
      return drv_.search_mask(N, convert);
    case NameKind::kConverted:
    case NameKind::kSurvey:
      break;
  }
  environment::FileInfo info;
  // A base with an empty last part would make the test ask for a file called just .SRV. info is
  // read only once stat has succeeded, and a folder that happens to be called NAME.SRV is not
  // taken for a survey.
  if (!N.empty() && !last_part(N).empty() && env_.stat(N + ".SRV", info) == 0 && !info.is_dir) {
    return drv_.search_single(N, convert);
  }
  // N can be empty here, and then the text as it was given is shown, so that the message still
  // names something.
  failure(N.empty() ? item : N, "Survey does not exist...", "");
  return kSearchDone;
}

// Names and masks one a line, read as they come.
int ExportRun::from_list(const ConvertSurvey& convert) {
  int error = 0;
  const int r = read_search_list(
      env_, o_.from_list, o_.null_separated,
      [&](std::string line) { return target(line, convert); }, error);
  // The read error comes back apart from the search result r. It counts as a failure, so the exit
  // status shows that the list was not read through, and surveys exported before the error stay
  // exported.
  if (error != 0) {
    std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(error)
              << "\n";
    ++failed_;
  }
  return r;
}

void ExportRun::failure(const std::string& survey, const std::string& text,
                        const std::string& target) {
  // The one place where a survey or name is counted as failed. The line goes to standard output in
  // sequence with the exported ones, and to standard error as well, where it is seen when standard
  // output is redirected. An empty target becomes null in the JSON object.
  ++failed_;
  const std::string line = survey + " ... not exported: " + text;
  if (text_out()) std::cout << line << "\n";
  std::cerr << "zetvupdt: " << line << "\n";
  not_exported(survey, text, target);
}

// The object of a survey not exported, or of a name or file passed over (as convert writes
// them: not ok, the reason as the error), with the keys of an exported one.
void ExportRun::not_exported(const std::string& survey, const std::string& text,
                             const std::string& target) {
  // The counts are null and not 0, so a reader can tell a survey that was not exported from one
  // that holds nothing. The keys must stay the same as those survey() writes.
  json_line(Json{{"schema", kJsonSchema},
                 {"survey", survey},
                 {"target", target.empty() ? Json(nullptr) : Json(target)},
                 {"format", format_name(format_)},
                 {"ok", false},
                 {"error", text},
                 {"triangle_file", nullptr},
                 {"points", nullptr},
                 {"triangles", nullptr},
                 {"exterior_triangles", nullptr},
                 {"link_edges", nullptr},
                 {"break_lines", nullptr},
                 {"texts", nullptr},
                 {"coordinated_points", nullptr},
                 {"seconds", 0.0}});
}

void ExportRun::passed(std::string_view reason, const std::string& path) {
  ++passed_over_;
  if (text_out()) std::cout << reason << " " << path << "\n";
  not_exported(path, std::string(reason), "");
}

int ExportRun::survey(const std::string& base) {
  const auto t0 = std::chrono::steady_clock::now();
  ++found_;
  // With --to out and the CSV format, /surveys/A27NORTH goes to out/A27NORTH.csv; out/ gives the
  // same, as a slash is added only where none ends the name. Without a folder the target is --to
  // itself, which is why export_main lets only a single survey through in that case.
  const std::string target = to_folder_ ? o_.to + (o_.to.ends_with('/') ? "" : "/") +
                                              last_part(base) + std::string(extension_of(format_))
                                        : o_.to;
  // Two surveys of one name (from two folders) meet at one name in the --to folder: the second
  // would replace (with --overwrite) the first one's export of this very run.
  if (to_folder_ && !written_.insert(last_part(target)).second) {
    failure(base, target + " is written by this run for another survey already", target);
    return 0;
  }
  exporting::Request request{base, target, format_, epsg_, o_.overwrite};
  exporting::Counts n;
  std::string why;
  // n is read only after kExported; on any other result only why is used, as the reason shown.
  if (exporter_.export_survey(env_, request, n, why) != exporting::kExported) {
    failure(base, why, target);
    return 0;
  }
  ++exported_;
  if (text_out()) {
    std::cout << fmt::format(
        "{} ... exported to {}: {} points, {} triangles ({} outside the model), {} break lines "
        "({} link edges), {} texts, {} coordinated points{}\n",
        base, target, n.points, n.triangles, n.exterior_triangles, n.break_lines, n.link_edges,
        n.texts, n.coordinated_points, n.triangle_file ? "" : "; no triangle file");
  }
  json_line(Json{
      {"schema", kJsonSchema},
      {"survey", base},
      {"target", target},
      {"format", format_name(format_)},
      {"ok", true},
      {"error", nullptr},
      {"triangle_file", n.triangle_file},
      {"points", n.points},
      {"triangles", n.triangles},
      {"exterior_triangles", n.exterior_triangles},
      {"link_edges", n.link_edges},
      {"break_lines", n.break_lines},
      {"texts", n.texts},
      {"coordinated_points", n.coordinated_points},
      {"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()}});
  // Once the JSON output has failed, the search is stopped after this survey, since its result
  // could not be recorded.
  return output_failed_ ? 1 : 0;
}

}  // namespace

// Upper and lower case are alike, so GPKG is taken too. An unknown word gives no value, and the
// caller makes a usage error of it.
std::optional<Format> format_of_name(std::string_view name) {
  const std::string n = lower(name);
  if (n == "gpkg") return Format::kGeoPackage;
  if (n == "geojson") return Format::kGeoJson;
  if (n == "csv") return Format::kCsv;
  if (n == "landxml") return Format::kLandXml;
  return std::nullopt;
}

std::optional<Format> format_of_extension(std::string_view path) {
  // Only what follows the last slash is looked at, so a dot in a folder's name is not taken for an
  // extension: /data.csv/north gives no format, and /data.csv/north.GeoJSON gives GeoJSON.
  const std::string p =
      lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
  const std::size_t dot = p.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = p.substr(dot);
  if (ext == ".gpkg") return Format::kGeoPackage;
  if (ext == ".geojson" || ext == ".json") return Format::kGeoJson;
  if (ext == ".csv") return Format::kCsv;
  if (ext == ".xml") return Format::kLandXml;
  return std::nullopt;
}

// The extension with its dot, as survey() appends it to a name in the --to folder.
// format_of_extension reads each of these back as the same format.
std::string_view extension_of(Format format) {
  switch (format) {
    case Format::kGeoPackage:
      return ".gpkg";
    case Format::kGeoJson:
      return ".geojson";
    case Format::kCsv:
      return ".csv";
    case Format::kLandXml:
      return ".xml";
  }
  return "";
}

std::optional<int> epsg_of(std::string_view crs) {
  const std::string c = lower(crs);
  // The prefix is 5 characters, and one to six digits may follow. Six digits reach 999999 at most,
  // so the sum below cannot overflow an int.
  if (!c.starts_with("epsg:") || c.size() == 5 || c.size() > 5 + 6) return std::nullopt;
  int n = 0;
  for (std::size_t i = 5; i < c.size(); ++i) {
    // EPSG:27700 builds up as 2, 27, 277, 2770, 27700. A sign, a space or a letter among the
    // digits refuses the whole text.
    if (c[i] < '0' || c[i] > '9') return std::nullopt;
    n = n * 10 + (c[i] - '0');
  }
  // 0 is refused because export_main uses it to mean that no --crs was given.
  if (n == 0) return std::nullopt;
  return n;
}

int export_main(int argc, char** argv) {
  CLI::App app{
      "Exports surveys' terrain models for GIS and civil design tools: the model's points, "
      "the triangles inside it and outside it, the break lines (chains of link edges), the "
      "texts, the master file's coordinated points and where they came from, as a GeoPackage, "
      "GeoJSON, CSV or LandXML 1.2 file. Nothing of the survey is written.",
      "zetvupdt export"};
  use_help_layout(app);
  Options o;
  add_search_options(app, o.targets, o.folders, o.subfolders, o.from_list, o.null_separated);
  app.add_option("--to", o.to,
                 "The file to write; with several surveys (or a mask, a folder, a list) an "
                 "existing folder, where each survey gets NAME.EXT")
      ->type_name("PATH")
      ->required();
  app.add_option("--format", o.format,
                 "gpkg, geojson, csv or landxml; by default from the extension of --to (.gpkg, "
                 ".geojson or .json, .csv, .xml)")
      ->type_name("FORMAT");
  app.add_option("--crs", o.crs,
                 "The coordinate system of the coordinates, as EPSG:N (default: an undefined "
                 "local system)")
      ->type_name("EPSG:N");
  app.add_flag("--overwrite", o.overwrite, "An existing file at the target is replaced");
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard output)")
      ->type_name("FILE|-");
  app.footer(std::string(kExportStatuses) +
             "\nExample: zetvupdt export /surveys/A27NORTH --to a27north.gpkg --crs EPSG:27700"
             "\nA survey named like a command is given with its folder: ./export");
  try {
    // CLI11 skips the first element as the program's name. Moving on by one puts the command word
    // in that place, so the parse begins with what follows it.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError; exit prints the help or the error and
    // returns 0 only where nothing was wrong.
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }
  auto usage = [](const std::string& text) {
    std::cerr << "zetvupdt: " << text << "\n";
    return kCommandUsage;
  };
  if (o.targets.empty() && o.folders.empty() && o.from_list.empty()) {
    return usage("name a survey, a mask, --folder DIR or --from-list FILE");
  }
  if (o.subfolders && o.folders.empty()) return usage("--subfolders needs --folder DIR");
  // required() asks that --to be given, not that its value holds anything.
  if (o.to.empty()) return usage("--to needs a file or folder name");

  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  environment::FileInfo to_info;
  // False both for a file and for a path that does not exist yet; a missing folder is not created
  // here, and the path is then treated as a file to write.
  const bool to_folder = env->stat(o.to, to_info) == 0 && to_info.is_dir;
  std::optional<Format> format;
  // A given --format wins over the extension, so --to a.xml --format csv writes CSV into a.xml.
  // For an existing folder the extension is not consulted, even if the folder is called out.csv.
  if (!o.format.empty()) {
    format = format_of_name(o.format);
    if (!format) return usage("--format is one of gpkg, geojson, csv, landxml: " + o.format);
  } else if (!to_folder) {
    format = format_of_extension(o.to);
    if (!format) {
      return usage("the format of " + o.to +
                   " is not known by its extension (.gpkg, .geojson, .json, .csv, .xml): "
                   "give --format");
    }
  } else {
    return usage("--to names a folder: give the format with --format");
  }
  // Decided from the form of the command line before any search, so a mask counts as several even
  // if it would match a single survey. Without a folder, each survey would be given the same
  // target file.
  bool many = !o.folders.empty() || !o.from_list.empty() || o.targets.size() > 1;
  for (const std::string& t : o.targets) {
    std::string N;
    if (request_name(t, N) == NameKind::kMask) many = true;
  }
  if (many && !to_folder) {
    return usage(
        "with several surveys, a mask, a folder or a list, --to names an existing "
        "folder: " +
        o.to);
  }
  int epsg = 0;
  if (!o.crs.empty()) {
    const std::optional<int> e = epsg_of(o.crs);
    if (!e) return usage("--crs takes EPSG:N: " + o.crs);
    epsg = *e;
  }

  ProgramSetup setup;
  // The setup takes a plain pointer and env keeps the ownership. As env is declared before
  // program, it is destroyed after it.
  setup.env = env.get();
  Program program(setup);
  // Every folder is checked before anything is exported, as convert checks them.
  std::vector<std::string> folders;
  for (const std::string& f : o.folders) {
    std::string F;
    if (program.driver().check_folder(f, F) != kFolderAccepted) {
      for (const std::string& m : program.driver().folder_messages()) {
        std::cerr << "zetvupdt: " << m << "\n";
      }
      return kCommandUsage;
    }
    // The search is given the name check_folder put in F, not the text as typed.
    folders.push_back(F);
  }

  std::string why;
  std::unique_ptr<exporting::Exporter> exporter = load_exporter(*env, why);
  if (!exporter) {
    std::cerr << "zetvupdt: nothing can be exported: the export module: " << why << "\n";
    return kCommandFailed;
  }
  // The module is asked only when a system was given. Its refusal is a usage error, because the
  // number came from the command line.
  if (epsg != 0 && exporter->check_crs(epsg, why) != 0) return usage(why);
  // format holds a value here: each way through the checks above that leaves it empty has already
  // returned.
  ExportRun run(program, *env, o, *exporter, *format, epsg, to_folder);
  return run.execute(folders);
}

}  // namespace driver
