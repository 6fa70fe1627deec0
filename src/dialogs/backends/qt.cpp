#include "dialogs/backends/qt.h"

#include <QAbstractPrintDialog>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPageLayout>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <climits>
#include <map>

#include "common/fixed_text.h"
#include "dialogs/print_qt.h"

namespace dialogs {
namespace {

// The size is passed along because a string_view need not end in a NUL; text is taken as UTF-8
// here and given back as UTF-8 by ss().
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ss(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Button, radio and check box texts: an "&" is a character, not a keyboard mnemonic.
QString plain_label(std::string_view s) {
  // Without the doubling the toolkit would swallow the "&" and underline the next letter: "Save &
  // go" is passed as "Save && go" and shows as "Save & go".
  return qs(s).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Tab stops every two character widths.
std::string expand_tabs(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A tab adds one blank and then fills up to an even length, so it is one or two blanks wide:
    // "a\tb" becomes "a b", "ab\tc" becomes "ab  c". The position is counted in bytes of the text
    // so far.
    if (c == '\t') {
      out += ' ';
      while (out.size() % 2 != 0) out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A label as the scripts name it: no surrounding blanks, no trailing ":".
std::string label_of(std::string_view s) {
  std::string t = common::trim_right(s);
  std::size_t b = t.find_first_not_of(' ');
  // Text of blanks alone gives an empty label, which build_items takes as no label. The loop below
  // trims again after each ":" it takes off, so "  Name : " ends as "Name".
  t = b == std::string::npos ? std::string() : t.substr(b);
  while (!t.empty() && t.back() == ':') t = common::trim_right(t.substr(0, t.size() - 1));
  return t;
}

// The value of a text field as shown: its characters up to its length without trailing
// blanks; a NUL shows as a blank.
std::string field_text(const TextField& f) {
  // An item without a variable shows as empty. A length of 0 means the whole string; otherwise the
  // length is capped by the string's own size, so a variable shorter than its field is read no
  // further than it goes.
  if (f.value == nullptr) return {};
  std::string v =
      f.length == 0 ? *f.value : f.value->substr(0, std::min(f.length, f.value->size()));
  // NULs become blanks before the trimming, so a tail of NULs disappears just as a tail of blanks
  // does.
  std::replace(v.begin(), v.end(), '\0', ' ');
  return common::trim_right(v);
}

// A text field takes no more bytes than its variable holds, so nothing typed is ever cut.
class ByteLengthValidator : public QValidator {
 public:
  ByteLengthValidator(std::size_t max, QObject* parent) : QValidator(parent), max_(max) {}
  State validate(QString& input, int& /*pos*/) const override {
    // The limit counts UTF-8 bytes, not characters: with a maximum of 3, "éé" takes 4 bytes and is
    // refused. Invalid makes the line edit reject the keystroke or paste as a whole, where
    // Intermediate would let it stand.
    return static_cast<std::size_t>(input.toUtf8().size()) > max_ ? Invalid : Acceptable;
  }

 private:
  std::size_t max_;
};

// The report viewer's text box: as large as its characters ask for, but free to shrink with
// the window.
class ViewerEdit : public QPlainTextEdit {
 public:
  explicit ViewerEdit(QWidget* parent) : QPlainTextEdit(parent) {}
  void set_hint(QSize hint) {
    hint_ = hint;
    // The layout caches size hints, so it has to be told that this one changed.
    updateGeometry();
  }
  // Until set_hint has run, hint_ is an invalid size and the toolkit's own hint applies. Because
  // this is a hint and not a fixed size, place() can still make the window smaller.
  QSize sizeHint() const override { return hint_.isValid() ? hint_ : QPlainTextEdit::sizeHint(); }

 private:
  QSize hint_;
};

QIcon mark_icon(QStyle* style, char symbol) {
  switch (symbol) {
    case '!':
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case '?':
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case 'i':
    case 'I':
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case 'x':
    case 'X':
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    default:
      // The empty icon tells build_items to show the symbol itself as text.
      return {};
  }
}

// Moves a window's rectangle as little as needed to lie wholly on the screen area; a window
// larger than the area is put at its top left.
QRect kept_on(QRect r, const QRect& area) {
  // Right and bottom are corrected first and left and top last, so that the last two win when the
  // window does not fit. On an area spanning 0 to 99, a window from 80 to 129 moves to 50 to 99.
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

class QtBackendImpl;

// ---------------------------------------------------------------------------------------------
// One shown Window.

class QtWindow : public QDialog {
 public:
  QtWindow(Window& window, QWidget* beneath, QtBackendImpl& backend);
  ~QtWindow() override;

  // Shows the window modally and returns its answer.
  int run();
  // Shows a modeless window and returns at once; refresh_modeless shows it again from its
  // variables.
  void open_modeless();
  void refresh_modeless();
  const Window& model() const { return window_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The toolkit's own way of dismissing a dialog is led through finish(), so it yields the close
  // answer and leaves a modeless window standing.
  void reject() override { finish(window_.close_answer); }
  // Left empty so that the toolkit cannot close the window by itself without an answer having been
  // chosen; finish() ends it through done() instead.
  void accept() override {}

 private:
  // Ties an item of the description to the widget that shows it. The item is a pointer into the
  // Window's row vectors, as are the pointers the signal handlers capture, so rows and items must
  // not be added, removed or moved while the window exists.
  struct Bound {
    Item* item;
    QWidget* widget;
  };

  void build_rows(std::vector<Row>& rows, QWidget* container, QVBoxLayout* layout,
                  bool centred_rows);
  void build_items(std::vector<Item>& items, QWidget* container, QHBoxLayout* row,
                   std::string& label, bool centred_rows);
  // One item of a row being built: where it goes, the label the row's later fields are named
  // by, and whether the widget made for it takes the focus.
  struct Building {
    Item& item;
    QWidget* container;
    QHBoxLayout* row;
    std::string& label;
    bool centred_rows;
    bool focus = false;
  };
  // Each kind of item: the widget for the row, or nullptr when it placed itself (or is none).
  template <class Field, class MakeBox>
  QWidget* build_field(Field& f, Building& b, MakeBox make_box);
  QWidget* build_item(Text& t, Building& b);
  QWidget* build_item(Mark& m, Building& b);
  QWidget* build_item(Spacer& s, Building& b);
  QWidget* build_item(IntField& f, Building& b);
  QWidget* build_item(TextField& f, Building& b);
  QWidget* build_item(Radio& r, Building& b);
  QWidget* build_item(Check& c, Building& b);
  QWidget* build_item(Button& bt, Building& b);
  QWidget* build_item(Viewer& v, Building& b);
  QWidget* build_item(Bar& bar, Building& b);
  QWidget* build_item(Group& g, Building& b);
  QString unique_name(const std::string& base);
  int chars_width(QWidget* w, int chars) const;
  // Width in characters and the read-only look of an entry box.
  void shape_line_edit(QLineEdit* e, int width, bool read_only) const;
  void place();
  void on_shown();

  void finish(int answer);
  bool handle_key(QWidget* receiver, QKeyEvent* event);
  void press(Button& button);
  void choose(Radio& radio);
  void copy_selection();
  // Every element from its variable, then every enable switch.
  void refresh();
  void refresh_enables();

  // Held by reference: the description must outlive this object, and its address is what
  // identifies a modeless window to the backend.
  Window& window_;
  QWidget* beneath_;
  QtBackendImpl& backend_;
  std::vector<Bound> bound_;
  std::map<int, QButtonGroup*> radio_groups_;
  std::map<std::string, int> names_;
  // There is one set of viewer members per window, so the description should hold at most one
  // Viewer. A non-null viewer_ also makes the window resizable and lets place() shrink it.
  ViewerEdit* viewer_ = nullptr;
  const Viewer* viewer_model_ = nullptr;
  std::string viewer_loaded_;
  QPushButton* default_button_ = nullptr;
  QWidget* focus_ = nullptr;
  // True while refresh() sets the buttons, so that their toggled signals are not taken for choices
  // by the user; a radio button would otherwise call choose(), which calls refresh() again.
  bool refreshing_ = false;
  // Set by the first answer of a modal window; later ones, and button presses after it, are
  // ignored.
  bool finished_ = false;
  int answer_ = 0;
};

// Sees the application's quit request (a session ending): it is remembered for yield() and
// kept from ending the event loops of the windows that are waiting for their answers.
class QuitFilter : public QObject {
 public:
  // Nothing resets this, so once the program has been asked to close, each later yield() reports
  // it again.
  bool requested = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
      requested = true;
      // Returning true swallows the event before the application acts on it.
      return true;
    }
    return false;
  }
};

class QtBackendImpl : public QtBackend {
 public:
  // Needs an application object to exist already. owned is empty when somebody else made that
  // object, and then it is left alive when the backend goes.
  QtBackendImpl(std::unique_ptr<QApplication> owned, std::string pdf_file)
      : app_(std::move(owned)), pdf_file_(std::move(pdf_file)) {
    // Windows come and go between requests; the program decides when it ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::instance()->installEventFilter(&quit_);
  }
  ~QtBackendImpl() override {
    // An application this backend does not own may be gone by now, hence the check. An owned one
    // still lives here, since app_ is destroyed after this body has run.
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::instance()->removeEventFilter(&quit_);
    }
  }

  // QtBackend.
  void set_file_dialog_hook(FileDialogHook hook) override { file_hook_ = std::move(hook); }
  void set_folder_dialog_hook(FolderDialogHook hook) override { folder_hook_ = std::move(hook); }
  void set_printer_dialog_hook(PrinterDialogHook hook) override { printer_hook_ = std::move(hook); }
  void set_shown_hook(ShownHook hook) override { shown_hook_ = std::move(hook); }
  void set_modeless_hook(ModelessHook hook) override { modeless_hook_ = std::move(hook); }
  // Only the address is kept, so the fonts must live as long as printers are opened through this
  // backend.
  void set_fonts(const environment::Fonts& fonts) override { fonts_ = &fonts; }
  // Modal windows are searched first, from the outermost inwards, then the modeless ones, so the
  // first match wins if two windows share an id. The toolkit's file and printer dialogs are in
  // neither list and are not found.
  QDialog* dialog_of(int window_id) override {
    for (QtWindow* w : shown_) {
      if (w->model().id == window_id) return w;
    }
    for (const auto& w : modeless_) {
      if (w->model().id == window_id) return w.get();
    }
    return nullptr;
  }

  // Backend.
  int show(Window& window) override {
    QWidget* beneath = top();
    QtWindow dialog(window, beneath, *this);
    // The window goes on the stack before it runs, because a button callback may call show() again
    // from inside run(); that inner window then finds this one as top() and becomes its child. The
    // calls nest, so pop_back() removes the right entry.
    shown_.push_back(&dialog);
    int answer = dialog.run();
    shown_.pop_back();
    return answer;
  }

  bool yield() override {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return quit_.requested;
  }

  void open_modeless(Window& window) override {
    // Windows are told apart by the address of their Window, not by id. Opening one that is
    // already up does nothing, and refreshing or closing one that is not up does nothing either.
    if (modeless_of(window) != nullptr) return;
    // No parent: it must not go with a modal window that happens to be open beneath it.
    modeless_.push_back(std::make_unique<QtWindow>(window, nullptr, *this));
    QtWindow& w = *modeless_.back();
    w.open_modeless();
    if (modeless_hook_) modeless_hook_(w);
  }
  void refresh_modeless(Window& window) override {
    QtWindow* w = modeless_of(window);
    if (w == nullptr) return;
    w->refresh_modeless();
    if (modeless_hook_) modeless_hook_(*w);
  }
  void close_modeless(Window& window) override {
    auto it = std::find_if(modeless_.begin(), modeless_.end(),
                           [&window](const auto& w) { return &w->model() == &window; });
    if (it == modeless_.end()) return;
    (*it)->hide();
    // Erasing destroys the QtWindow, whose destructor takes its key filter off the application.
    modeless_.erase(it);
  }

  std::optional<std::string> file_dialog(const FileDialogRequest& r) override {
    // A hook replaces the dialog completely: its answer is returned as it is and no window
    // appears.
    if (file_hook_) return file_hook_(r);
    QFileDialog d(top(), qs(r.title));
    // The toolkit's own dialog: it matches the patterns whatever the case of the names, and
    // it enforces "must exist" itself.
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    QStringList filters;
    for (const auto& [description, patterns] : r.filters) {
      // The toolkit wants patterns in brackets with blanks between them: ("Reports",
      // "*.TXT;*.RPT") becomes "Reports (*.TXT *.RPT)".
      filters << qs(description) + QLatin1String(" (") +
                     qs(patterns).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
    }
    d.setNameFilters(filters);
    if (r.must_exist) {
      d.setFileMode(QFileDialog::ExistingFile);
      d.setAcceptMode(QFileDialog::AcceptOpen);
    } else {
      d.setFileMode(QFileDialog::AnyFile);
      d.setAcceptMode(QFileDialog::AcceptSave);
      // An existing name is accepted without the toolkit asking whether to replace it.
      d.setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    // The name offered: a folder part opens the dialog there; a pattern chooses the filter
    // that carries it; anything else is the file name proposed.
    QString name = qs(r.name);
    qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? name.left(slash == 0 ? 1 : slash) : QString();
    QString base = slash >= 0 ? name.mid(slash + 1) : name;
    if (!folder.isEmpty()) {
      d.setDirectory(folder);
    } else if (!r.start_dir.empty()) {
      d.setDirectory(qs(r.start_dir));
    }
    if (base.contains(QLatin1Char('*')) || base.contains(QLatin1Char('?'))) {
      // The pattern is rewritten just as the filters were, so "*.TXT;*.RPT" matches the filter
      // ending in "(*.TXT *.RPT)". The opening bracket is part of the comparison, so "*.RPT" alone
      // does not match that one. If none matches, the dialog's filter stays as it was.
      QString spaced = QString(base).replace(QLatin1Char(';'), QLatin1Char(' '));
      for (const QString& f : filters) {
        if (f.endsWith(QLatin1Char('(') + spaced + QLatin1Char(')'))) {
          d.selectNameFilter(f);
          break;
        }
      }
    } else if (!base.isEmpty()) {
      d.selectFile(base);
    }
    if (run_dialog(d) != QDialog::Accepted) return std::nullopt;
    QStringList chosen = d.selectedFiles();
    // An accepted dialog with no selection counts as cancelled, which also keeps front() off an
    // empty list.
    if (chosen.isEmpty()) return std::nullopt;
    return ss(chosen.front());
  }

  std::optional<std::string> folder_dialog(const FolderDialogRequest& r) override {
    if (folder_hook_) return folder_hook_(r);
    QFileDialog d(top(), qs(r.title));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly, true);
    if (!r.start_dir.empty()) d.setDirectory(qs(r.start_dir));
    if (run_dialog(d) != QDialog::Accepted) return std::nullopt;
    QStringList chosen = d.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return ss(chosen.front());
  }

  int screen_width() override {
    // The screen is that of the innermost modal window. With none open it is the primary screen,
    // even if a modeless window is up, and without a screen the width is 0.
    QScreen* screen = top() != nullptr ? top()->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().width() : 0;
  }

  bool window_rect(int window_id, Rect& rect) override {
    QDialog* d = dialog_of(window_id);
    if (d == nullptr) return false;
    QRect g = d->frameGeometry();
    rect.left = g.x();
    rect.top = g.y();
    // Right and bottom lie one past the last pixel: a frame at x 100 that is 300 wide gives 400,
    // where QRect::right() would give 399.
    rect.right = g.x() + g.width();
    rect.bottom = g.y() + g.height();
    return true;
  }

  void set_clipboard(const std::string& text) override {
    QGuiApplication::clipboard()->setText(qs(text));
  }
  std::string clipboard() override { return ss(QGuiApplication::clipboard()->text()); }

  std::vector<PrinterInfo> printers() override { return qt_printers(pdf_file_); }
  std::optional<PrinterInfo> default_printer() override { return qt_default_printer(); }

  std::optional<PrinterInfo> select_printer(const PrinterInfo& current) override {
    if (printer_hook_) return printer_hook_(current);
    QPrinter printer(QPrinter::HighResolution);
    // The dialog starts on the PDF file if the current choice is one, else on the named printer if
    // the system still knows it, else on the default PDF file if there are no printers at all.
    // Otherwise the QPrinter keeps the default it was made with.
    if (!current.pdf_file.empty()) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(qs(current.pdf_file));
    } else if (!current.name.empty() && !QPrinterInfo::printerInfo(qs(current.name)).isNull()) {
      printer.setPrinterName(qs(current.name));
    } else if (QPrinterInfo::availablePrinters().isEmpty() && !pdf_file_.empty()) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(qs(pdf_file_));
    }
    printer.setPageOrientation(current.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setCopyCount(std::max(current.copies, 1));
    printer.setCollateCopies(current.collate);
    QPrintDialog d(&printer, top());
    // The report is printed whole.
    d.setOption(QAbstractPrintDialog::PrintToFile, true);
    // These three are switched off because the answer has no place for a page range or a
    // selection.
    d.setOption(QAbstractPrintDialog::PrintPageRange, false);
    d.setOption(QAbstractPrintDialog::PrintSelection, false);
    d.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (run_dialog(d) != QDialog::Accepted) return std::nullopt;

    PrinterInfo chosen;
    // The dialog stores the user's choices in the QPrinter it was given, so the answer is read
    // from there. For a PDF the file name serves as the port too, and the fixed name marks it as
    // the PDF destination.
    if (printer.outputFormat() == QPrinter::PdfFormat) {
      chosen.name = kPdfPrinter;
      chosen.pdf_file = ss(printer.outputFileName());
      chosen.port = chosen.pdf_file;
    } else {
      chosen.name = ss(printer.printerName());
      chosen.port = ss(QPrinterInfo::printerInfo(printer.printerName()).location());
    }
    chosen.landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
    chosen.copies = std::max(printer.copyCount(), 1);
    chosen.collate = printer.collateCopies();
    return chosen;
  }

  std::unique_ptr<PrintDevice> open_printer(const PrinterInfo& printer, const std::string& job_name,
                                            int copies) override {
    // Printing draws in the run's fonts, so without set_fonts() the printer counts as one that
    // cannot be opened.
    if (fonts_ == nullptr) return nullptr;
    return open_qt_printer(printer, job_name, copies, *fonts_);
  }

  // For the windows.
  const ShownHook& shown_hook() const { return shown_hook_; }
  // Modeless windows are not on this stack, so they do not become the parent of a modal one.
  QWidget* top() const { return shown_.empty() ? nullptr : shown_.back(); }

 private:
  QtWindow* modeless_of(const Window& window) const {
    for (const auto& w : modeless_) {
      if (&w->model() == &window) return w.get();
    }
    return nullptr;
  }

  // Runs one of the toolkit's dialogs modally, telling the shown hook once it is up.
  int run_dialog(QDialog& d) {
    d.setWindowModality(Qt::ApplicationModal);
    if (shown_hook_) {
      // A zero timer fires once exec() has its event loop running, when the dialog is up. With the
      // dialog as its context the timer dies with it, and the hook is tested again because it may
      // have been cleared in between.
      QTimer::singleShot(0, &d, [this, &d] {
        if (shown_hook_) shown_hook_(d);
      });
    }
    return d.exec();
  }

  // The windows in modeless_ take their filters off the application when they are destroyed, so
  // the application has to go after them; members are destroyed in the reverse of this order.
  std::unique_ptr<QApplication> app_;  // first: destroyed last
  QuitFilter quit_;
  std::string pdf_file_;
  const environment::Fonts* fonts_ = nullptr;
  std::vector<QtWindow*> shown_;
  std::vector<std::unique_ptr<QtWindow>> modeless_;
  FileDialogHook file_hook_;
  FolderDialogHook folder_hook_;
  PrinterDialogHook printer_hook_;
  ShownHook shown_hook_;
  ModelessHook modeless_hook_;
};

// ---------------------------------------------------------------------------------------------

QtWindow::QtWindow(Window& window, QWidget* beneath, QtBackendImpl& backend)
    : QDialog(beneath), window_(window), beneath_(beneath), backend_(backend) {
  // A title and a close box; no minimise, maximise or help box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(qs(window.caption));
  setObjectName(QStringLiteral("window"));
  setProperty("windowId", window.id);
  // Stands as the answer should the event loop end without finish() having been called.
  answer_ = window.close_answer;

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);
  // The rows are built first because only then is it known whether there is a viewer, which
  // decides the sizing below, and because refresh() has nothing to fill before the widgets are
  // bound.
  build_rows(window.rows, this, layout, window.align == Align::kCentred);
  // A window without a viewer keeps the size its content asks for, as a thin-bordered dialog
  // does; one with a viewer grows and shrinks with its frame.
  if (viewer_ == nullptr) {
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }
  refresh();
  if (focus_ != nullptr) focus_->setFocus(Qt::OtherFocusReason);
}

QtWindow::~QtWindow() {
  // run() has already taken the filter off for a modal window; for a modeless one this is where it
  // happens. Removing a filter that is not installed does no harm.
  QCoreApplication::instance()->removeEventFilter(this);
}

// Makes object names unique within the window: the first "field:Name" keeps its name, the next
// becomes "field:Name #2".
QString QtWindow::unique_name(const std::string& base) {
  int n = ++names_[base];
  return qs(n == 1 ? base : base + " #" + std::to_string(n));
}

int QtWindow::chars_width(QWidget* w, int chars) const {
  return w->fontMetrics().averageCharWidth() * chars;
}

void QtWindow::shape_line_edit(QLineEdit* e, int width, bool read_only) const {
  if (width > 0) {
    // The toolkit's hint for a line edit allows for about 17 characters plus its borders. Swapping
    // those 17 for the wanted width keeps the borders: a width of 30 makes the box 13 average
    // characters wider than the hint.
    e->setFixedWidth(e->sizeHint().width() - chars_width(e, 17) + chars_width(e, width));
  }
  if (read_only) {
    e->setReadOnly(true);
    QPalette p = e->palette();
    // The button colour as background shows that the box cannot be typed in, though its text can
    // still be selected.
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    e->setPalette(p);
  }
}

void QtWindow::build_rows(std::vector<Row>& rows, QWidget* container, QVBoxLayout* layout,
                          bool centred_rows) {
  int line = container->fontMetrics().lineSpacing();
  for (Row& row : rows) {
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    bool has_viewer = std::any_of(row.items.begin(), row.items.end(),
                                  [](const Item& i) { return std::holds_alternative<Viewer>(i); });
    // The row with the viewer gets all the spare height when the window grows; the others keep
    // theirs.
    layout->addLayout(h, has_viewer ? 1 : 0);
    if (row.items.empty()) {
      // An empty row is an empty line.
      h->addSpacerItem(new QSpacerItem(0, line, QSizePolicy::Minimum, QSizePolicy::Fixed));
      continue;
    }
    bool centre = (centred_rows || row.centred) && !has_viewer;
    // Equal stretches on both sides centre the row, while the one at the end alone pushes it to
    // the left. A viewer row gets neither, so the viewer fills the width.
    if (centre) h->addStretch(1);
    std::string label;
    build_items(row.items, container, h, label, centred_rows);
    if (!has_viewer) h->addStretch(1);
  }
}

void QtWindow::build_items(std::vector<Item>& items, QWidget* container, QHBoxLayout* row,
                           std::string& label, bool centred_rows) {
  for (Item& item : items) {
    Building b{item, container, row, label, centred_rows};
    QWidget* widget = std::visit([this, &b](auto& it) { return build_item(it, b); }, item);
    if (widget == nullptr) continue;
    row->addWidget(widget, 0, Qt::AlignVCenter);
    if (b.focus) focus_ = widget;
  }
}

QWidget* QtWindow::build_item(Text& t, Building& b) {
  std::string text = t.source != nullptr ? *t.source : t.text;
  if (!label_of(text).empty()) b.label = label_of(text);
  auto* l = new QLabel(b.container);
  l->setTextFormat(Qt::PlainText);
  if (t.button_face) {
    l->setAutoFillBackground(true);
    l->setBackgroundRole(QPalette::Button);
  }
  l->setText(qs(expand_tabs(common::trim_right(text))));
  if (t.source != nullptr) bound_.push_back({&b.item, l});
  return l;
}

QWidget* QtWindow::build_item(Mark& m, Building& b) {
  auto* l = new QLabel(b.container);
  l->setObjectName(unique_name("mark"));
  QIcon icon = mark_icon(style(), m.symbol);
  if (icon.isNull()) {
    l->setText(QString(QLatin1Char(m.symbol)));
  } else {
    int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    l->setPixmap(icon.pixmap(size, size));
  }
  l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  b.row->addWidget(l, 0, Qt::AlignTop);
  return nullptr;
}

QWidget* QtWindow::build_item(Spacer& s, Building& b) {
  b.row->addSpacing(chars_width(b.container, s.chars));
  return nullptr;
}

// A field's widget: a plain label when it only displays its value, else the entry box that
// make_box gives; named after the row's label and bound to the field either way.
template <class Field, class MakeBox>
QWidget* QtWindow::build_field(Field& f, Building& b, MakeBox make_box) {
  QWidget* widget = nullptr;
  if (f.kind == FieldKind::kDisplayOnly) {
    auto* l = new QLabel(b.container);
    l->setTextFormat(Qt::PlainText);
    if (f.width > 0) l->setMinimumWidth(chars_width(l, f.width));
    widget = l;
  } else {
    auto* e = new QLineEdit(b.container);
    make_box(e);
    widget = e;
  }
  widget->setObjectName(unique_name("field:" + b.label));
  bound_.push_back({&b.item, widget});
  b.focus = f.focus;
  return widget;
}

QWidget* QtWindow::build_item(IntField& f, Building& b) {
  return build_field(f, b, [this, &f](QLineEdit* e) {
    auto* v = new QIntValidator(INT_MIN, INT_MAX, e);
    v->setLocale(QLocale::c());
    e->setValidator(v);
    shape_line_edit(e, f.width, f.kind == FieldKind::kReadOnlyBox);
    if (f.kind == FieldKind::kReadOnlyBox) return;
    IntField* field = &f;
    connect(e, &QLineEdit::textEdited, this, [this, field](const QString& text) {
      bool ok = false;
      int v = QLocale::c().toInt(text, &ok);
      *field->value = ok ? v : 0;  // an empty field (or a lone sign) holds 0
      refresh_enables();
    });
  });
}

QWidget* QtWindow::build_item(TextField& f, Building& b) {
  return build_field(f, b, [this, &f](QLineEdit* e) {
    if (f.length > 0) e->setValidator(new ByteLengthValidator(f.length, e));
    shape_line_edit(e, f.width, f.kind == FieldKind::kReadOnlyBox);
    if (f.kind == FieldKind::kReadOnlyBox) return;
    TextField* field = &f;
    connect(e, &QLineEdit::textEdited, this, [this, field](const QString& text) {
      std::string typed = ss(text);
      if (field->length == 0) {
        *field->value = typed;
      } else {
        if (field->value->size() < field->length) field->value->resize(field->length, ' ');
        field->value->replace(0, field->length, common::pad(typed, field->length));
      }
      refresh_enables();
    });
  });
}

QWidget* QtWindow::build_item(Radio& r, Building& b) {
  b.label = label_of(r.label);
  auto* button = new QRadioButton(plain_label(r.label), b.container);
  button->setObjectName(unique_name("radio:" + b.label));
  QButtonGroup*& group = radio_groups_[r.group];
  if (group == nullptr) group = new QButtonGroup(this);
  group->addButton(button);
  Radio* radio = &r;
  connect(button, &QRadioButton::toggled, this, [this, radio](bool on) {
    if (on && !refreshing_) choose(*radio);
  });
  bound_.push_back({&b.item, button});
  b.focus = r.focus;
  return button;
}

QWidget* QtWindow::build_item(Check& c, Building& b) {
  b.label = label_of(c.label);
  auto* box = new QCheckBox(plain_label(c.label), b.container);
  box->setObjectName(unique_name("check:" + b.label));
  Check* check = &c;
  connect(box, &QCheckBox::toggled, this, [this, check](bool on) {
    if (refreshing_) return;
    *check->value = on ? 1 : 0;
    refresh_enables();
  });
  bound_.push_back({&b.item, box});
  b.focus = c.focus;
  return box;
}

QWidget* QtWindow::build_item(Button& bt, Building& b) {
  auto* button = new QPushButton(plain_label(bt.text), b.container);
  button->setObjectName(unique_name("button:" + bt.text));
  // Enter gives the window's answer whichever button has the focus; the default button keeps
  // its frame to show which one that is.
  button->setAutoDefault(false);
  if (bt.is_default) {
    button->setDefault(true);
    default_button_ = button;
  }
  if (bt.min_chars > 0) button->setMinimumWidth(chars_width(button, bt.min_chars));
  Button* model = &bt;
  connect(button, &QPushButton::clicked, this, [this, model] { press(*model); });
  bound_.push_back({&b.item, button});
  b.focus = bt.focus;
  return button;
}

QWidget* QtWindow::build_item(Viewer& v, Building& b) {
  auto* e = new ViewerEdit(b.container);
  e->setObjectName(unique_name("viewer"));
  e->setReadOnly(true);
  e->setLineWrapMode(QPlainTextEdit::NoWrap);
  e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  e->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont font =
      v.face.empty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont(qs(v.face));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  e->setFont(font);
  QFontMetrics fm = e->fontMetrics();  // the face as resolved for the widget
  int frame = 2 * e->frameWidth();
  int margin = 2 * static_cast<int>(e->document()->documentMargin());
  e->set_hint(QSize(
      fm.horizontalAdvance(QLatin1Char('M')) * v.columns + frame + margin +
          e->verticalScrollBar()->sizeHint().width() + 2,
      fm.lineSpacing() * v.lines + frame + margin + e->horizontalScrollBar()->sizeHint().height()));
  e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  viewer_ = e;
  viewer_model_ = &v;
  b.row->addWidget(e, 1);
  bound_.push_back({&b.item, e});
  if (v.focus) focus_ = e;
  return nullptr;
}

QWidget* QtWindow::build_item(Bar& bar, Building& b) {
  auto* p = new QProgressBar(b.container);
  p->setObjectName(unique_name("bar"));
  p->setTextVisible(true);
  p->setMinimumWidth(chars_width(p, bar.width));
  bound_.push_back({&b.item, p});
  return p;
}

QWidget* QtWindow::build_item(Group& g, Building& b) {
  QWidget* box = nullptr;
  if (g.framed) {
    auto* gb = new QGroupBox(plain_label(g.title), b.container);
    gb->setObjectName(unique_name("group:" + g.title));
    box = gb;
  } else {
    box = new QWidget(b.container);
  }
  auto* inner = new QVBoxLayout(box);
  inner->setSpacing(4);
  if (!g.framed) inner->setContentsMargins(0, 0, 0, 0);
  if (g.framed) {
    // A framed group is a form: its rows start at the left.
    build_rows(g.rows, box, inner, false);
  } else {
    // A borderless group continues the row it is on; its further rows start afresh.
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
      Row& r = g.rows[i];
      auto* h = new QHBoxLayout;
      h->setSpacing(6);
      inner->addLayout(h);
      if (r.items.empty()) {
        h->addSpacerItem(new QSpacerItem(0, box->fontMetrics().lineSpacing(), QSizePolicy::Minimum,
                                         QSizePolicy::Fixed));
        continue;
      }
      if (i > 0) b.label.clear();
      if (b.centred_rows || r.centred) h->addStretch(1);
      build_items(r.items, box, h, b.label, b.centred_rows);
      h->addStretch(1);
    }
  }
  b.row->addWidget(box, 0, Qt::AlignVCenter);
  return nullptr;
}

// Brings the widgets in line with the variables after the program or a callback has changed them.
// Most widgets are written only if they differ, since setting a text again would lose the cursor
// and the selection.
void QtWindow::refresh() {
  refreshing_ = true;
  // An exclusive group refuses to uncheck its checked button, so the old choice could not be
  // cleared, nor a group shown with none chosen. Exclusiveness returns once the widgets have been
  // set.
  for (auto& [id, group] : radio_groups_) group->setExclusive(false);
  for (Bound& b : bound_) {
    std::visit(
        [&b, this](auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, Text>) {
            auto* l = static_cast<QLabel*>(b.widget);
            QString shown = qs(expand_tabs(common::trim_right(*it.source)));
            if (l->text() != shown) l->setText(shown);
          } else if constexpr (std::is_same_v<T, IntField>) {
            QString shown = QString::number(it.value != nullptr ? *it.value : 0);
            if (auto* e = qobject_cast<QLineEdit*>(b.widget)) {
              // What the user is typing stays as typed while it means the same number (an
              // empty field or a lone sign means 0).
              bool ok = false;
              int now = QLocale::c().toInt(e->text(), &ok);
              int want = it.value != nullptr ? *it.value : 0;
              // "05" stays while the variable holds 5, and an empty box stays while it holds 0. If
              // a callback changes that 5 to 7, the box is rewritten as "7".
              bool same =
                  ok ? now == want
                     : want == 0 && (e->text().isEmpty() || e->text() == QLatin1String("-") ||
                                     e->text() == QLatin1String("+"));
              if (!same) e->setText(shown);
            } else {
              static_cast<QLabel*>(b.widget)->setText(shown);
            }
          } else if constexpr (std::is_same_v<T, TextField>) {
            QString shown = qs(field_text(it));
            if (auto* e = qobject_cast<QLineEdit*>(b.widget)) {
              if (e->text() != shown) e->setText(shown);
            } else {
              static_cast<QLabel*>(b.widget)->setText(shown);
            }
          } else if constexpr (std::is_same_v<T, Radio> || std::is_same_v<T, Check>) {
            auto* button = static_cast<QAbstractButton*>(b.widget);
            bool on = it.value != nullptr && *it.value != 0;
            if (button->isChecked() != on) button->setChecked(on);
          } else if constexpr (std::is_same_v<T, Bar>) {
            auto* bar = static_cast<QProgressBar*>(b.widget);
            int maximum = it.maximum != nullptr ? std::max(*it.maximum, 0) : 0;
            // The value is held within the bar: 150 of 100 shows as full, and a missing or
            // negative maximum gives 0.
            int value = it.value != nullptr ? std::clamp(*it.value, 0, maximum) : 0;
            // A range of 0 to 0 would show a busy bar; nothing done is an empty one.
            bar->setRange(0, std::max(maximum, 1));
            bar->setValue(value);
          } else if constexpr (std::is_same_v<T, Viewer>) {
            // Loading a text throws away the scroll position and selection, so it happens only
            // when the text differs from the copy last loaded. The copy keeps the final line
            // break, so that the comparison is with the whole text.
            if (it.text != nullptr && *it.text != viewer_loaded_) {
              viewer_loaded_ = *it.text;
              // The line break that ends the last line starts no further line.
              std::string_view shown(viewer_loaded_);
              if (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
              viewer_->setPlainText(qs(shown));
            }
          }
        },
        *b.item);
  }
  for (auto& [id, group] : radio_groups_) group->setExclusive(true);
  refreshing_ = false;
  refresh_enables();
}

// The typing handlers call this instead of refresh(), so enable switches follow each keystroke
// while the text being typed is left alone. Texts, viewers and bars have no switch here and stay
// as they are.
void QtWindow::refresh_enables() {
  for (Bound& b : bound_) {
    if (std::holds_alternative<Text>(*b.item) || std::holds_alternative<Viewer>(*b.item) ||
        std::holds_alternative<Bar>(*b.item)) {
      continue;
    }
    bool on = enabled(*b.item);
    if (b.widget->isEnabled() != on) b.widget->setEnabled(on);
  }
}

void QtWindow::choose(Radio& radio) {
  for (Bound& b : bound_) {
    if (auto* r = std::get_if<Radio>(b.item)) {
      // The variables of the whole group are cleared before the chosen one is set, so just one
      // holds 1. The refresh then also updates whatever else depends on the choice.
      if (r->group == radio.group && r->value != nullptr) *r->value = 0;
    }
  }
  if (radio.value != nullptr) *radio.value = 1;
  refresh();
}

void QtWindow::press(Button& button) {
  if (finished_ || button.placeholder) return;
  if (button.callback) {
    // The copy keeps the function alive while it runs, even if it replaces the button's own
    // callback. A button with a callback neither records an answer nor closes the window;
    // refresh() shows what the callback changed.
    std::function<void()> callback = button.callback;  // it may show windows of its own
    callback();
    refresh();
    return;
  }
  // The answer is recorded even by a button that does not close the window.
  if (window_.answer_sink != nullptr) *window_.answer_sink = button.answer;
  if (button.closes) finish(button.answer);
}

void QtWindow::finish(int answer) {
  if (window_.modeless) {
    // The program closes it when its work is done; the answer is for the program to see.
    if (window_.answer_sink != nullptr) *window_.answer_sink = answer;
    return;
  }
  if (finished_) return;
  finished_ = true;
  answer_ = answer;
  // Ends the loop in run(). The code passed here is not the answer; run() returns answer_.
  done(QDialog::Accepted);
}

void QtWindow::closeEvent(QCloseEvent* event) {
  // The frame's close box, Alt+F4 or the window manager.
  finish(window_.close_answer);
  if (window_.modeless) {
    event->ignore();  // it stays until the program closes it
  } else {
    event->accept();
  }
}

bool QtWindow::eventFilter(QObject* watched, QEvent* event) {
  // The filter sits on the application and sees the key presses of the whole program. Those sent
  // to anything but a widget, or to a widget of another window, are let through, so nested windows
  // each handle their own.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  if (w->window() != this) return false;
  return handle_key(w, static_cast<QKeyEvent*>(event));
}

bool QtWindow::handle_key(QWidget* receiver, QKeyEvent* event) {
  // The keypad's Enter carries a modifier of its own, which is taken out so that it counts as
  // plain Enter.
  Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
    // The key is consumed before the focused widget sees it, so Enter neither presses a focused
    // button nor reaches the viewer.
    if (window_.enter_answer) finish(*window_.enter_answer);
    return true;  // a key without an answer does nothing
  }
  if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
    if (window_.esc_answer) finish(*window_.esc_answer);
    return true;
  }
  // Handled here rather than by the text box so that the copy goes through copy_selection(). The
  // receiver may be the viewer itself or a widget inside it.
  if (viewer_ != nullptr && (receiver == viewer_ || viewer_->isAncestorOf(receiver)) &&
      mods == Qt::ControlModifier && (key == Qt::Key_C || key == Qt::Key_Insert)) {
    copy_selection();
    return true;
  }
  return false;
}

