#pragma once
// The program's dialog vocabulary: message notes, the window frame and its coded button rows,
// value fields, file and folder name entry, and the "Send report to" group with the printer
// behind it. Windows are built as a dialogs::Window (window.h) and shown by the Backend.
//
// Building a window: MEWINI or MEWINIW opens the frame; the add_... operations, MERQI4,
// MERQCH, MEFLNM, MEPATH, MERPRT and MDDVCE add its content row by row; MEWEND adds a standard
// button row and shows it (show_window() shows a window that has buttons of its own). A
// window shown from a call-back while another is shown is built and shown the same way and
// stacks over it.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/backend.h"
#include "dialogs/window.h"
#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/fonts.h"
#include "environment/settings.h"

namespace environment {
class System;
}

namespace dialogs {

// Statuses of WMNOTE.
inline constexpr int kNoteOk = 0;         // the affirmative button
inline constexpr int kNoteBack = 3;       // Back or Return: the row answered kLeftAnswer
inline constexpr int kNoteCancelled = 5;  // Cancel, Finish, Exit, No, Esc or closing: kRightAnswer

// Statuses of WNCHKI.
inline constexpr int kValueAccepted = 0;  // in range, perhaps corrected in the window
inline constexpr int kValueGivenUp = 1;   // the caller's value is left as it was

// Answers of the buttons of a standard row (MEWEND), left to right.
inline constexpr int kLeftAnswer = 0;
inline constexpr int kMiddleAnswer = 1;
inline constexpr int kRightAnswer = -1;
// Answer of a row whose right button is [Finish] when its window is closed without a button.
inline constexpr int kFinishClosed = -2;
// Answer of MEWEND and show_window when no window is being built or the row's code is invalid.
inline constexpr int kNoWindow = -1;

// Results of describe_button_row.
inline constexpr int kRowValid = 0;
inline constexpr int kBadINDBUT = 1;
inline constexpr int kBadNDFLT = 2;

// Status of MEFLNM, MEPATH and MERPRT: always this one; a misuse shows as a line in the window.
inline constexpr int kElementAdded = 0;
// Status of MCFLNM: always this one.
inline constexpr int kEntryReleased = 0;

// Results of MGFLNM.
inline constexpr int kNameRefused = 0;  // its note has been shown
inline constexpr int kNameExisting = 1;
inline constexpr int kNameNew = -1;

// Results of BAEXPF.
inline constexpr int kNameExpanded = 0;
inline constexpr int kBadFolder = -1;     // the folder part is missing, cannot be entered, has too
                                          // many parts or climbs above the root
inline constexpr int kBadFileName = -2;   // no file name, or an extension longer than three
inline constexpr int kBadPath = -3;       // ends in ":" or "/", too long for a name field, or
                                          // relative to a current folder too long to name
inline constexpr int kBadCharacter = -5;  // BEGEND refused a character

// Results of BEGEND.
inline constexpr int kCharactersAllowed = 0;
inline constexpr int kCharacterRefused = 1;

// Kinds of BAPRTV.
inline constexpr int kNoDevice = 0;
inline constexpr int kPortName = 1;     // FIL1, COM1, ... (a prefix and 1 to 9 or F)
inline constexpr int kPrinterPort = 2;  // LPT1 to LPT3
inline constexpr int kDeviceName = 3;   // LPT4 to LPT9, FILE:, CON, AUX, NUL, PRN, FAX, PUB
inline constexpr int kNetworkPath = 4;  // a name beginning with two backslashes

// Results of MGRPRT.
inline constexpr int kReportSettingsOk = 0;
inline constexpr int kReportNameRefused = 1;  // its note has been shown
inline constexpr int kLinesNotCorrected = 2;  // the lines per page stayed out of range

// Results of MGDVCE.
inline constexpr int kPrinterOpen = 0;
inline constexpr int kPrinterNotOpened = 1;  // the group then shows "No windows printer"

// The answer the progress window's Cancel, Esc and close box record.
inline constexpr int kProgressStop = -1;

// The texts of a progress window.
struct ProgressTexts {
  std::string caption;
  std::string item;      // what is counted: "Survey" shows "Survey 2 of 5"
  std::string hint;      // the line under the bar until the user asks to stop
  std::string stopping;  // that line once the user has asked to stop
};

// Raw results of MXWLIM.
inline constexpr int kRectFound = 1;
inline constexpr int kNoRect = 0;

// One button of a standard row: its position 0 left, 1 middle, 2 right.
struct RowButton {
  std::string text;
  int answer = 0;
  bool placeholder = false;
  bool wide = false;
};

// What a button-row code and default give (MEWEND).
struct ButtonRowPlan {
  int k = 0;                       // the code without 1000 and 300
  bool keep_open = false;          // code above 1000: buttons record their answer, the window stays
  bool new_rows = true;            // a non-negative code starts two new rows first
  bool focus_middle = false;       // codes of 300 and up
  bool ok_cancel = false;          // code 0: [OK] and [Cancel]
  std::vector<RowButton> buttons;  // left, middle, right (k = 0: OK, Cancel)
  int default_position = -1;       // index into buttons, -1 none
  std::optional<int> enter_answer;
  int esc_answer = kRightAnswer;
  int close_answer = kRightAnswer;
  bool focus_default = false;  // the default button asks for the initial focus
};

// kRowValid, kBadINDBUT or kBadNDFLT.
[[nodiscard]] int describe_button_row(int INDBUT, int NDFLT, ButtonRowPlan& plan);

// Result of expanding a name (BAEXPF).
struct ExpandedName {
  std::string full;  // the full name
  int last_sep = 0;  // position of the last "/" minus 1
  int ext_dot = 0;   // position of the extension's "." (0 when there is none)
  int length = 0;    // length of the full name
  int reserved = 0;  // 1 ALL, 2 ANY, 3 NONE
};

// The settings behind the "Send report to" group, one per run, made on first use.
struct ReportDeviceSettings {
  std::string printer_name;  // 40 characters
  std::string printer_port;  // 40 characters
  int to_printer = 0;
  int to_file = 1;
  int file_entry = 1;
  std::string file_name;  // 252 characters: the report file name (the driver's RPTNAM)
  int overwrite = 0;
  int bold = 0;
  int landscape = 0;
  int lines_portrait = 67;
  int lines_landscape = 47;
  int lines_file = 67;
  int lines_shown = 67;
  std::string page_label;  // 12 characters
  std::array<int, 40> caps{};
  // Derived when the printer is opened.
  int page_width_mm = 0;
  int page_height_mm = 0;
  double pixels_per_cm_x = 0;
  double pixels_per_cm_y = 0;
  double pixels_per_twentieth_point = 0;
  bool collate = false;
  int copies = 1;
  // The chosen printer as the backend knows it (name and port above are what is shown).
  std::optional<PrinterInfo> printer;
};

class Dialogs {
 public:
  static constexpr int kFileEntries = 20;
  static constexpr int kFreeEntry = -999;

