#include "Forms.h"

#include "WideText.h"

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
// disabled while the box is up.
void ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT icon) {
  CentringHook = SetWindowsHookExW(WH_CBT, CentreBox, nullptr, GetCurrentThreadId());
  MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_APPLMODAL | icon);
  if (CentringHook) {
    UnhookWindowsHookEx(CentringHook);
    CentringHook = nullptr;
  }
}

}  // namespace

void TApplication::ShowNotice(std::string_view text) const {
  ShowBox(MainForm, WideFromUtf8(std::string(text)), Title, 0);
}

void TApplication::ShowError(std::string_view message) const {
  ShowBox(MainForm, WideFromUtf8(std::string(message)) + L".", Title, MB_ICONSTOP);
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

HFONT CreateLayoutFont(const TFontLayout& font) {
  LOGFONTW description{};
  description.lfHeight = -font.Height;  // character height, as the layout gives it
  description.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = OUT_DEFAULT_PRECIS;
  description.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(description.lfFaceName, InstalledFace(font.Name, font.Bold).c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&description);
}