void QtWindow::copy_selection() {
  QString selected = viewer_->textCursor().selectedText();
  // selectedText() separates lines with Unicode separators instead of line feeds; both kinds are
  // turned back so that the copied text has ordinary line ends.
  selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
  std::string text = ss(selected);
  if (viewer_model_->on_copy) {
    viewer_model_->on_copy(text);
  } else {
    backend_.set_clipboard(text);
  }
}

void QtWindow::place() {
  QRect frame = frameGeometry();
  QScreen* screen = nullptr;
  QPoint centre;
  if (beneath_ != nullptr) {
    centre = beneath_->frameGeometry().center();
    screen = beneath_->screen();
  } else {
    screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) centre = screen->availableGeometry().center();
  }
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  // With a work area of 1280 by 1000, a frame of 1400 by 900 and margins of 10 by 30, the content
  // of 1390 by 870 is cut to 1270 by 870. Only the side that is too long shrinks.
  if (viewer_ != nullptr && (frame.width() > area.width() || frame.height() > area.height())) {
    // The viewer shrinks to the screen; the frame keeps its margins.
    QSize margins = frame.size() - size();
    resize(size().boundedTo(area.size() - margins));
    frame = frameGeometry();
  }
  frame.moveCenter(centre);
  frame = kept_on(frame, area);
  move(frame.topLeft());
}