  Dialogs(Backend& backend, environment::Env& env, environment::System& system,
          environment::FileLayer& files, environment::Settings& settings, environment::Fonts& fonts,
          environment::ErrorLog& log);
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // Start values: no window, every file entry free, nothing remembered.
  void set_start_values();
  Backend& backend() { return backend_; }

  // --- Message notes --------------------------------------------------------------------
  // kNoteOk, kNoteBack or kNoteCancelled.
  [[nodiscard]] int WMNOTE(std::string_view caption, std::string_view mark,
                           const std::vector<std::string>& lines, int INDBUT, int NDFLT);
  // kValueAccepted (VALUE in range, perhaps corrected in the window) or kValueGivenUp.
  [[nodiscard]] int WNCHKI(std::string_view label, int minimum, int maximum, int& VALUE);
  void WNFOCUS(int mode);
  void WNYILD();
  // Whether the program has been asked to close (seen by WNYILD).
  bool close_requested() const { return close_requested_; }

  // --- Window frame and button row ------------------------------------------------------
  void MEWINI(std::string_view caption);
  void MEWINIW(std::string_view caption);
  // Adds the button row INDBUT (default NDFLT), shows the window and returns its answer
  // (kNoWindow when it cannot).
  [[nodiscard]] int MEWEND(int INDBUT, int NDFLT, int unused = 0);
  // The caption as it is shown.
  static std::string shown_caption(std::string_view caption);

