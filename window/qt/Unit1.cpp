#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextLayout>
#include <QToolTip>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "system/Process.h"
#include "Notices.h"

namespace {

TFormLayout LoadForm1Layout() {
  QFile file(QStringLiteral(":/Unit1.form"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the window's layout resource is missing");
  const QByteArray text = file.readAll();
  return ParseFormLayout(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

QFont LayoutFont(const TFontLayout& layout) {
  QFont font(InstalledFace(layout.Name, layout.Bold));
  font.setPixelSize(layout.Height);
  font.setBold(layout.Bold);
  return font;
}

// Local files only: a drop of web links or of text carries nothing to rewrite.
// Read from the raw URI list, whose percent-escapes carry each name byte for
// byte: names from old discs need not be valid UTF-8, and a QString would
// lose them.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  for (QByteArray line : data->data(QStringLiteral("text/uri-list")).split('\n')) {
    line = line.trimmed();
    if (line.startsWith('#') || !line.startsWith("file:")) continue;
    QByteArray rest = line.mid(5);
    const int end = rest.indexOf('?') >= 0 ? rest.indexOf('?') : rest.indexOf('#');
    if (end >= 0) rest.truncate(end);
    if (rest.startsWith("//")) {
      const int slash = rest.indexOf('/', 2);
      const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
      if (slash < 0 || (!host.isEmpty() && host != "localhost")) continue;  // another machine's file
      rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) continue;
    const QByteArray path = QByteArray::fromPercentEncoding(rest);
    paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return paths;
}

QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// Names are the file system's bytes; shown as the system decodes them.
QString NameText(const std::string& name) {
  return QFile::decodeName(QByteArray(name.data(), static_cast<int>(name.size())));
}

// Notices not shown that the final box lists itself; the rest are behind
// its details.
constexpr std::size_t kListedNotices = 20;

// The margins a window manager's frame adds around a window: none where it
// has none, or has not framed it yet.
QMargins FrameMargins(const QWidget* window) {
  const QRect client = window->geometry();
  const QRect frame = window->frameGeometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

// Keeps a box centred on the screen, its frame and all: when it shows, when
// its size changes, and as the window manager frames it, which it may do
// after the box has shown. Till then the frame is taken to be as wide as the
// main window's, which the same window manager framed. Moved by the user
// afterwards, the box stays where it was put.
class TCentred : public QObject {
 public:
  TCentred(QWidget* box, const QWidget* owner) : QObject(box), Box(box), Owner(owner) { box->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Resize || (type == QEvent::Move && !Framed)) Centre();
    return false;
  }

 private:
  void Centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !Box->isVisible()) return;
    QMargins margins = FrameMargins(Box);
    Framed = !margins.isNull();
    if (!Framed && Owner) margins = FrameMargins(Owner);
    const QRect client = Box->geometry();
    const QSize outer = client.size().grownBy(margins);
    const QPoint place = screen->geometry().center() - QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2) +
                         QPoint(margins.left(), margins.top());
    // The box itself, without its frame, goes there.
    if (client.topLeft() != place) Box->setGeometry(QRect(place, client.size()));
  }

  QWidget* Box;
  const QWidget* Owner;
  bool Framed = false;  // the window manager has framed the box
};

// A tooltip at most this wide, in logical pixels, as on Windows: a few lines,
// not one running off the screen.
constexpr int kTipWidth = 320;

// `text` in lines no wider than `width` in the tooltip's font, broken where
// the language breaks lines: between words, and in Japanese between most
// characters.
QString Wrapped(const QString& text, int width) {
  QTextLayout layout(text, QToolTip::font());
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

void TClickLabel::SetClickable(bool clickable) {
  Clickable = clickable;
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
  Underline(clickable && underMouse());
  update();
}

void TClickLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  Underline(Clickable);
}

void TClickLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  Underline(false);
}

void TClickLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!Clickable || !hasFocus()) return;
  QStylePainter painter(this);
  QStyleOptionFocusRect focus;
  focus.initFrom(this);
  focus.backgroundColor = palette().color(QPalette::Window);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

void TClickLabel::Underline(bool underlined) {
  QFont shown = font();
  if (shown.underline() == underlined) return;
  shown.setUnderline(underlined);
  setFont(shown);
}

bool LoadTranslation(QTranslator& translator, const QLocale& locale) {
  return translator.load(locale, QStringLiteral("quorvel"), QStringLiteral("_"), QStringLiteral(":/i18n"));
}