void QtWindow::on_shown() {
  // The frame is known only now: place the window again with it.
  place();
  // A disabled default button does not draw the pointer to it.
  if (default_button_ != nullptr && default_button_->isEnabled()) {
    QCursor::setPos(default_button_->mapToGlobal(default_button_->rect().center()));
  }
  // The hook comes last, when position and size are final; it may already answer the window.
  if (backend_.shown_hook()) backend_.shown_hook()(*this);
}

int QtWindow::run() {
  // The size the content asks for (adjustSize would hold a window to two thirds of the
  // screen); place() then fits it to the screen.
  resize(sizeHint());
  place();
  QCoreApplication::instance()->installEventFilter(this);
  // Runs as soon as exec() handles events. An answer given before that has finished the window,
  // which then needs no placing.
  QTimer::singleShot(0, this, [this] {
    if (!finished_) on_shown();
  });
  exec();
  QCoreApplication::instance()->removeEventFilter(this);
  // Not the result of exec(): finish() has stored the answer, or it is still the close answer from
  // the constructor.
  return answer_;
}

void QtWindow::open_modeless() {
  setWindowModality(Qt::NonModal);
  resize(sizeHint());
  place();
  // Stays installed while the window is open, so Enter and Esc are recorded whenever yield()
  // handles events. The timer below has the window as its context and is dropped if the window is
  // closed before the next yield().
  QCoreApplication::instance()->installEventFilter(this);
  show();
  // The frame is known only once the window is up: placed again at the next yield.
  QTimer::singleShot(0, this, [this] { place(); });
}