  // Content of the window being built.
  void add_text(std::string_view text);
  void add_bound_text(const std::string& source);  // shows *source, refreshed
  void new_row(int count = 1);
  void begin_group(std::string_view title);  // framed, with a title
  void begin_borderless_group(int offset_quarter_rows = 0);
  void end_group();
  int new_radio_group() { return ++radio_groups_; }
  void add_radio(std::string_view label, int& value, int group, const int* enable = nullptr);
  void add_check(std::string_view label, int& value, const int* enable = nullptr);
  // A button that records answer and closes the window (or leaves it open).
  void add_button(std::string_view text, int answer, bool closes = true);
  // A button that runs a call-back; the window stays open.
  void add_callback_button(std::string_view text, std::function<void()> callback,
                           const int* enable = nullptr);
  void add_viewer(const std::string& text, int columns, int lines,
                  std::function<void(const std::string&)> on_copy);
  // Keys of a window with buttons of its own (MEWEND sets them itself).
  void set_keys(std::optional<int> enter, std::optional<int> esc, int close);
  // Shows the window being built as it is; returns its answer (kNoWindow when none is built).
  [[nodiscard]] int show_window();
  // The window being built, or nullptr.
  Window* building();

  int NWOPEN() const { return nwopen_; }
  int LASTRS() const { return lastrs_; }
  int FOCSTA() const { return focsta_; }
  int NABBRV() const { return nabbrv_; }
  // The rectangle (left, top, right, bottom) of a shown window; the raw result (kRectFound or
  // kNoRect) is returned and kept in the system services' LastSystemResult.
  [[nodiscard]] int MXWLIM(int window_id, std::array<int, 4>& rect);

  // --- Progress window (progress.cpp) ---------------------------------------------------
  // A modeless window over long work on many items: "ITEM n of N", the item in hand, a bar of
  // the items done, a hint and [Cancel]. Cancel (also Esc and the close box) asks the work to
  // stop after the item in hand; the work sees it at its next call of progress().
  //
  // Prepares the window; the first progress() call shows it, so that work over no item shows
  // nothing. A window already open is closed first.
  void open_progress(const ProgressTexts& texts);
  // Called before the work on item n of total begins (n from 1). First lets the events that
  // waited while item n - 1 was in hand run: when the user asked to stop meanwhile (or the
  // program was asked to close), answers true and item n is not to be begun. Otherwise shows
  // item n (a total below n shows as n) and current (its name; shortened from the left when
  // long), lets the window paint, and answers false. False without a window.
  [[nodiscard]] bool progress(int n, int total, std::string_view current);
  // Takes the window off the screen.
  void close_progress();
  // Whether a progress window is open (prepared or shown).
  bool progress_open() const { return progress_ != nullptr; }

  // --- Value fields ---------------------------------------------------------------------
  // Edit state: 0 or 1 binds the field's enable switch to the variable; others: enabled.
  void MERQI4(int& value, std::string_view format, int& edit_state);
  void MERQI4(int& value, std::string_view format);
  void MERQCH(std::string& text, std::string_view format, int& edit_state);
  void MERQCH(std::string& text, std::string_view format);

  // --- File and folder name entry -------------------------------------------------------
  [[nodiscard]] int MEFLNM(int IND, std::string_view type, int mode, int& enable,
                           std::string& FILNAM);
  void MNFLNS();
  // kNameExisting, kNameNew or kNameRefused.
  [[nodiscard]] int MGFLNM(int IND, int channel_mode, std::string& FILNAM);
  [[nodiscard]] int MCFLNM(int IND, int mode = 0, int channel = 0);
  [[nodiscard]] int MEPATH(std::string& PTHNAM, int& enable);
  void MNPATH();
  // kNameExpanded, kBadFolder, kBadFileName, kBadPath or kBadCharacter.
  [[nodiscard]] int BAEXPF(int mode, std::string_view name, ExpandedName& out);
  // kCharactersAllowed or kCharacterRefused.
  [[nodiscard]] int BEGEND(int mode, std::string& name);
  // kNoDevice or the kind of device or port the name is.
  [[nodiscard]] static int BAPRTV(std::string_view name);
  // Entry state (kFreeEntry when free) and the remembered name of a file type.
  [[nodiscard]] int entry_state(int IND) const;
  std::string remembered_name(std::string_view type) const;
  int IFLCUR() const { return iflcur_; }
  const std::string& BRWDIR() const { return brwdir_; }

