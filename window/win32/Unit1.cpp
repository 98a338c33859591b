#include "Unit1.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "Notices.h"
#include "Texts.h"
#include "system/Process.h"

namespace {

constexpr wchar_t kFormClass[] = L"TForm1";

// Control identifiers: none of them IDOK or IDCANCEL, which Enter and Esc send.
constexpr int kFirstControlId = 101;

// Notices not shown that the last box lists itself; the whole list is a
// button away.
constexpr std::size_t kListedNotices = 20;

int Scale(int value, int pixelsPerInch, int from) {
  return MulDiv(value, pixelsPerInch, from);
}

// `text` shortened in its middle with "..." until it is no wider than
// `width` in the font selected into `dc`.
std::wstring ElideMiddle(HDC dc, const std::wstring& text, int width) {
  const auto fits = [&](const std::wstring& candidate) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, candidate.c_str(), static_cast<int>(candidate.size()), &extent);
    return extent.cx <= width;
  };
  if (fits(text)) return text;
  for (std::size_t kept = text.size(); kept-- > 0;) {
    const std::size_t head = kept / 2;
    const std::wstring candidate = text.substr(0, head) + L"..." + text.substr(text.size() - (kept - head));
    if (fits(candidate)) return candidate;
  }
  return L"...";
}

TDropTexts DropTexts() {
  TDropTexts texts;
  texts.Counts = Utf8FromWide(LoadText(IDS_COUNTS));
  texts.CountsNotDone = Utf8FromWide(LoadText(IDS_COUNTS_NOT_DONE));
  texts.Stopped = Utf8FromWide(LoadText(IDS_STOPPED));
  texts.NotShown = Utf8FromWide(LoadText(IDS_NOT_SHOWN));
  texts.More = Utf8FromWide(LoadText(IDS_MORE));
  texts.PatchOne = Utf8FromWide(LoadText(IDS_PATCH_ONE));
  texts.PatchSeveral = Utf8FromWide(LoadText(IDS_PATCH_SEVERAL));
  return texts;
}

}  // namespace

TFormLayout LoadForm1Layout() {
  const HRSRC resource = FindResourceW(Application.Instance, L"FORM1", MAKEINTRESOURCEW(10));  // RT_RCDATA
  const HGLOBAL loaded = resource ? LoadResource(Application.Instance, resource) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!data) throw std::runtime_error("the window's layout resource is missing");
  return ParseFormLayout(std::string_view(data, SizeofResource(Application.Instance, resource)));
}

TForm1::TForm1(int pixelsPerInch) {
  INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&commonControls);
  Layout = LoadForm1Layout();
  Scaled = ScaleFormLayout(Layout, pixelsPerInch ? pixelsPerInch : ScreenPixelsPerInch());

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = Application.Instance;
  windowClass.hIcon = LoadIconW(Application.Instance, L"FORM1ICON");
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  RegisterClassW(&windowClass);

  // Sizeable frame, system menu and minimise button; no maximise button.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, WideFromUtf8(Scaled.Caption).c_str(), style, Scaled.Left, Scaled.Top,
                  Scaled.Width, Scaled.Height, Application.Handle, nullptr, Application.Instance, this);
  if (!Handle) throw std::runtime_error("cannot create the main window");
  if (!Application.MainForm) Application.MainForm = Handle;

  CreateControls(Scaled);
  // Laid out for the screen the window is on.
  PlaceControls(pixelsPerInch ? pixelsPerInch : WindowPixelsPerInch(Handle));
  FormCreate();
}

TForm1::~TForm1() {
  Drop.reset();  // ends after the current file
  if (Handle) DestroyWindow(Handle);
  if (FormFont) DeleteObject(FormFont);
  if (LabelFont) DeleteObject(LabelFont);
  if (LabelHoverFont) DeleteObject(LabelHoverFont);
}

