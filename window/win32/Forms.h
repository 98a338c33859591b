// The least class layer over plain Win32 that the window needs: the
// application (title, task bar button, message loop, the two kinds of box)
// and the two control kinds.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "FormLayout.h"

class TApplication {
 public:
  // Takes the title from the executable's name and creates the hidden owner
  // window that carries the task bar button under that title.
  void Initialize(HINSTANCE instance);
  // Runs the message loop until the main window is gone; returns the exit code.
  int Run();

  HINSTANCE Instance = nullptr;
  HWND Handle = nullptr;    // owner of the main window; its caption is the title
  HWND MainForm = nullptr;  // set by the main window when it is created
  std::wstring Title;

  // A modal box owned by the main window, captioned with the title: text and
  // one OK button that Enter and Esc both press.
  void ShowNotice(std::string_view text) const;
  // A question with Yes (the default: Enter) and No; whether Yes.
  bool AskYesNo(const std::wstring& text) const;
  // The error box: the message followed by ".", with the stop icon.
  void ShowError(std::string_view message) const;
  // A notice in a drop of several files (a task dialog, at the centre of the
  // screen like the others): the text and the file's name under it, OK, and
  // the check box "show no more for this drop", whose state it returns.
  bool ShowDropNotice(const std::wstring& text) const;
  // The last box of a drop of several files, with the stop icon after an
  // error. With `wholeList`, a button that copies it to the clipboard and
  // leaves the box up.
  void ShowDropEnd(const std::wstring& text, bool error, const std::wstring& wholeList) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

extern TApplication Application;

class TControl {
 public:
  HWND Handle = nullptr;
};

class TCheckBox : public TControl {
 public:
  bool Checked() const;
  void SetChecked(bool checked) const;
};

class TLabel : public TControl {};

// The screen's pixels per inch, as the window is laid out for.
int ScreenPixelsPerInch();
// The pixels per inch of the screen the window is on, where the system tells
// it for each screen (Windows 10); else the screen's.
int WindowPixelsPerInch(HWND window);

// A caption's width and height in `font`, as `control` draws it.
SIZE CaptionExtent(HWND control, HFONT font, const std::string& caption);
// How wide a check box must be to show all of a caption of that size, on a
// screen of `pixelsPerInch`.
int CheckBoxWidth(SIZE caption, int pixelsPerInch = ScreenPixelsPerInch());

// A text of the string table in the user interface's language.
std::wstring LoadText(UINT id);

// A GDI font for a layout font: the face when installed, otherwise the first
// installed Japanese Gothic face, so the captions never show as boxes.
HFONT CreateLayoutFont(const TFontLayout& font, bool underline = false);
// The face CreateLayoutFont would use.
std::wstring InstalledFace(const std::string& wanted, bool bold);
