// The program's one window on Linux, on Qt Widgets: the same three options,
// file drop and notices as the Windows window.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTranslator>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Drop.h"
#include "FormLayout.h"
#include "request/Request.h"

// "DROP ME!": a label that looks like what it is, something to click: the
// hand under the pointer and an underline, a focus rectangle when Tab brings
// the keyboard to it. During a drop it shows the drop's progress, and none
// of that.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void SetClickable(bool clickable);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Underline(bool underlined);
  bool Clickable = true;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Named as the layout (Unit1.form) names them; Options() reads what each
  // one means.
  QCheckBox* CheckBox1 = nullptr;  // 半透明にする: set the semi-transparency bit
  QCheckBox* CheckBox2 = nullptr;  // 黒はヌキ: black is cut out
  TClickLabel* Label1 = nullptr;   // DROP ME!
  QCheckBox* CheckBox3 = nullptr;  // バックアップファイルを作る: keep a backup

  // Builds the window from its layout data fitted to a screen of
  // `pixelsPerInch`, its top-left corner at the screen's centre, taking drops.
  explicit TForm1(int pixelsPerInch = ScreenPixelsPerInch());
  ~TForm1() override;

  // Starts one drop: every path (as the file system spells it) in order, a
  // folder walked for its *.tim files, with the options as the check boxes
  // stand now. It runs off the window's thread; the window shows its
  // progress and notices, then "COMPLETE!" or the error box. A drop that
  // comes while one is under way is refused.
  void StartDrop(const std::vector<std::string>& paths);
  // The three options as the check boxes stand now.
  TRewriteOptions Options() const;
  // Whether a drop is under way.
  bool Dropping() const { return Drop != nullptr; }
  // The system's file dialog for several files, taken as a drop.
  void ChooseFiles();

  static int ScreenPixelsPerInch();

 signals:
  // A drop has been handled to its end (after its last box).
  void DropDone();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitOuterSize();
  void DropWoke();
  void PlaceProgressLabel();
  void ShowProgress(const TDropProgress& progress);
  void EndDrop(bool single);
  void RestoreLabel();
  // A modal box at the screen's centre with one OK button; with
  // `checkText`, a check box under the text, whose state it returns; with
  // `details`, a text the user may open under it.
  bool ShowBox(QMessageBox::Icon icon, const QString& text, const QString& checkText = {}, const QString& details = {});
  TDropTexts DropTexts() const;

  int OuterWidth = 0;
  int OuterHeight = 0;
  bool SizeFitted = false;
  bool Closing = false;     // the window has been closed: no more boxes
  bool ShowingBox = false;  // a box of the drop is up
  QPointer<QMessageBox> OpenBox;
  QFont LabelFont;  // Label1's own, and where it sits between drops
  QRect LabelRest;
  TDropProgress LastProgress;  // as the label shows it
  std::unique_ptr<TDrop> Drop;
};

// The title boxes are captioned with, from the executable's name.
QString ApplicationTitleText();
// The face to use: `wanted` when installed, else an installed Japanese Gothic.
QString InstalledFace(const std::string& wanted, bool bold);
// Loads the translation of the window's own texts (tooltips, the file
// dialog, the summary of a drop) for `locale`'s languages; false where there
// is none, and the English texts stay.
bool LoadTranslation(QTranslator& translator, const QLocale& locale = QLocale::system());
// Loads Qt's own translation, for the words of its dialogs ("Show
// Details...", the file dialog's "Open" and "Cancel"), from the folder Qt's
// translations are installed in; false where there is none for `locale`.
bool LoadQtTranslation(QTranslator& translator, const QLocale& locale = QLocale::system());
// Installs both for `locale`, where there are translations, owned by
// `application`: the translators installed.
std::vector<QTranslator*> InstallTranslations(QCoreApplication& application, const QLocale& locale = QLocale::system());