void TForm1::CreateControls(const TFormLayout& layout) {
  // Created in the fields' order, which is also the tab order of the check boxes.
  int id = kFirstControlId;
  for (const TControlLayout& control : layout.Controls) {
    const bool isLabel = control.Class == "TLabel";
    // The label tells of clicks: it opens the file dialog. Tab reaches it
    // after the check boxes.
    const DWORD style = WS_CHILD | WS_VISIBLE |
                        (isLabel ? SS_LEFT | SS_NOPREFIX | SS_NOTIFY | WS_TABSTOP
                                 : BS_AUTOCHECKBOX | (control.TabOrder >= 0 ? WS_TABSTOP : 0));
    const HWND handle =
        CreateWindowExW(0, isLabel ? L"STATIC" : L"BUTTON", WideFromUtf8(control.Caption).c_str(), style, control.Left,
                        control.Top, control.Width, control.Height, Handle,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), Application.Instance, nullptr);
    if (control.Name == "CheckBox1") CheckBox1.Handle = handle;
    if (control.Name == "CheckBox2") CheckBox2.Handle = handle;
    if (control.Name == "Label1") Label1.Handle = handle;
    if (control.Name == "CheckBox3") CheckBox3.Handle = handle;
    if (!isLabel) SendMessageW(handle, BM_SETCHECK, control.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  // Last in the tab order, which follows the order of the window's children.
  SetWindowPos(Label1.Handle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowSubclass(Label1.Handle, LabelProc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetFocus(CheckBox1.Handle);

  // The captions stay as they are; what they do is said in the user's language.
  ToolTips =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle, nullptr, Application.Instance, nullptr);
  for (const auto& [control, text] :
       {std::pair{CheckBox1.Handle, IDS_TIP_CHECKBOX1}, std::pair{CheckBox2.Handle, IDS_TIP_CHECKBOX2},
        std::pair{CheckBox3.Handle, IDS_TIP_CHECKBOX3}, std::pair{Label1.Handle, IDS_TIP_LABEL1}}) {
    std::wstring tip = LoadText(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Handle;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = tip.data();
    SendMessageW(ToolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void TForm1::PlaceControls(int pixelsPerInch) {
  Scaled = ScaleFormLayout(Layout, pixelsPerInch);
  MinimumSize = {};  // the size laid out for this resolution is not held to the last one's least
  const HFONT oldFormFont = FormFont;
  const HFONT oldLabelFont = LabelFont;
  const HFONT oldLabelHoverFont = LabelHoverFont;
  FormFont = CreateLayoutFont(Scaled.Font);
  SendMessageW(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont), FALSE);
  SetWindowPos(Handle, nullptr, 0, 0, Scaled.Width, Scaled.Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  RECT client{};
  GetClientRect(Handle, &client);
  RECT used{};  // every control, as placed
  for (const TControlLayout& control : Scaled.Controls) {
    const bool isLabel = control.Class == "TLabel";
    const HWND handle = isLabel                       ? Label1.Handle
                        : control.Name == "CheckBox1" ? CheckBox1.Handle
                        : control.Name == "CheckBox2" ? CheckBox2.Handle
                                                      : CheckBox3.Handle;
    HFONT font = FormFont;
    if (control.OwnFont) {
      LabelFont = CreateLayoutFont(control.Font);
      LabelHoverFont = CreateLayoutFont(control.Font, true);
      font = LabelFont;
    }
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    const SIZE text = CaptionExtent(handle, font, control.Caption);
    int width = control.Width;
    int height = control.Height;
    if (control.AutoSize) {
      // The label fits its text.
      width = text.cx;
      height = text.cy;
    } else if (!isLabel && control.Width < CheckBoxWidth(text, pixelsPerInch)) {
      // The face drawn may be wider than the one laid out: a box grows to its
      // caption, as far as the window allows, rather than cut it off.
      width =
          std::min<int>(CheckBoxWidth(text, pixelsPerInch), std::max<int>(client.right - control.Left, control.Width));
    }
    SetWindowPos(handle, nullptr, control.Left, control.Top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    used.right = std::max<LONG>(used.right, control.Left + width);
    used.bottom = std::max<LONG>(used.bottom, control.Top + height);
  }
  // Whatever the frame takes at this resolution, no control is ever cut off,
  // and the window is never made smaller than all of them.
  RECT frame{};
  GetWindowRect(Handle, &frame);
  MinimumSize = {used.right + (frame.right - frame.left - client.right),
                 used.bottom + (frame.bottom - frame.top - client.bottom)};
  if (used.right > client.right || used.bottom > client.bottom) {
    SetWindowPos(Handle, nullptr, 0, 0, frame.right - frame.left + std::max<LONG>(0, used.right - client.right),
                 frame.bottom - frame.top + std::max<LONG>(0, used.bottom - client.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SendMessageW(ToolTips, TTM_SETMAXTIPWIDTH, 0, Scale(320, pixelsPerInch, 96));
  if (Drop) PlaceLabel();
  if (oldFormFont) DeleteObject(oldFormFont);
  if (oldLabelFont) DeleteObject(oldLabelFont);
  if (oldLabelHoverFont) DeleteObject(oldLabelHoverFont);
}

// During a drop the label shows its progress, in the window's font, in the
// room between the second and the last check box; between drops, "DROP ME!".
void TForm1::PlaceLabel() {
  const TControlLayout* above = nullptr;
  const TControlLayout* label = nullptr;
  const TControlLayout* below = nullptr;
  for (const TControlLayout& control : Scaled.Controls) {
    if (control.Name == "CheckBox2") above = &control;
    if (control.Name == "Label1") label = &control;
    if (control.Name == "CheckBox3") below = &control;
  }
  if (!above || !label || !below) return;
  if (Drop) {
    // Two lines, centred in the room between the check boxes.
    RECT client{};
    GetClientRect(Handle, &client);
    SendMessageW(Label1.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont), TRUE);
    const int room = below->Top - (above->Top + above->Height);
    const int lines = 2 * CaptionExtent(Label1.Handle, FormFont, "0").cy;
    const int top = above->Top + above->Height + std::max(0, (room - lines) / 2);
    SetWindowPos(Label1.Handle, nullptr, label->Left, top, std::max<int>(0, client.right - label->Left),
                 std::max(lines, below->Top - top), SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowTextW(Label1.Handle, WideFromUtf8(label->Caption).c_str());
    SendMessageW(Label1.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(LabelHovered ? LabelHoverFont : LabelFont), TRUE);
    const SIZE text = CaptionExtent(Label1.Handle, LabelFont, label->Caption);
    SetWindowPos(Label1.Handle, nullptr, label->Left, label->Top, text.cx, text.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm1::FormCreate() {
  DragAcceptFiles(Handle, TRUE);
  // The window's top-left corner, not its centre, goes to the screen's centre.
  SetWindowPos(Handle, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::WMDropFiles(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // Each path at its full length, however long.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    paths.push_back(Utf8FromWide(path));
  }
  // The names are all the drop carries: released now, so the program the
  // files were dragged from never waits for them.
  DragFinish(drop);
  StartDrop(paths);
}

void TForm1::StartDrop(const std::vector<std::string>& paths) {
  // One drop at a time, and none while a box of the last one is up.
  if (Drop || ShowingBox || paths.empty() || !Handle) return;
  // Read once: the drop keeps these options whatever happens to the check boxes.
  const TRewriteOptions options = Options();
  DragAcceptFiles(Handle, FALSE);  // till the drop's last box is answered
  HoverLabel(false);
  const HWND window = Handle;
  LastProgress = TDropProgress();
  Drop = std::make_unique<TDrop>(paths, options, [window] { PostMessageW(window, WM_DROPWOKE, 0, 0); });
  PlaceLabel();
  SetWindowTextW(Label1.Handle, L"...");
}

void TForm1::DropWoke() {
  // A box of the drop is up: its answer takes the drop on.
  if (!Drop || ShowingBox) return;
  const TDropState state = Drop->Take();
  ShowProgress(state.Progress);
  if (state.Question) {
    ShowingBox = true;
    const bool write = Application.AskYesNo(WideFromUtf8(DropQuestionText(*state.Question, DropTexts())));
    ShowingBox = false;
    if (Drop) Drop->AnswerQuestion(write);
    if (Handle) PostMessageW(Handle, WM_DROPWOKE, 0, 0);
    return;
  }
  if (state.Notice) {
    ShowingBox = true;
    bool noMore = false;
    // The notice's own text, then (in a drop of more files) the file's name,
    // then what the system said of it, each on a line.
    std::string text = state.Notice->Text;
    if (!state.Progress.Single) text += '\n' + state.Notice->Name;
    if (!state.Notice->Reason.empty()) text += '\n' + state.Notice->Reason;
    if (state.Progress.Single) {
      Application.ShowNotice(text);
    } else {
      noMore = Application.ShowDropNotice(WideFromUtf8(text));
    }
    ShowingBox = false;
    if (Drop) Drop->Answer(noMore);
    if (Handle) PostMessageW(Handle, WM_DROPWOKE, 0, 0);
    return;
  }
  if (state.Finished) EndDrop(state.Progress.Single);
}

void TForm1::ShowProgress(const TDropProgress& progress) {
  if (!progress.Counted) return;
  LastProgress = progress;
  std::wstring text = std::to_wstring(progress.Done) + L" / " + std::to_wstring(progress.Total);
  if (!progress.Current.empty()) {
    RECT label{};
    GetClientRect(Label1.Handle, &label);
    const HDC dc = GetDC(Label1.Handle);
    const HGDIOBJ previous = SelectObject(dc, FormFont);
    text += L"\r\n" + ElideMiddle(dc, WideFromUtf8(progress.Current), label.right - 2);
    SelectObject(dc, previous);
    ReleaseDC(Label1.Handle, dc);
  }
  SetWindowTextW(Label1.Handle, text.c_str());
}

void TForm1::EndDrop(bool single) {
  const TDropEnd end = Drop->End();
  Drop.reset();
  PlaceLabel();
  // The window takes the next drop once the last box is answered: a drop
  // meanwhile would stack its boxes over this one's.
  ShowingBox = true;
  ShowDropEnd(end, single);
  ShowingBox = false;
  if (Handle) DragAcceptFiles(Handle, TRUE);
}

void TForm1::ShowDropEnd(const TDropEnd& end, bool single) {
  const TDropTexts texts = DropTexts();
  if (single) {
    if (end.Error) {
      Application.ShowError(*end.Error);
    } else {
      Application.ShowNotice(end.Stopped ? texts.Stopped : std::string(notice::Complete));
    }
    return;
  }
  std::string text;
  if (end.Error) {
    text = *end.Error + '.';
    if (!end.ErrorName.empty()) text += '\n' + end.ErrorName;
  } else {
    text = end.Stopped ? texts.Stopped : std::string(notice::Complete);
  }
  text += "\n\n" + DropSummary(end, texts, kListedNotices);
  Application.ShowDropEnd(WideFromUtf8(text), end.Error.has_value(),
                          end.Hidden.size() > kListedNotices ? WideFromUtf8(DropHiddenList(end, texts)) : L"");
}

void TForm1::ChooseFiles() {
  if (Drop || ShowingBox) return;
  const std::wstring title = LoadText(IDS_CHOOSE_FILES);
  std::wstring filter =
      LoadText(IDS_TIM_IMAGES) + L'\0' + L"*.tim" + L'\0' + LoadText(IDS_ALL_FILES) + L'\0' + L"*.*" + L'\0';
  // Room for thousands of names.
  std::vector<wchar_t> names(1 << 20, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = static_cast<DWORD>(names.size());
  dialog.lpstrTitle = title.c_str();
  dialog.Flags =
      OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return;
  // One file: its path. Several: the folder, then each name, each ending in
  // a zero, and one more zero.
  std::vector<std::string> paths;
  const wchar_t* part = names.data();
  const std::wstring first = part;
  part += wcslen(part) + 1;
  if (!*part) paths.push_back(Utf8FromWide(first));
  // (The folder of a drive's root ends in its separator.)
  const std::wstring folder = !first.empty() && first.back() == L'\\' ? first : first + L'\\';
  for (; *part; part += wcslen(part) + 1) paths.push_back(Utf8FromWide(folder + part));
  StartDrop(paths);
}

void TForm1::HoverLabel(bool hovered) {
  if (hovered == LabelHovered) return;
  LabelHovered = hovered;
  if (Drop) return;  // the progress keeps the window's font
  SendMessageW(Label1.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(hovered ? LabelHoverFont : LabelFont), TRUE);
}

LRESULT CALLBACK TForm1::LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  TForm1& form = *reinterpret_cast<TForm1*>(data);
  switch (message) {
    case WM_MOUSEMOVE:
      if (!form.LabelHovered && !form.Drop) {
        TRACKMOUSEEVENT leave{sizeof leave, TME_LEAVE, label, 0};
        TrackMouseEvent(&leave);
        form.HoverLabel(true);
      }
      break;
    case WM_MOUSELEAVE:
      form.HoverLabel(false);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(label, nullptr, TRUE);
      break;
    case WM_KEYDOWN:
      // The space bar presses it, as it presses a button.
      if (wParam == VK_SPACE) {
        SendMessageW(GetParent(label), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(label), STN_CLICKED),
                     reinterpret_cast<LPARAM>(label));
        return 0;
      }
      break;
    case WM_PAINT: {
      const LRESULT painted = DefSubclassProc(label, message, wParam, lParam);
      // The focus rectangle, unless the system hides it till the keyboard is used.
      if (GetFocus() == label && !form.Drop && !(SendMessageW(label, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        RECT rect;
        GetClientRect(label, &rect);
        const HDC dc = GetDC(label);
        DrawFocusRect(dc, &rect);
        ReleaseDC(label, dc);
      }
      return painted;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(label, LabelProc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(label, message, wParam, lParam);
}

TRewriteOptions TForm1::Options() const {
  TRewriteOptions options;
  options.SemiTransparent = CheckBox1.Checked();
  options.BlackTransparent = CheckBox2.Checked();
  options.MakeBackup = CheckBox3.Checked();
  return options;
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->Handle = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return DefWindowProcW(window, message, wParam, lParam);
  // No exception crosses into the system's code: it ends in the error box.
  try {
    return form->HandleMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    Application.ShowError(error.what());
  } catch (...) {
    Application.ShowError("Unexpected error");
  }
  return 0;
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DROPFILES:
      WMDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_DROPWOKE:
      DropWoke();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && lParam == 0) {
        // Esc ends a drop after its current file.
        if (Drop) Drop->Stop();
        return 0;
      }
      if ((LOWORD(wParam) == IDOK && lParam == 0) ||
          (reinterpret_cast<HWND>(lParam) == Label1.Handle && HIWORD(wParam) == STN_CLICKED)) {
        // Enter, or a click on "DROP ME!".
        ChooseFiles();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == Label1.Handle && !Drop) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_GETMINMAXINFO:
      if (MinimumSize.cx > 0) {
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {MinimumSize.cx, MinimumSize.cy};
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a screen of another resolution: laid out anew for it, where
      // the system suggests.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(Handle, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      PlaceControls(HIWORD(wParam));
      return 0;
    }
    case WM_SIZE:
      // The file under way fitted again to the room the window now leaves it.
      if (Drop) {
        PlaceLabel();
        ShowProgress(LastProgress);
      }
      break;
    case WM_CTLCOLORSTATIC: {
      // The label in black on the window's face colour; check boxes on the face too.
      const HDC dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == Label1.Handle) SetTextColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
      // Keyboard focus comes back to the check box that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focused = GetFocus();
        if (focused && IsChild(Handle, focused)) LastFocus = focused;
      } else {
        SetFocus(LastFocus ? LastFocus : CheckBox1.Handle);
      }
      return 0;
    case WM_SYSCOMMAND:
      // Minimising the main window minimises the program, task bar button and all.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application.MainForm == Handle && Application.Handle) {
        ShowWindow(Application.Handle, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_CLOSE:
    case WM_DESTROY:
      // A drop under way ends after its current file, and says no more.
      if (Drop) Drop->Stop();
      if (message == WM_CLOSE) break;
      DragAcceptFiles(Handle, FALSE);
      if (Application.MainForm == Handle) {
        Application.MainForm = nullptr;
        PostQuitMessage(0);
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
      Handle = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(Handle, message, wParam, lParam);
}
