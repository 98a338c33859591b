// The program's one window: three options, a file drop, notices.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "Drop.h"
#include "FormLayout.h"
#include "Forms.h"
#include "request/Request.h"

class TForm1 {
 public:
  // Named as the layout (Unit1.form) names them, and the handlers FormCreate
  // and WMDropFiles as the window's events; Options() reads what each check
  // box means.
  TCheckBox CheckBox1;  // 半透明にする: set the semi-transparency bit
  TCheckBox CheckBox2;  // 黒はヌキ: black is cut out
  TLabel Label1;        // DROP ME!
  TCheckBox CheckBox3;  // バックアップファイルを作る: keep a backup

  // Creates the window from its layout resource, fitted to a screen of
  // `pixelsPerInch` (0: that of the screen it is on), then runs FormCreate.
  explicit TForm1(int pixelsPerInch = 0);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle = nullptr;
  HWND ToolTips = nullptr;  // the check boxes' and the label's tooltips

  void FormCreate();
  // Takes the dropped names and releases the drop at once, then starts the
  // drop (see StartDrop).
  void WMDropFiles(HDROP drop);
  // Rewrites the files in order, a folder walked for its *.tim files, with
  // the options as the check boxes stand now, off the window's thread: the
  // window shows the progress and the notices, then "COMPLETE!" or the
  // error box. Refused while a drop is under way.
  void StartDrop(const std::vector<std::string>& paths);
  // Whether a drop is under way.
  bool Dropping() const { return Drop != nullptr; }
  // The system's file dialog for several files, taken as a drop.
  void ChooseFiles();
  // The three options as the check boxes stand now.
  TRewriteOptions Options() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls(const TFormLayout& layout);
  // Fonts, places and sizes for a screen of `pixelsPerInch`.
  void PlaceControls(int pixelsPerInch);
  void PlaceLabel();
  // "DROP ME!" looks like what it is, a thing to click: underlined under the
  // pointer, a focus rectangle round it when Tab brings the keyboard to it.
  static LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR form);
  void HoverLabel(bool hovered);
  void DropWoke();
  void ShowProgress(const TDropProgress& progress);
  void EndDrop(bool single);
  void ShowDropEnd(const TDropEnd& end, bool single);

  TFormLayout Layout;  // as designed, before scaling
  TFormLayout Scaled;  // as placed now
  HFONT FormFont = nullptr;
  HFONT LabelFont = nullptr;
  HFONT LabelHoverFont = nullptr;  // the same, underlined
  bool LabelHovered = false;
  SIZE MinimumSize{};  // the window's outer size at which nothing is cut off
  HWND LastFocus = nullptr;
  bool ShowingBox = false;     // a box of the drop is up
  TDropProgress LastProgress;  // as the label shows it
  std::unique_ptr<TDrop> Drop;
};

// The window's layout data, from the program's resources.
TFormLayout LoadForm1Layout();

// The message the drop's thread posts when it has something for the window.
constexpr UINT WM_DROPWOKE = WM_APP + 1;
