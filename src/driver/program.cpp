/*
 * Turns a command line into one run and an exit status. Program::main hands command names over to
 * command_main; otherwise it parses the options, picks who answers the windows (nobody, a script
 * or the desktop) and puts that choice into a ProgramSetup. The Program constructor then makes the
 * subsystems in the order they depend on each other, fills in what the setup left out, and
 * registers their start values; run passes the survey name to the driver. What the setup points to
 * is borrowed, so it must outlive the Program. After the run, main reports a work file left behind
 * and judges how well the script fitted.
 */
#include "driver/program.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/constants.h"
#include "common/fixed_text.h"
#include "conversion/converter.h"
#include "desktop/desktop.h"
#include "dialogs/backends/script.h"
#include "dialogs/dialogs.h"
#include "driver/commands.h"
#include "driver/desktop_loader.h"
#include "driver/help_format.h"
#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/fonts.h"
#include "environment/settings.h"
#include "environment/startup.h"
#include "environment/system.h"
#include "examination/staged_check.h"
#include "program_version.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace driver {
namespace {

// Printed after the reason when the desktop module cannot be loaded; it names the two ways of
// running that need no desktop.
constexpr std::string_view kWithoutWindows =
    "zetvupdt: name a survey to convert it (zetvupdt SURVEY), or answer the windows from a "
    "script (zetvupdt --script FILE)";
// Serves two cases in main: no display variable is set, or one is set but the toolkit still makes
// no backend.
constexpr std::string_view kNoDisplay =
    "zetvupdt: no display to show the request window on: name a survey to convert it "
    "(zetvupdt SURVEY), or answer the windows from a script (zetvupdt --script FILE)";

// The printers of a scripted run, with one addition: a printer named "PDF file" prints into
// the file its port names, through the toolkit's print support, so that a script can print a
// real document (the script backend's other printers only write their pages down). The desktop
// module that prints it is loaded for the first such printout.
class ScriptPdfPrinting final : public dialogs::Backend {
 public:
  // Both arguments are kept as references, so the wrapped backend and the environment must outlive
  // this object.
  ScriptPdfPrinting(dialogs::Backend& inner, environment::Env& env) : inner_(inner), env_(env) {}
  // Only the address is kept. The fonts belong to the Program, which is made after this object, so
  // they come in by this call and not through the constructor.
  void set_fonts(const environment::Fonts& fonts) { fonts_ = &fonts; }

  int show(dialogs::Window& window) override { return inner_.show(window); }
  bool yield() override { return inner_.yield(); }
  void open_modeless(dialogs::Window& w) override { inner_.open_modeless(w); }
  void refresh_modeless(dialogs::Window& w) override { inner_.refresh_modeless(w); }
  void close_modeless(dialogs::Window& w) override { inner_.close_modeless(w); }
  std::optional<std::string> file_dialog(const dialogs::FileDialogRequest& r) override {
    return inner_.file_dialog(r);
  }
  std::optional<std::string> folder_dialog(const dialogs::FolderDialogRequest& r) override {
    return inner_.folder_dialog(r);
  }
  int screen_width() override { return inner_.screen_width(); }
  bool window_rect(int id, dialogs::Rect& rect) override { return inner_.window_rect(id, rect); }
  void set_clipboard(const std::string& text) override { inner_.set_clipboard(text); }
  std::string clipboard() override { return inner_.clipboard(); }
  // No printer is added to the list here: the PDF printer is recognised by its name only when it
  // is opened.
  std::vector<dialogs::PrinterInfo> printers() override { return inner_.printers(); }
  std::optional<dialogs::PrinterInfo> default_printer() override {
    return inner_.default_printer();
  }
  std::optional<dialogs::PrinterInfo> select_printer(const dialogs::PrinterInfo& c) override {
    return inner_.select_printer(c);
  }
  std::unique_ptr<dialogs::PrintDevice> open_printer(const dialogs::PrinterInfo& printer,
                                                     const std::string& job_name,
                                                     int copies) override {
    // Until set_fonts has been called, even the PDF printer goes to the wrapped backend, since the
    // toolkit's printer needs the fonts.
    if (printer.name != dialogs::kPdfPrinter || fonts_ == nullptr) {
      return inner_.open_printer(printer, job_name, copies);
    }
    dialogs::PrinterInfo pdf = printer;
    // A file already named in pdf_file wins over the port. With pdf_file empty and port "out.pdf"
    // the document goes to out.pdf; with both empty there is nowhere to print and the caller gets
    // nullptr.
    if (pdf.pdf_file.empty()) pdf.pdf_file = pdf.port;
    if (pdf.pdf_file.empty()) return nullptr;
    // The module is loaded at most once: a success is kept in toolkit_, and a failure sets
    // load_failed_, so later printouts neither try again nor repeat the message.
    if (!toolkit_ && !load_failed_) {
      std::string why;
      toolkit_ = load_desktop_toolkit(env_, why);
      if (!toolkit_) {
        // Said once; the printout then fails as any printer that cannot be opened does.
        std::cerr << "zetvupdt: cannot print to a PDF file: the desktop module: " << why << "\n";
        load_failed_ = true;
      }
    }
    if (!toolkit_) return nullptr;
    return toolkit_->open_pdf_printer(pdf, job_name, copies, *fonts_);
  }