bool LoadQtTranslation(QTranslator& translator, const QLocale& locale) {
  return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

std::vector<QTranslator*> InstallTranslations(QCoreApplication& application, const QLocale& locale) {
  std::vector<QTranslator*> installed;
  for (const auto load : {LoadTranslation, LoadQtTranslation}) {
    auto* translator = new QTranslator(&application);
    if (load(*translator, locale) && QCoreApplication::installTranslator(translator)) {
      installed.push_back(translator);
    } else {
      delete translator;
    }
  }
  return installed;
}

QString ApplicationTitleText() {
  return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

QString InstalledFace(const std::string& wanted, bool bold) {
  const QStringList families = QFontDatabase::families();
  return QString::fromStdString(ChooseFace(
      wanted, bold, [&families](const std::string& face) { return families.contains(QString::fromStdString(face)); }));
}

int TForm1::ScreenPixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

TForm1::TForm1(int pixelsPerInch) {
  const TFormLayout layout = ScaleFormLayout(LoadForm1Layout(), pixelsPerInch);
  // Sizeable frame, system menu and minimise button; no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromStdString(layout.Caption));
  setWindowIcon(QIcon(QStringLiteral(":/qt/quorvel.png")));
  setFont(LayoutFont(layout.Font));
  OuterWidth = layout.Width;
  OuterHeight = layout.Height;
  move(layout.Left, layout.Top);
  resize(OuterWidth, OuterHeight);

  for (const TControlLayout& control : layout.Controls) {
    QWidget* widget;
    if (control.Class == "TLabel") {
      auto* label = new TClickLabel(QString::fromStdString(control.Caption), this);
      label->setTextFormat(Qt::PlainText);
      if (control.Font.Black) label->setStyleSheet(QStringLiteral("color: black"));
      widget = label;
      if (control.Name == "Label1") Label1 = label;
    } else {
      auto* box = new QCheckBox(QString::fromStdString(control.Caption), this);
      box->setChecked(control.Checked);
      widget = box;
      if (control.Name == "CheckBox1") CheckBox1 = box;
      if (control.Name == "CheckBox2") CheckBox2 = box;
      if (control.Name == "CheckBox3") CheckBox3 = box;
    }
    if (control.OwnFont) widget->setFont(LayoutFont(control.Font));
    widget->setGeometry(control.Left, control.Top, control.Width, control.Height);
    if (control.AutoSize) widget->adjustSize();  // the label fits its text
    if (widget == Label1) {
      LabelFont = Label1->font();
      LabelRest = Label1->geometry();
    }
    // The face drawn may be wider than the one laid out: a box grows to its
    // caption, as far as the window allows, rather than cut it off.
    if (!control.AutoSize && widget->width() < widget->sizeHint().width()) {
      widget->resize(std::min(widget->sizeHint().width(), std::max(OuterWidth - control.Left, control.Width)),
                     control.Height);
    }
  }
  Label1->SetClickable(true);
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, CheckBox3);
  setTabOrder(CheckBox3, Label1);
  CheckBox1->setFocus();
  // Never smaller than all of the controls.
  QRect controls;
  for (const QWidget* control : std::initializer_list<const QWidget*>{CheckBox1, CheckBox2, Label1, CheckBox3}) {
    controls |= control->geometry();
  }
  setMinimumSize(controls.right() + 1, controls.bottom() + 1);
  // The captions stay as they are; what they do is said in the user's language.
  CheckBox1->setToolTip(
      tr("Sets the semi-transparency bit (bit 15) of every colour but black, so the console draws it half "
         "see-through. Off: the bit is cleared."));
  CheckBox2->setToolTip(
      tr("Black becomes the cut-out colour 0x0000, drawn as a see-through hole. Off: black becomes 0x8000, "
         "drawn black."));
  CheckBox3->setToolTip(tr("Keeps each file's former content as NAME.BAK beside it."));
  Label1->setToolTip(tr("Drop TIM files or folders here, or click (or press Enter) to choose files."));
  for (QWidget* control : std::initializer_list<QWidget*>{CheckBox1, CheckBox2, Label1, CheckBox3}) {
    control->installEventFilter(this);
  }
  setAcceptDrops(true);
  // The window's top-left corner, not its centre, goes to the screen's centre.
  // (Where the compositor places windows itself, as on Wayland, it decides.)
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() / 2, area.y() + area.height() / 2);
  }
}

