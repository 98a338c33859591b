// The program's one window on Linux, on Qt Widgets: the same three options,
// file drop and notices as the Windows window.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "FormLayout.h"
#include "TimPalette.h"

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  QCheckBox* CheckBox1 = nullptr;  // 半透明にする: set the semi-transparency bit
  QCheckBox* CheckBox2 = nullptr;  // 黒はヌキ: black is cut out
  QLabel* Label1 = nullptr;        // DROP ME!
  QCheckBox* CheckBox3 = nullptr;  // バックアップファイルを作る: keep a backup

  // Builds the window from its layout data fitted to a screen of
  // `pixelsPerInch`, then runs FormCreate.
  explicit TForm1(int pixelsPerInch = ScreenPixelsPerInch());

  void FormCreate();
  // Handles one drop: every path (as the file system spells it) in order,
  // with the options as the check boxes stand when it starts, then
  // "COMPLETE!" or the error box.
  void WMDropFiles(const std::vector<std::string>& paths);
  // The three options as the check boxes stand now.
  TRewriteOptions Options() const;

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
  void closeEvent(QCloseEvent* event) override;

 private:
  void FitOuterSize();
  void ShowNotice(std::string_view text);
  void ShowError(std::string_view message);
  void ShowBox(QMessageBox::Icon icon, const QString& text);

  int OuterWidth = 0;
  int OuterHeight = 0;
  bool SizeFitted = false;
  bool StopRequested = false;  // set when the window closes during a drop
};

extern TForm1* Form1;

// The title boxes are captioned with, from the executable's name.
QString ApplicationTitleText();
// The face to use: `wanted` when installed, else an installed Japanese Gothic.
QString InstalledFace(const std::string& wanted, bool bold);