 private:
  dialogs::Backend& inner_;
  environment::Env& env_;
  const environment::Fonts* fonts_ = nullptr;
  std::unique_ptr<desktop::Toolkit> toolkit_;
  bool load_failed_ = false;
};

// Looks only at the X11 and Wayland variables and opens no connection, so true does not promise a
// usable display; main still checks the backend it gets.
bool display_available(environment::Env& env) {
  return !env.get_env("DISPLAY").empty() || !env.get_env("WAYLAND_DISPLAY").empty();
}

}  // namespace

// env_ is a reference bound to either the caller's environment or own_env_, so own_env_ must stay
// declared before env_ in the class: members are initialised in declaration order, not in the
// order written here.
Program::Program(const ProgramSetup& setup)
    : own_env_(setup.env == nullptr ? environment::make_posix_env() : nullptr),
      env_(setup.env != nullptr ? *setup.env : *own_env_) {
  files_ = std::make_unique<environment::FileLayer>(env_);
  log_ = std::make_unique<environment::ErrorLog>(*files_);
  system_ = std::make_unique<environment::System>(env_, *files_);
  // One folder given is enough to leave the environment's settings folders; the other is then
  // passed on even when empty.
  if (setup.user_settings.empty() && setup.machine_settings.empty()) {
    settings_ = std::make_unique<environment::Settings>(env_);
  } else {
    settings_ =
        std::make_unique<environment::Settings>(env_, setup.user_settings, setup.machine_settings);
  }
  // A backend from the setup is used but not owned; only the default one is kept in own_backend_.
  // The font source below follows the same pattern.
  dialogs::Backend* backend = setup.backend;
  if (backend == nullptr) {
    own_backend_ = std::make_unique<dialogs::ScriptBackend>();
    backend = own_backend_.get();
  }
  environment::FontSource* source = setup.font_source;
  if (source == nullptr) {
    own_font_source_ = environment::make_builtin_font_source();
    source = own_font_source_.get();
  }
  fonts_ = std::make_unique<environment::Fonts>(*source, *settings_);
  dialogs_ = std::make_unique<dialogs::Dialogs>(*backend, env_, *system_, *files_, *settings_,
                                                *fonts_, *log_);
  db_ = std::make_unique<surveydb::SurveyDb>(*files_, *log_);
  tri_ = std::make_unique<triangulation::TriangleStore>(*files_, *log_, *system_);
  converter_ = std::make_unique<conversion::Converter>(*db_, *tri_, *system_, *files_, env_, *log_);
  // No converted survey replaces its original before it has passed the check.
  staged_check_ = std::make_unique<examination::StagedExamination>();
  // The converter gets a bare pointer. staged_check_ is declared before converter_ in the class,
  // so it is destroyed after it, although it is made later here.
  converter_->set_staged_check(staged_check_.get());
  // Surveys converted one after the other in a folder share the sync of their commits.
  converter_->batch_commits(true);
  startup_ = std::make_unique<environment::Startup>(env_, *log_, setup.log_folder);
  viewer_ = std::make_unique<ReportViewer>(*dialogs_, *fonts_, *files_);
  ConversionChain chain = setup.conversion;
  // A chain given in the setup takes the place of BATO33, but the converter is still made, and
  // check_problems still asks it.
  if (!chain) {
    chain = [this](std::string_view SNAME, int NCHAR) { return converter_->BATO33(SNAME, NCHAR); };
  }
  // The driver works on references to the subsystems, so driver_ is the last member of the class
  // and the first to be destroyed.
  driver_ = std::make_unique<Driver>(RunParts{.env = env_,
                                              .files = *files_,
                                              .sys = *system_,
                                              .fonts = *fonts_,
                                              .startup = *startup_,
                                              .settings = *settings_,
                                              .tri = *tri_,
                                              .dlg = *dialogs_,
                                              .output = *viewer_,
                                              .BATO33 = std::move(chain)});

  // Start values, set at start-up in this order.
  startup_->add_start_values([this] { system_->set_start_values(); });
  // These calls only register the functions. Each captures this, which stays valid because a
  // Program cannot be copied or moved.
  startup_->add_start_values([this] { settings_->set_start_values(); });
  startup_->add_start_values([this] { db_->set_start_values(); });
  startup_->add_start_values([this] { converter_->set_start_values(); });
  startup_->add_start_values([this] { dialogs_->set_start_values(); });
  startup_->add_start_values([this] { viewer_->set_start_values(); });
  startup_->add_start_values([this] { driver_->set_start_values(); });
}