  // --- Output device --------------------------------------------------------------------
  [[nodiscard]] int MERPRT(int entry);
  // kReportSettingsOk, kReportNameRefused or kLinesNotCorrected.
  [[nodiscard]] int MGRPRT(int entry);
  // Opens the chosen printer for one copy of the report (what the printer dialog asked for is
  // kept in copies and collate) and fills the capability table: kPrinterOpen (see printer())
  // or kPrinterNotOpened.
  [[nodiscard]] int MGDVCE();
  void MCDVCE();
  void MDDVCE(int mode);
  // The settings (made on first use).
  ReportDeviceSettings& report_device();
  // The open printer after MGDVCE returned 0, else nullptr.
  PrintDevice* printer() { return printer_.get(); }
  // The name of the next print job (blank: "ZET Printing").
  void set_job_name(std::string_view name) { job_name_ = std::string(name); }

 private:
  struct FileType {
    const char* code;
    std::vector<std::pair<std::string, std::string>> filters;
    const char* description;
  };
  struct FileEntry {
    int state = kFreeEntry;
    int type = -1;
    std::string* name = nullptr;
    int* enable = nullptr;
  };

  void open_frame(std::string_view caption, Align align);
  // Marks a focusable item with the pending initial-focus mark.
  bool take_focus();
  void add_item(Item item);
  void add_line(std::string_view text);  // a text that ends the current row
  [[nodiscard]] int show(Window& window);
  void add_text_field(std::string& value, std::size_t length, std::string_view format,
                      int* edit_state);
  // The row of a type code in the type table, or kUnknownType.
  [[nodiscard]] static int file_type_row(std::string_view code);
  static constexpr int kUnknownType = -1;
  void refuse_name(const std::string& n, const std::string& line2, const std::string& line3);
  void first_use();
  void choose_lines_shown();
  void select_printer();
  void note_sink(const environment::UserNote& note);

  Backend& backend_;
  environment::Env& env_;
  environment::System& system_;
  environment::FileLayer& files_;
  environment::Settings& settings_;
  environment::Fonts& fonts_;
  environment::ErrorLog& log_;

  // Windows being built or shown, innermost last.
  struct Stacked {
    std::unique_ptr<Window> window;
    bool shown = false;
  };
  std::vector<Stacked> stack_;
  int next_window_id_ = 1;
  int nwopen_ = 0;
  int lastrs_ = 0;
  int focsta_ = 0;
  bool focus_next_ = false;
  int nabbrv_ = 0;
  int radio_groups_ = 0;
  // The program-wide switch that lets editable text fields take the initial focus: on from the
  // start, and nothing in this program turns it off.
  bool auto_focus_text_ = true;
  bool close_requested_ = false;

  std::vector<FileType> types_;
  std::array<FileEntry, kFileEntries + 1> entries_{};  // 1..20
  std::vector<std::string> remembered_;                // per type row
  int iflcur_ = 0;
  std::string brwdir_;
  std::string* folder_entry_ = nullptr;

  // The progress window; its window's items are bound to these fields.
  struct ProgressState {
    ProgressTexts texts;
    Window window;
    bool shown = false;
    bool stop = false;  // the user asked to stop
    std::string count;  // "ITEM n of N"
    std::string current;
    std::string status;  // the hint, or the stopping text
    int done = 0;
    int total = 0;
    int answer = 0;  // the window's answer sink
    int can_stop = 1;
  };
  // Lets waiting events run; true once the user has asked to stop.
  bool progress_events(ProgressState& p);
  std::unique_ptr<ProgressState> progress_;

  std::optional<ReportDeviceSettings> device_;
  std::unique_ptr<PrintDevice> printer_;
  std::string job_name_;
};

}  // namespace dialogs