void QtWindow::refresh_modeless() {
  refresh();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool qt_display_available(environment::Env& env) {
  // Any one of the three being set counts as a display; nothing is opened to check. It is asked
  // first because QApplication ends the process when it cannot start a platform, and no nullptr
  // could be returned then.
  return !env.get_env("QT_QPA_PLATFORM").empty() || !env.get_env("WAYLAND_DISPLAY").empty() ||
         !env.get_env("DISPLAY").empty();
}

std::unique_ptr<QtBackend> make_qt_backend(environment::Env& env, int& argc, char** argv,
                                           std::string pdf_file) {
  // Stays empty when the process already has an application object, which is then used but not
  // owned. A new one keeps referring to argc and argv, so both must outlive the backend.
  std::unique_ptr<QApplication> owned;
  if (QCoreApplication::instance() == nullptr) {
    if (!qt_display_available(env)) return nullptr;
    owned = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return nullptr;  // an application object without widgets cannot show windows
  }
  if (pdf_file.empty()) {
    std::string cwd;
    if (env.current_dir(cwd) == 0 && !cwd.empty()) {
      // The slash is added only where it is missing: "/data" gives "/data/ZETVUPDT.PDF" and "/"
      // gives "/ZETVUPDT.PDF". If the folder cannot be found the name stays empty, and
      // select_printer() then does not fall back on a PDF file.
      pdf_file = (cwd.back() == '/' ? cwd : cwd + "/") + "ZETVUPDT.PDF";
    }
  }
  return std::make_unique<QtBackendImpl>(std::move(owned), std::move(pdf_file));
}

}  // namespace dialogs