// Defined here because the header only declares most subsystem classes, and unique_ptr needs the
// complete types to delete them.
Program::~Program() = default;

const std::vector<std::string>& Program::check_problems() const {
  return converter_->check_problems();
}

int Program::run(std::string_view ITEM) {
  return driver_->VERUPD(ITEM);
}

int Program::main(int& argc, char** argv) {
  // Only the first argument can name a command: the silent form stays as it always was for
  // every other command line.
  if (argc >= 2 && is_command(argv[1])) return command_main(argc, argv);
  CLI::App app{"ZETVUPDT converts ZET surveys stored in older database layouts to version " +
                   fmt::format("{:.2f}", common::DBVERS) + ".",
               "zetvupdt"};
  std::vector<std::string> items;
  std::string script;
  app.add_option("SURVEY", items,
                 "Converts this survey (folder and name, without .SRV) with no window and ends; "
                 "the exit status is 0 when it was converted or needed no conversion, 1 "
                 "otherwise. Without it, the request window is shown.");
  app.add_option("--script", script,
                 "Answers the windows from the script FILE instead of showing them, and prints "
                 "what each window showed")
      ->type_name("FILE");
  std::string footer = "Commands (zetvupdt COMMAND --help tells more):\n";
  // Lists every entry of the command table, so a command added there appears in this help by
  // itself.
  for (const Command& c : commands()) {
    footer += fmt::format("  {:<8} {}\n   e.g. {}\n", c.name, c.summary, c.example);
  }
  footer +=
      "An argument that is exactly a command's name is the command: a survey of that name is "
      "given with its folder (zetvupdt ./convert).\n"
      "Exit status of convert and plan: 0 every survey named or found converted or needing no "
      "conversion; 1 a survey failed, was busy or was passed over, or a folder could not be "
      "searched; 2 a command line it cannot use; 3 nothing matched; 130, 143, 129 stopped by "
      "SIGINT, SIGTERM, SIGHUP; of the others, their --help tells.";
  app.footer(footer);
  use_help_layout(app);
  app.set_version_flag("--version", fmt::format("zetvupdt {} (survey database {:.2f})",
                                                build::kProgramVersion, common::DBVERS));
  try {
    // CLI11 also throws for --help and --version. app.exit prints the text and returns 0 for
    // those, which becomes kExitOk; its own nonzero codes for real mistakes all become 2, the
    // status the help promises.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  // Only the first survey argument is run; converting several is left to the commands.
  const std::string first = items.empty() ? std::string() : items.front();
  // A blank argument counts as none, so zetvupdt " " leads to the request window, as run expects
  // of a blank item.
  const bool batch = !common::trim_right(first).empty();

  // The toolkit is declared first, so that what it made is destroyed before it.
  std::unique_ptr<desktop::Toolkit> toolkit;
  std::unique_ptr<dialogs::ScriptBackend> scripted;
  // Declared after the script backend it refers to, so that it is destroyed first.
  std::unique_ptr<ScriptPdfPrinting> script_printing;
  std::unique_ptr<dialogs::DesktopBackend> desktop;
  std::unique_ptr<environment::FontSource> font_source;
  ProgramSetup setup;
  setup.env = env.get();
  // The order decides between the forms: a survey name wins over --script, whose file is then
  // never read, and --script wins over the desktop, so a script needs no display.
  if (batch) {
    // No window is shown: the run's windows (none are expected) are answered as closed.
  } else if (!script.empty()) {
    int status = 0;
    scripted = dialogs::ScriptBackend::from_file(*env, script, status);
    if (!scripted) {
      std::cerr << "zetvupdt: cannot read the script " << script << ": " << std::strerror(status)
                << "\n";
      return kExitUsage;
    }
    script_printing = std::make_unique<ScriptPdfPrinting>(*scripted, *env);
    setup.backend = script_printing.get();
  } else if (display_available(*env)) {
    std::string why;
    toolkit = load_desktop_toolkit(*env, why);
    if (!toolkit) {
      std::cerr << "zetvupdt: the request window cannot be shown: the desktop module: " << why
                << "\n"
                << kWithoutWindows << "\n";
      return kExitUsage;
    }
    // The toolkit's application comes first: the font source asks it for the fonts.
    desktop = toolkit->make_backend(*env, argc, argv);
    if (!desktop) {
      std::cerr << kNoDisplay << "\n";
      return kExitUsage;
    }
    // The desktop's fonts replace the built-in fixed-pitch face that a silent or scripted run
    // uses.
    font_source = toolkit->make_font_source();
    setup.backend = desktop.get();
    setup.font_source = font_source.get();
  } else {
    std::cerr << kNoDisplay << "\n";
    return kExitUsage;
  }

  int status = kExitOk;
  {
    // The inner block ends the Program while the backend, font source and environment it borrows
    // still exist, and before the transcript is read.
    Program program(setup);
    // The fonts exist only once the Program is made, and must be handed over before run shows or
    // prints anything. At most one of these two backends is set.
    if (script_printing) script_printing->set_fonts(program.fonts());
    if (desktop) desktop->set_fonts(program.fonts());
    status = program.run(first);
    const std::string& work = program.driver().work_file();
    environment::FileInfo info;
    // A report that was saved, printed or discarded has its work file deleted, while a failed one
    // leaves it on disk. A file still there therefore holds the only full copy, and the user is
    // told its place.
    if (!batch && !work.empty() && env->stat(work, info) == 0) {
      std::cerr << "zetvupdt: the report could not be saved; it is kept in " << work << "\n";
    }
  }

  if (scripted) {
    std::cout << scripted->transcript_text();
    bool mistaken = !scripted->errors().empty();
    // A script with 5 window steps of which 3 were used leaves 2 over; that counts as a mistake
    // even when the backend noted no error.
    if (scripted->steps_left() > 0) {
      std::cerr << "zetvupdt: script: " << scripted->steps_left()
                << " window step(s) left over: no such window was shown\n";
      mistaken = true;
    }
    for (const std::string& e : scripted->errors()) std::cerr << "zetvupdt: " << e << "\n";
    // A script mistake changes only a successful status, 0 to 3; a run that failed keeps its own
    // status.
    if (mistaken && status == kExitOk) status = kExitScriptErrors;
  }
  return status;
}

}  // namespace driver