TForm1::~TForm1() {
  Drop.reset();  // ends after the current file
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Closing = false;
  FitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FitOuterSize();
}

// The layout gives the outer size. The frame is known only once the window
// manager has put one around the window, which it reports with a move.
void TForm1::FitOuterSize() {
  if (SizeFitted || !isVisible()) return;
  const QSize frame = frameGeometry().size() - size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  SizeFitted = true;
  resize(OuterWidth - frame.width(), OuterHeight - frame.height());
}

// No drop while one is under way, or a box of the last one is up.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!Drop && !ShowingBox && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (!Drop && !ShowingBox && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalPaths(event->mimeData());
  if (paths.empty() || Drop || ShowingBox) return;
  // Taken at once: the program that started the drag never waits for the files.
  event->acceptProposedAction();
  StartDrop(paths);
}

void TForm1::StartDrop(const std::vector<std::string>& paths) {
  if (Drop || ShowingBox || paths.empty()) return;
  // Read once: the drop keeps these options whatever happens to the check boxes.
  const TRewriteOptions options = Options();
  if (Label1->hasFocus()) CheckBox1->setFocus();
  Label1->SetClickable(false);
  Label1->setFont(font());
  LastProgress = TDropProgress();
  Drop = std::make_unique<TDrop>(paths, options,
                                 [this] { QMetaObject::invokeMethod(this, &TForm1::DropWoke, Qt::QueuedConnection); });
  PlaceProgressLabel();
  Label1->setText(QStringLiteral("..."));
}

// During a drop the label shows its progress in the window's font, two lines
// centred in the room between the second and the last check box, as wide as
// the window leaves it.
void TForm1::PlaceProgressLabel() {
  const int room = CheckBox3->y() - CheckBox2->geometry().bottom() - 1;
  const int lines = 2 * Label1->fontMetrics().lineSpacing();
  const int top = CheckBox2->geometry().bottom() + 1 + std::max(0, (room - lines) / 2);
  Label1->setGeometry(LabelRest.left(), top, std::max(0, width() - LabelRest.left()),
                      std::max(lines, CheckBox3->y() - top));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The file under way fitted again to the room the window now leaves it.
  if (!Drop) return;
  PlaceProgressLabel();
  ShowProgress(LastProgress);
}

