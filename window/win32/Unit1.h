// The program's one window: three options, a file drop, notices.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "FormLayout.h"
#include "Forms.h"

class TForm1 {
 public:
  TCheckBox CheckBox1;  // 半透明にする: set the semi-transparency bit
  TCheckBox CheckBox2;  // 黒はヌキ: black is cut out
  TLabel Label1;        // DROP ME!
  TCheckBox CheckBox3;  // バックアップファイルを作る: keep a backup

  // Creates the window from its layout resource, fitted to a screen of
  // `pixelsPerInch`, then runs FormCreate.
  explicit TForm1(int pixelsPerInch = ScreenPixelsPerInch());
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle = nullptr;

  void FormCreate();
  void WMDropFiles(HDROP drop);
  // One file with the options as the check boxes stand now.
  void RewriteTimFile(const std::string& path);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls(const TFormLayout& layout);

  HFONT FormFont = nullptr;
  HFONT LabelFont = nullptr;
  HWND LastFocus = nullptr;
};

extern TForm1* Form1;

// The window's layout data, from the program's resources.
TFormLayout LoadForm1Layout();
