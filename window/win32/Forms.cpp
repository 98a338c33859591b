#include "Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "Texts.h"
#include "system/Process.h"

TApplication Application;

namespace {

constexpr wchar_t kApplicationClass[] = L"QuorvelApplication";

std::wstring ModulePath(HINSTANCE instance) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const std::wstring& face) {
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  const HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &query, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

void TApplication::Initialize(HINSTANCE instance) {
  Instance = instance;
  Title = WideFromUtf8(ApplicationTitle(Utf8FromWide(ModulePath(nullptr))));

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, L"MAINICON");
  windowClass.lpszClassName = kApplicationClass;
  RegisterClassW(&windowClass);
  // Visible but of no size, so that it, not the main window, has the task bar
  // button, captioned with the title; the main window keeps "QUORVEL".
  Handle = CreateWindowExW(
      0, kApplicationClass, Title.c_str(), WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, instance, nullptr);
}

LRESULT CALLBACK TApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The task bar button minimises and restores the whole program.
      if ((wParam & 0xFFF0) == SC_RESTORE && IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
        if (Application.MainForm) SetForegroundWindow(Application.MainForm);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && Application.MainForm && IsWindowEnabled(Application.MainForm)) {
        SetActiveWindow(Application.MainForm);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (Application.MainForm) {
        PostMessageW(Application.MainForm, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int TApplication::Run() {
  if (Handle) ShowWindow(Handle, SW_SHOWNORMAL);
  if (MainForm) {
    ShowWindow(MainForm, SW_SHOWNORMAL);
    UpdateWindow(MainForm);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and the space bar move between and toggle the check boxes.
    if (MainForm && IsDialogMessageW(MainForm, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

namespace {

HHOOK CentringHook = nullptr;

// Moves the message box about to appear to the centre of the screen, where
// the system would otherwise put it over its owner.
LRESULT CALLBACK CentreBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    RECT rect;
    GetWindowRect(box, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(box, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UnhookWindowsHookEx(CentringHook);
    CentringHook = nullptr;
    return 0;
  }
  return CallNextHookEx(CentringHook, code, wParam, lParam);
}

// MB_OK: Enter and Esc both answer it. Owned by the main window, which stays
// disabled while the box is up. The button pressed.
int ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT icon, UINT buttons = MB_OK) {
  CentringHook = SetWindowsHookExW(WH_CBT, CentreBox, nullptr, GetCurrentThreadId());
  const int pressed = MessageBoxW(owner, text.c_str(), caption.c_str(), buttons | MB_APPLMODAL | icon);
  if (CentringHook) {
    UnhookWindowsHookEx(CentringHook);
    CentringHook = nullptr;
  }
  return pressed;
}

}  // namespace

void TApplication::ShowNotice(std::string_view text) const {
  ShowBox(MainForm, WideFromUtf8(std::string(text)), Title, 0);
}

bool TApplication::AskYesNo(const std::wstring& text) const {
  return ShowBox(MainForm, text, Title, MB_ICONQUESTION, MB_YESNO | MB_DEFBUTTON1) == IDYES;
}

void TApplication::ShowError(std::string_view message) const {
  ShowBox(MainForm, WideFromUtf8(std::string(message)) + L".", Title, MB_ICONSTOP);
}

namespace {

constexpr int kCopyListButton = 100;

// Puts `text` on the clipboard, lines ending as Windows ends them.
void CopyToClipboard(HWND owner, const std::wstring& text) {
  std::wstring lines;
  for (const wchar_t c : text) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (lines.size() + 1) * sizeof(wchar_t));
  if (memory) {
    memcpy(GlobalLock(memory), lines.c_str(), (lines.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

// Esc presses OK, as in the message boxes, whether or not the system's task
// dialog takes it as a cancel of a box without a Cancel button.
LRESULT CALLBACK EscPressesOk(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && lParam == 0) {
    PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(dialog, EscPressesOk, 1);
  return DefSubclassProc(dialog, message, wParam, lParam);
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

RECT RectIn(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Wine's task dialog sizes its check box and its own buttons to their text
// alone: the check box's caption wraps a word before its end, a hair from
// the box's edge ("このドロップではもう表示し / ない"), and "Copy the whole list"
// has no room around its text. Each is widened, into the room beside it, to
// what its text needs; where the system left that room, nothing moves.
void FitBoxControls(HWND dialog) {
  const int dpi = WindowPixelsPerInch(dialog);
  std::vector<HWND> children;
  EnumChildWindows(dialog, AddChild, reinterpret_cast<LPARAM>(&children));
  std::vector<HWND> buttons;
  HWND check = nullptr;
  for (HWND child : children) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    // Not shown yet: the box is being made.
    if (lstrcmpiW(kind, L"Button") != 0 || !(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
    const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
      check = child;
    } else {
      buttons.push_back(child);
    }
  }
  RECT client;
  GetClientRect(dialog, &client);
  const int gap = MulDiv(8, dpi, 96);
  const auto font = [](HWND control) { return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)); };
  // Right of the check box, up to the first button on its row.
  if (check) {
    const RECT box = RectIn(dialog, check);
    int room = client.right - gap;
    for (HWND button : buttons) {
      const RECT other = RectIn(dialog, button);
      if (other.left >= box.left && other.top < box.bottom && other.bottom > box.top) {
        room = std::min<int>(room, other.left - gap);
      }
    }
    const int needed = CheckBoxWidth(CaptionExtent(check, font(check), Utf8FromWide(WindowText(check))), dpi);
    if (box.right - box.left < needed) {
      SetWindowPos(check, nullptr, 0, 0, std::min<int>(needed, room - box.left), box.bottom - box.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // A button of the program's own grows leftwards, its right edge kept, as
  // far as the box's left margin or the button before it.
  const HWND copy = GetDlgItem(dialog, kCopyListButton);
  if (copy && (GetWindowLongW(copy, GWL_STYLE) & WS_VISIBLE)) {
    const RECT button = RectIn(dialog, copy);
    int leftmost = gap;
    for (HWND other : buttons) {
      const RECT rect = RectIn(dialog, other);
      if (other != copy && rect.right <= button.left && rect.top < button.bottom && rect.bottom > button.top) {
        leftmost = std::max<int>(leftmost, rect.right + gap / 2);
      }
    }
    const int needed = CaptionExtent(copy, font(copy), Utf8FromWide(WindowText(copy))).cx + 2 * MulDiv(10, dpi, 96);
    if (button.right - button.left < needed) {
      const int left = std::max<int>(leftmost, button.right - needed);
      SetWindowPos(copy, nullptr, left, button.top, button.right - left, button.bottom - button.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

// `list`: the whole list of notices not shown, for the copy button, or null.
HRESULT CALLBACK BoxEvent(HWND dialog, UINT event, WPARAM wParam, LPARAM, LONG_PTR list) {
  if (event == TDN_CREATED) {
    SetWindowSubclass(dialog, EscPressesOk, 1, 0);
    FitBoxControls(dialog);
    // At the centre of the screen, as the message boxes are.
    RECT rect;
    GetWindowRect(dialog, &rect);
    SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (event == TDN_BUTTON_CLICKED && static_cast<int>(wParam) == kCopyListButton && list) {
    CopyToClipboard(dialog, *reinterpret_cast<const std::wstring*>(list));
    return S_FALSE;  // the box stays up
  }
  return S_OK;
}

// A task dialog owned by the main window and centred on the screen, as the
// message boxes are: the text, OK, which Enter and Esc both press.
TASKDIALOGCONFIG BoxConfig(const TApplication& application, const std::wstring& text) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = application.MainForm;
  config.hInstance = application.Instance;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  // Enter presses OK, as in the message boxes, even where a button of the
  // box's own comes first.
  config.nDefaultButton = IDOK;
  config.pszWindowTitle = application.Title.c_str();
  config.pszContent = text.c_str();
  config.pfCallback = BoxEvent;
  return config;
}

}  // namespace

bool TApplication::ShowDropNotice(const std::wstring& text) const {
  TASKDIALOGCONFIG config = BoxConfig(*this, text);
  const std::wstring noMore = LoadText(IDS_SHOW_NO_MORE);
  config.pszVerificationText = noMore.c_str();
  BOOL checked = FALSE;
  return SUCCEEDED(TaskDialogIndirect(&config, nullptr, nullptr, &checked)) && checked;
}

void TApplication::ShowDropEnd(const std::wstring& text, bool error, const std::wstring& wholeList) const {
  TASKDIALOGCONFIG config = BoxConfig(*this, text);
  if (error) config.pszMainIcon = TD_ERROR_ICON;
  const std::wstring copy = LoadText(IDS_COPY_LIST);
  const TASKDIALOG_BUTTON button{kCopyListButton, copy.c_str()};
  if (!wholeList.empty()) {
    config.pButtons = &button;
    config.cButtons = 1;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&wholeList);
  }
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

SIZE CaptionExtent(HWND control, HFONT font, const std::string& caption) {
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font);
  const std::wstring text = WideFromUtf8(caption);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return {extent.cx, metrics.tmHeight};
}

int CheckBoxWidth(SIZE caption, int pixelsPerInch) {
  // The box itself, the gap after it, the caption, and room for the focus
  // rectangle around it.
  return MulDiv(GetSystemMetrics(SM_CXMENUCHECK), pixelsPerInch, ScreenPixelsPerInch()) + MulDiv(4, pixelsPerInch, 96) +
         caption.cx + MulDiv(2, pixelsPerInch, 96);
}

std::wstring LoadText(UINT id) {
  const wchar_t* text = nullptr;
  const int length = LoadStringW(Application.Instance, id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

int WindowPixelsPerInch(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = getDpiForWindow && window ? getDpiForWindow(window) : 0;
  return dpi ? static_cast<int>(dpi) : ScreenPixelsPerInch();
}

bool TCheckBox::Checked() const {
  return SendMessageW(Handle, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) const {
  SendMessageW(Handle, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

int ScreenPixelsPerInch() {
  const HDC screen = GetDC(nullptr);
  const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return pixelsPerInch;
}

std::wstring InstalledFace(const std::string& wanted, bool bold) {
  return WideFromUtf8(
      ChooseFace(wanted, bold, [](const std::string& face) { return FaceInstalled(WideFromUtf8(face)); }));
}

HFONT CreateLayoutFont(const TFontLayout& font, bool underline) {
  LOGFONTW description{};
  description.lfHeight = -font.Height;  // character height, as the layout gives it
  description.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  description.lfUnderline = underline;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = OUT_DEFAULT_PRECIS;
  description.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(description.lfFaceName, InstalledFace(font.Name, font.Bold).c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&description);
}