void TForm1::DropWoke() {
  // A box of the drop is up: its answer takes the drop on.
  if (!Drop || ShowingBox) return;
  const TDropState state = Drop->Take();
  ShowProgress(state.Progress);
  if (state.Question) {
    ShowingBox = true;
    QMessageBox box(QMessageBox::Question, ApplicationTitleText(), Text(DropQuestionText(*state.Question, DropTexts())),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    new TCentred(&box, this);
    OpenBox = &box;
    const bool write = box.exec() == QMessageBox::Yes;
    ShowingBox = false;
    if (Drop) Drop->AnswerQuestion(write);
    QMetaObject::invokeMethod(this, &TForm1::DropWoke, Qt::QueuedConnection);
    return;
  }
  if (state.Notice) {
    // The notice's own text, then (in a drop of more files) the file's name,
    // then what the system said of it, each on a line.
    QString text = Text(state.Notice->Text);
    if (!state.Progress.Single) text += '\n' + NameText(state.Notice->Name);
    if (!state.Notice->Reason.empty()) text += '\n' + NameText(state.Notice->Reason);
    ShowingBox = true;
    const bool noMore = state.Progress.Single ? (ShowBox(QMessageBox::NoIcon, text), false)
                                              : ShowBox(QMessageBox::NoIcon, text, tr("Show no more for this drop"));
    ShowingBox = false;
    if (Drop) Drop->Answer(noMore);
    QMetaObject::invokeMethod(this, &TForm1::DropWoke, Qt::QueuedConnection);
    return;
  }
  if (state.Finished) EndDrop(state.Progress.Single);
}

void TForm1::ShowProgress(const TDropProgress& progress) {
  if (!progress.Counted) return;
  LastProgress = progress;
  const QString count = QStringLiteral("%1 / %2").arg(progress.Done).arg(progress.Total);
  const QString name =
      Label1->fontMetrics().elidedText(NameText(progress.Current), Qt::ElideMiddle, Label1->width() - 2);
  Label1->setText(name.isEmpty() ? count : count + '\n' + name);
}

void TForm1::RestoreLabel() {
  Label1->setFont(LabelFont);
  Label1->setText(QStringLiteral("DROP ME!"));
  Label1->setGeometry(LabelRest);
  Label1->SetClickable(true);
}

void TForm1::EndDrop(bool single) {
  const TDropEnd end = Drop->End();
  Drop.reset();
  RestoreLabel();
  // Stopped by Ctrl+C or a signal: the program ends as the signal says.
  EndIfInterrupted();
  if (!Closing) {
    const TDropTexts texts = DropTexts();
    QString text;
    if (end.Error) {
      text = Text(*end.Error) + '.';
      if (!single && !end.ErrorName.empty()) text += '\n' + NameText(end.ErrorName);
    } else {
      text = end.Stopped ? Text(texts.Stopped) : Text(notice::Complete);
    }
    if (!single) text += QStringLiteral("\n\n") + NameText(DropSummary(end, texts, kListedNotices));
    const QString details = end.Hidden.size() > kListedNotices ? NameText(DropHiddenList(end, texts)) : QString();
    // No drop is taken until the last box is answered.
    ShowingBox = true;
    ShowBox(end.Error ? QMessageBox::Critical : QMessageBox::NoIcon, text, {}, details);
    ShowingBox = false;
  }
  emit DropDone();
}

TDropTexts TForm1::DropTexts() const {
  TDropTexts texts;
  texts.Counts = tr("%1 files: %2 rewritten, %3 unchanged, %4 refused.").toStdString();
  texts.CountsNotDone = tr("%1 files: %2 rewritten, %3 unchanged, %4 refused, %5 not done.").toStdString();
  texts.Stopped = tr("Stopped.").toStdString();
  texts.NotShown = tr("Not shown:").toStdString();
  texts.More = tr("... and %1 more.").toStdString();
  texts.PatchOne = tr("Write a patch for this disc image? The image itself stays as it is.").toStdString();
  texts.PatchSeveral =
      tr("Write a patch for each of these disc images? The images themselves stay as they are.").toStdString();
  return texts;
}

void TForm1::ChooseFiles() {
  if (Drop || ShowingBox) return;
  QFileDialog dialog(this, tr("Choose TIM files"), QString(),
                     tr("TIM images (*.tim *.TIM)") + QStringLiteral(";;") + tr("All files (*)"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> paths;
  for (const QString& file : dialog.selectedFiles()) paths.push_back(QFile::encodeName(file).toStdString());
  StartDrop(paths);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // The tooltips in lines, as wide as they are on Windows.
  if (event->type() == QEvent::ToolTip) {
    auto* control = static_cast<QWidget*>(watched);
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), Wrapped(control->toolTip(), kTipWidth), control,
                       control->rect());
    return true;
  }
  if (watched == Label1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      Label1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    ChooseFiles();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Ends the drop after its current file.
      if (Drop) Drop->Stop();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ChooseFiles();
      break;
    case Qt::Key_Space:
      // "DROP ME!" with the keyboard on it: pressed as a button is.
      if (focusWidget() != Label1) {
        QWidget::keyPressEvent(event);
        return;
      }
      ChooseFiles();
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

TRewriteOptions TForm1::Options() const {
  TRewriteOptions options;
  options.SemiTransparent = CheckBox1->isChecked();
  options.BlackTransparent = CheckBox2->isChecked();
  options.MakeBackup = CheckBox3->isChecked();
  return options;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A drop under way ends after its current file, and says no more.
  Closing = true;
  if (Drop) Drop->Stop();
  if (OpenBox) OpenBox->done(QMessageBox::Ok);
  QWidget::closeEvent(event);
}

// Application modal: the window waits until OK (or Enter, or Esc) is pressed.
// The box sits at the centre of the screen, not over the window.
bool TForm1::ShowBox(QMessageBox::Icon icon, const QString& text, const QString& checkText, const QString& details) {
  QMessageBox box(icon, ApplicationTitleText(), text, QMessageBox::Ok, this);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  if (!checkText.isEmpty()) box.setCheckBox(new QCheckBox(checkText));
  if (!details.isEmpty()) box.setDetailedText(details);
  new TCentred(&box, this);
  OpenBox = &box;
  box.exec();
  return box.checkBox() && box.checkBox()->isChecked();
}
