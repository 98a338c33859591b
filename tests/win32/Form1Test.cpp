// The real window under Wine: real WM_DROPFILES messages built as the shell
// builds them, and the real message boxes read off the screen and answered.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <commctrl.h>
#include <dlgs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "FormLayout.h"
#include "Forms.h"
#include "TestSupport.h"
#include "Texts.h"
#include "Unit1.h"
#include "system/WideText.h"

namespace {

// A box as the user saw it: a message box or a task dialog.
struct SeenBox {
  std::wstring Caption;
  std::wstring Text;
  bool HasIcon = false;
  int Buttons = 0;
  std::wstring CheckText;  // its check box, if it has one
  std::wstring Focused;    // the control that has the keyboard: what Enter presses
  bool OwnerDisabled = false;
  POINT Centre{};
};

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The child windows of `parent`, all levels down, in order.
std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The visible windows of the thread `thread`.
std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> found;
  EnumThreadWindows(thread, AddWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool IsCheckBox(HWND control) {
  const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  return ClassOf(control) == L"Button" && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

// The check box of a box (a task dialog's "show no more"), if it has one.
HWND CheckBoxOf(HWND box) {
  for (HWND child : Descendants(box)) {
    if (IsCheckBox(child) && IsWindowVisible(child)) return child;
  }
  return nullptr;
}

std::wstring OwnTitle();

// Watches the main thread's windows from a second thread; each box captioned
// with the program's title that appears is read and then answered,
// alternately with Esc, Enter and a click on OK, as a user would.
class BoxWatcher {
 public:
  explicit BoxWatcher(HWND owner) : Owner(owner), MainThread(GetCurrentThreadId()) {
    Worker = std::thread([this] { Watch(); });
  }
  ~BoxWatcher() {
    Stop = true;
    Worker.join();
  }
  // Runs on the watcher's thread with each box's number before it is answered.
  std::function<void(std::size_t, HWND)> OnBox;
  // A question (Yes and No) is answered Yes by Enter, its default, or No.
  bool AnswerQuestionsYes = true;

  std::vector<SeenBox> Boxes() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
  }

 private:
  void Watch() {
    while (!Stop) {
      HWND box = nullptr;
      EnumThreadWindows(MainThread, FindBox, reinterpret_cast<LPARAM>(&box));
      if (box) Answer(box);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void Answer(HWND box) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // settled
    SeenBox seen;
    seen.Caption = TextOf(box);
    for (HWND child : Descendants(box)) {
      if (!IsWindowVisible(child)) continue;
      const std::wstring kind = ClassOf(child);
      const LONG style = GetWindowLongW(child, GWL_STYLE);
      if (lstrcmpiW(kind.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
          if (SendMessageW(child, STM_GETICON, 0, 0) != 0) seen.HasIcon = true;
        } else if (!TextOf(child).empty()) {
          seen.Text += (seen.Text.empty() ? L"" : L"\n") + TextOf(child);
        }
      } else if (lstrcmpiW(kind.c_str(), L"Button") == 0) {
        if (IsCheckBox(child)) {
          seen.CheckText = TextOf(child);
        } else {
          ++seen.Buttons;
        }
      }
    }
    // A task dialog draws its icon itself.
    seen.HasIcon = seen.HasIcon || IconShown(box);
    GUITHREADINFO input{};
    input.cbSize = sizeof input;
    if (GetGUIThreadInfo(MainThread, &input) && input.hwndFocus) seen.Focused = TextOf(input.hwndFocus);
    seen.OwnerDisabled = !IsWindowEnabled(Owner);
    RECT rect;
    GetWindowRect(box, &rect);
    seen.Centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    std::size_t count;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Seen.push_back(seen);
      count = Seen.size();
    }
    if (OnBox) OnBox(count, box);
    if (const HWND yes = GetDlgItem(box, IDYES)) {
      if (AnswerQuestionsYes) {
        PostMessageW(yes, WM_KEYDOWN, VK_RETURN, 0);
      } else {
        PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
      }
    } else {
      switch (count % 3) {
        case 1:
          PostMessageW(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
          break;
        case 2:
          PostMessageW(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_RETURN, 0);
          break;
        default:
          PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
          break;
      }
    }
    // Wait until it is gone before looking for the next one.
    for (int i = 0; i < 250 && IsWindow(box) && IsWindowVisible(box); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Whether the task dialog shows an icon: the stop sign's red among its pixels.
  static bool IconShown(HWND box) {
    RECT client;
    GetClientRect(box, &client);
    const HDC dc = GetDC(box);
    bool red = false;
    for (int y = 0; y < std::min<LONG>(client.bottom, 80) && !red; y += 2) {
      for (int x = 0; x < std::min<LONG>(client.right, 80) && !red; x += 2) {
        const COLORREF pixel = GetPixel(dc, x, y);
        red = GetRValue(pixel) > 180 && GetGValue(pixel) < 80 && GetBValue(pixel) < 80;
      }
    }
    ReleaseDC(box, dc);
    return red;
  }

  static BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && ClassOf(window) == L"#32770" && TextOf(window) == OwnTitle()) {
      *reinterpret_cast<HWND*>(found) = window;
      return FALSE;
    }
    return TRUE;
  }

  HWND Owner;
  DWORD MainThread;
  std::atomic<bool> Stop{false};
  std::mutex Mutex;
  std::vector<SeenBox> Seen;
  std::thread Worker;
};

// A drop handle as the shell makes it: DROPFILES, then the wide paths, each
// ending in a zero, and one more zero.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& path : paths) list += WideFromUtf8(path) + L'\0';
  list += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  const HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// Wine's own names of a file: the Linux path of a Windows one and back
// (kernel32 exports them under Wine only).
std::string UnixPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = toUnix ? toUnix(WideFromUtf8(path).c_str()) : nullptr;
  if (!unix) return {};
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

std::wstring DosPath(const std::string& unixPath) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  static const auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* dos = toDos ? toDos(unixPath.c_str()) : nullptr;
  if (!dos) return {};
  std::wstring result(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

// The Linux program that drops files through the X server as a file manager
// does (tests/qt/XdndDrop.cpp), where the build names it: under Wine, whose
// windows take such drops from the X server and hand them over as
// WM_DROPFILES.
std::string XdndDrop() {
  const char* helper = std::getenv("QUORVEL_XDND_DROP");
  return helper && !DosPath(helper).empty() ? std::string(helper) : std::string();
}

std::wstring Quoted(const std::string& text) {
  return L"\"" + WideFromUtf8(text) + L"\"";
}

std::wstring OwnTitle() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return WideFromUtf8(ApplicationTitle(Utf8FromWide(path)));
}

class Form1Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Application.Initialize(GetModuleHandleW(nullptr)); }

  void SetUp() override {
    Form = std::make_unique<TForm1>();
    ShowWindow(Form->Handle, SW_SHOWNORMAL);
  }
  void TearDown() override {
    // Not the program's end: no quit message for the next test's boxes to see.
    Application.MainForm = nullptr;
    Form.reset();
  }

  using OnBox = std::function<void(std::size_t, HWND)>;

  // Runs the window's messages as the program's loop does, `onTick` between
  // them, until `done`.
  void Pump(const std::function<bool()>& done, const std::function<void()>& onTick = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      // Looked at after each message: what it waits for may last only until
      // the next one.
      while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;  // the program would end; the test goes on
        if (Form->Handle && IsDialogMessageW(Form->Handle, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (onTick) onTick();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    // The quit message of a window closed meanwhile would end the next
    // modal loop of the test program (a box, the file dialog) at once.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ASSERT_TRUE(done()) << "timed out";
  }

  // Runs the window's messages until `done`, for `milliseconds` at most;
  // whether it is done.
  bool PumpFor(int milliseconds, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        if (Form->Handle && IsDialogMessageW(Form->Handle, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return done();
  }

  // Runs `start`, which begins a drop, and answers the boxes until the drop
  // has ended (or the window is gone); returns the boxes the user saw.
  std::vector<SeenBox> Watching(const std::function<void()>& start, OnBox onBox = {},
                                const std::function<void()>& onTick = {}) {
    BoxWatcher watcher(Form->Handle);
    watcher.OnBox = std::move(onBox);
    watcher.AnswerQuestionsYes = AnswerQuestionsYes;
    start();
    Pump([this] { return !Form->Handle || !Form->Dropping(); }, onTick);
    return watcher.Boxes();
  }

  // Drops the files on the window as the shell does; where the build names
  // the X server's drop program, through the X server, from that program.
  std::vector<SeenBox> Drop(const std::vector<std::string>& paths, OnBox onBox = {},
                            const std::function<void()>& onTick = {}) {
    return Watching(
        [&] {
          if (!XdndDrop().empty()) {
            const std::string answer = DropThroughX(paths);
            EXPECT_EQ(answer.rfind("accepted ", 0), 0u) << "the drop through the X server: " << answer;
            return;
          }
          SendMessageW(Form->Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
          EXPECT_TRUE(Form->Dropping()) << "the drop is acknowledged at once and goes on behind it";
        },
        std::move(onBox), onTick);
  }

  // Runs the X server's drop program on the files, dropping them at the
  // middle of the window (or at `at` on the screen), and the window's
  // messages until it has its answer: "accepted" and the milliseconds the
  // window took, or "refused". With `pump` false the window's thread is in
  // a box's own loop meanwhile, which runs the window's messages itself.
  std::string DropThroughX(const std::vector<std::string>& paths, std::optional<POINT> where = {}, bool pump = true) {
    RECT client;
    GetClientRect(Form->Handle, &client);
    POINT at{client.right / 2, client.bottom / 2};
    ClientToScreen(Form->Handle, &at);
    if (where) at = *where;
    const std::string answer = Answers.Path("answer" + std::to_string(++XdndDrops));
    std::wstring line = Quoted(XdndDrop()) + L" -o " + Quoted(UnixPath(answer)) + L" " + std::to_wstring(at.x) + L" " +
                        std::to_wstring(at.y);
    for (const std::string& path : paths) line += L" " + Quoted(UnixPath(path));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine starts a Linux program as a process of its own, without a handle
    // to wait on: its answer comes as a file.
    const std::wstring program = DosPath(XdndDrop());
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return "not started: " + std::to_string(GetLastError());
    }
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    if (pump) {
      Pump([&] { return Exists(answer); });
    } else {
      for (int i = 0; i < 1500 && !Exists(answer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto text = ReadBytes(answer);
    return text ? std::string(text->begin(), text->end() - (text->empty() ? 0 : 1)) : std::string();
  }

  TempFolder Answers;  // the drop program's answers
  bool AnswerQuestionsYes = true;
  int XdndDrops = 0;

  std::wstring LabelText() const { return TextOf(Form->Label1.Handle); }

  // `count` TIM files in the folder `name`, in the order a walk takes them,
  // with a file that is not to be walked beside them.
  std::vector<std::string> MakeGame(const std::string& name, int count) {
    CreateDirectoryW(WideFromUtf8(Folder.Path(name)).c_str(), nullptr);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "\\F%04d.TIM", i);
      files.push_back(Folder.Path(name) + file);
      WriteBytes(files.back(), SmallTim);
    }
    WriteBytes(Folder.Path(name) + "\\readme.txt", Bytes{'h', 'i'});
    return files;
  }

  std::vector<std::wstring> TextsOf(const std::vector<SeenBox>& boxes) {
    std::vector<std::wstring> texts;
    for (const SeenBox& box : boxes) texts.push_back(box.Text);
    return texts;
  }

  std::unique_ptr<TForm1> Form;
  TempFolder Folder;
  const Bytes Tim = MakeTim(SamplePalette(16), 200);
  const Bytes SmallTim = MakeTim(SamplePalette(16), 4);
};

using Texts = std::vector<std::wstring>;

TEST_F(Form1Test, OneValidFileIsRewrittenThenComplete) {
  WriteBytes(Folder.Path("FACE.TIM"), Tim);

  const auto boxes = Drop({Folder.Path("FACE.TIM")});

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, L"COMPLETE!");
  EXPECT_EQ(boxes[0].Caption, OwnTitle());
  EXPECT_FALSE(boxes[0].HasIcon);
  EXPECT_EQ(boxes[0].Buttons, 1);
  EXPECT_TRUE(boxes[0].OwnerDisabled) << "the window waits while the box is up";
  EXPECT_NEAR(boxes[0].Centre.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1) << "centred on the screen";
  EXPECT_NEAR(boxes[0].Centre.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
  EXPECT_EQ(Folder.Names(), std::vector<std::string>{"FACE.TIM"});
  EXPECT_TRUE(IsWindowEnabled(Form->Handle));
}

// A drop of one file looks as it always has: the notice alone, the error
// alone, "COMPLETE!" alone, each a plain message box.
TEST_F(Form1Test, ADropOfOneFileShowsThePlainBoxes) {
  WriteBytes(Folder.Path("README.TXT"), Bytes{'h', 'i'});
  const auto notice = Drop({Folder.Path("README.TXT")});
  EXPECT_EQ(TextsOf(notice), (Texts{L"NOT TIM FILE!", L"COMPLETE!"}));
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(notice[0].CheckText, L"");

  const auto error = Drop({Folder.Path("GONE.TIM")});
  const std::wstring missing = WideFromUtf8(EInOutError({ERROR_FILE_NOT_FOUND, std::system_category()}, "").what());
  EXPECT_EQ(TextsOf(error), Texts{missing + L"."});
  ASSERT_EQ(error.size(), 1u);
  EXPECT_TRUE(error[0].HasIcon);
}

TEST_F(Form1Test, ATextFileGetsANoticeNamingItAndTheDropGoesOn) {
  WriteBytes(Folder.Path("README.TXT"), Bytes{'h', 'i'});
  WriteBytes(Folder.Path("FACE.TIM"), Tim);

  const auto boxes = Drop({Folder.Path("README.TXT"), Folder.Path("FACE.TIM")});

  EXPECT_EQ(TextsOf(boxes),
            (Texts{L"NOT TIM FILE!\nREADME.TXT", L"COMPLETE!\n\n2 files: 1 rewritten, 0 unchanged, 1 refused."}));
  ASSERT_EQ(boxes.size(), 2u);
  for (const SeenBox& box : boxes) {
    EXPECT_EQ(box.Caption, OwnTitle());
    EXPECT_EQ(box.Buttons, 1);
    EXPECT_FALSE(box.HasIcon);
    EXPECT_TRUE(box.OwnerDisabled) << "the window waits while the box is up";
    EXPECT_NEAR(box.Centre.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1) << "centred on the screen";
    EXPECT_NEAR(box.Centre.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  }
  EXPECT_EQ(boxes[0].CheckText, L"Show no more for this drop");
  EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
}

TEST_F(Form1Test, AMissingFileEndsTheDropInTheErrorBoxNamingIt) {
  WriteBytes(Folder.Path("A.TIM"), Tim);
  WriteBytes(Folder.Path("C.TIM"), Tim);

  const auto boxes = Drop({Folder.Path("A.TIM"), Folder.Path("B.TIM"), Folder.Path("C.TIM")});

  ASSERT_EQ(boxes.size(), 1u) << "no COMPLETE!";
  EXPECT_TRUE(boxes[0].HasIcon);
  EXPECT_EQ(boxes[0].Caption, OwnTitle());
  EXPECT_EQ(boxes[0].Buttons, 1);
  const std::wstring expected = WideFromUtf8(EInOutError({ERROR_FILE_NOT_FOUND, std::system_category()}, "").what());
  EXPECT_EQ(boxes[0].Text, expected + L".\nB.TIM\n\n3 files: 1 rewritten, 0 unchanged, 0 refused, 2 not done.");
  EXPECT_EQ(ReadBytes(Folder.Path("A.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
  EXPECT_EQ(ReadBytes(Folder.Path("C.TIM")), Tim);

  // The window goes on taking drops, its options as they were.
  EXPECT_TRUE(Form->CheckBox1.Checked());
  EXPECT_EQ(TextsOf(Drop({Folder.Path("C.TIM")})), Texts{L"COMPLETE!"});
}

// A folder is walked as quorvel-cli -r walks it: *.tim in any letter case,
// names in order; its files come in their place among the rest of the drop,
// each named from the folder dropped.
TEST_F(Form1Test, AFolderIsWalkedInItsPlaceInTheDrop) {
  const Bytes text{'h', 'i'};
  CreateDirectoryW(WideFromUtf8(Folder.Path("GAME")).c_str(), nullptr);
  CreateDirectoryW(WideFromUtf8(Folder.Path("GAME\\sub")).c_str(), nullptr);
  WriteBytes(Folder.Path("FIRST.TXT"), text);
  WriteBytes(Folder.Path("GAME\\b.Tim"), text);
  WriteBytes(Folder.Path("GAME\\A.TIM"), text);
  WriteBytes(Folder.Path("GAME\\sub\\C.tim"), text);
  WriteBytes(Folder.Path("GAME\\FACE.TIM"), Tim);
  WriteBytes(Folder.Path("GAME\\notes.txt"), text);
  WriteBytes(Folder.Path("LAST.TXT"), text);

  const auto boxes = Drop({Folder.Path("FIRST.TXT"), Folder.Path("GAME"), Folder.Path("LAST.TXT")});

  EXPECT_EQ(TextsOf(boxes),
            (Texts{L"NOT TIM FILE!\nFIRST.TXT", L"NOT TIM FILE!\nGAME\\A.TIM", L"NOT TIM FILE!\nGAME\\b.Tim",
                   L"NOT TIM FILE!\nGAME\\sub\\C.tim", L"NOT TIM FILE!\nLAST.TXT",
                   L"COMPLETE!\n\n6 files: 1 rewritten, 0 unchanged, 5 refused."}));
  EXPECT_EQ(ReadBytes(Folder.Path("GAME\\FACE.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
}

// Refused files: each box names its file; "show no more" keeps the rest for
// the final box, which lists the first twenty and copies the whole list.
TEST_F(Form1Test, ShowNoMoreKeepsTheNoticesForTheFinalList) {
  const Bytes noClut = MakeTim({}, 8, 0x2);
  std::vector<std::string> dropped;
  std::wstring all;
  for (int i = 0; i < 26; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "R%02d.TIM", i);
    WriteBytes(Folder.Path(name), i % 2 ? noClut : Bytes{'h', 'i'});
    dropped.push_back(Folder.Path(name));
    if (i >= 2) {
      all += (all.empty() ? L"" : L"\r\n") + WideFromUtf8(name) + (i % 2 ? L": NO CLUT!" : L": NOT TIM FILE!");
    }
  }
  WriteBytes(Folder.Path("FACE.TIM"), Tim);
  dropped.push_back(Folder.Path("FACE.TIM"));

  std::wstring copied;
  const auto boxes = Drop(dropped, [&](std::size_t box, HWND shown) {
    if (box == 2) SendMessageW(CheckBoxOf(shown), BM_CLICK, 0, 0);  // show no more
    if (box == 3) {
      SendMessageW(GetDlgItem(shown, 100), BM_CLICK, 0, 0);  // copy the whole list
      if (OpenClipboard(nullptr)) {
        if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
          copied = static_cast<const wchar_t*>(GlobalLock(data));
          GlobalUnlock(data);
        }
        CloseClipboard();
      }
    }
  });

  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Text, L"NOT TIM FILE!\nR00.TIM");
  EXPECT_EQ(boxes[1].Text, L"NO CLUT!\nR01.TIM");
  std::wstring expected = L"COMPLETE!\n\n27 files: 1 rewritten, 0 unchanged, 26 refused.\n\nNot shown:";
  std::wstring rest = all;
  for (int i = 0; i < 20; ++i) {
    expected += L"\n" + rest.substr(0, rest.find(L"\r\n"));
    rest.erase(0, rest.find(L"\r\n") + 2);
  }
  expected += L"\n... and 4 more.";
  EXPECT_EQ(boxes[2].Text, expected);
  EXPECT_EQ(boxes[2].Buttons, 2) << "OK and the copy";
  for (const SeenBox& box : boxes) EXPECT_EQ(box.Focused, L"OK") << "Enter presses OK: " << Utf8FromWide(box.Text);
  EXPECT_EQ(copied, all);
  EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), Rewritten(Tim, 32, TRewriteOptions()));

  // The next drop shows its notices again.
  EXPECT_EQ(TextsOf(Drop({Folder.Path("R00.TIM"), Folder.Path("FACE.TIM")})),
            (Texts{L"NOT TIM FILE!\nR00.TIM", L"COMPLETE!\n\n2 files: 0 rewritten, 1 unchanged, 1 refused."}));
}

TEST_F(Form1Test, TheCheckBoxesChooseTheRulesAndTheBackup) {
  WriteBytes(Folder.Path("A.TIM"), Tim);
  WriteBytes(Folder.Path("A.BAK"), Bytes{'o', 'l', 'd'});
  EXPECT_EQ(TextsOf(Drop({Folder.Path("A.TIM")})), Texts{L"COMPLETE!"});
  EXPECT_EQ(Folder.Names(), (std::vector<std::string>{"A.BAK", "A.TIM"}))
      << "no backup by default; a NAME.BAK that is there is the user's and stays";
  EXPECT_EQ(ReadBytes(Folder.Path("A.BAK")), (Bytes{'o', 'l', 'd'}));

  Form->CheckBox1.SetChecked(false);
  Form->CheckBox2.SetChecked(false);
  Form->CheckBox3.SetChecked(true);
  WriteBytes(Folder.Path("B.TIM"), Tim);
  EXPECT_EQ(TextsOf(Drop({Folder.Path("B.TIM")})), Texts{L"COMPLETE!"});
  TRewriteOptions options;
  options.SemiTransparent = false;
  options.BlackTransparent = false;
  EXPECT_EQ(ReadBytes(Folder.Path("B.TIM")), Rewritten(Tim, 32, options));
  EXPECT_EQ(ReadBytes(Folder.Path("B.BAK")), Tim);

  // A backup that cannot be made keeps its text and says why, under the
  // file's name where the drop has more files.
  const std::wstring why = L"A.BAK: Not this file's former version";
  EXPECT_EQ(TextsOf(Drop({Folder.Path("A.TIM")})), (Texts{L"Cannot make bak file!\n" + why, L"COMPLETE!"}));
  const Texts two = TextsOf(Drop({Folder.Path("A.TIM"), Folder.Path("B.BAK")}));
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two[0], L"Cannot make bak file!\nA.TIM\n" + why);
  EXPECT_EQ(ReadBytes(Folder.Path("A.TIM")), Rewritten(Tim, 32, TRewriteOptions())) << "as the first drop left it";
  EXPECT_EQ(ReadBytes(Folder.Path("A.BAK")), (Bytes{'o', 'l', 'd'}));
}

TEST_F(Form1Test, ClosingTheWindowDuringADropStopsAfterTheCurrentFile) {
  WriteBytes(Folder.Path("A.TXT"), Bytes{'h', 'i'});
  WriteBytes(Folder.Path("B.TIM"), Tim);
  const HWND window = Form->Handle;

  // Closed from outside (the task bar) while the first notice waits.
  const auto boxes = Drop({Folder.Path("A.TXT"), Folder.Path("B.TIM")}, [window](std::size_t box, HWND) {
    if (box == 1) PostMessageW(window, WM_CLOSE, 0, 0);
  });
  Form.reset();  // as the program ends: once the drop has

  EXPECT_FALSE(IsWindow(window));
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, L"NOT TIM FILE!\nA.TXT");
  EXPECT_EQ(boxes.size(), 1u) << "no COMPLETE! once the window is gone";
  EXPECT_EQ(ReadBytes(Folder.Path("B.TIM")), Tim) << "no file after the close is rewritten";
  EXPECT_EQ(Folder.Names(), (std::vector<std::string>{"A.TXT", "B.TIM"}));
}

// The files of a drop ended early: those before the stop rewritten, the rest
// as they were, nothing left behind. Returns how many were rewritten.
std::size_t CheckEndedAfterTheCurrentFile(const std::vector<std::string>& files, const Bytes& before,
                                          const TempFolder& folder) {
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto bytes = ReadBytes(files[i]);
    if (bytes == Rewritten(before, 32, TRewriteOptions())) {
      EXPECT_EQ(rewritten, i) << "a file after an untouched one was rewritten";
      ++rewritten;
    } else {
      EXPECT_EQ(bytes, before) << files[i];
    }
  }
  EXPECT_LT(rewritten, files.size()) << "the drop went on to its end";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(folder.Path("")))) {
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
  }
  return rewritten;
}

// What the screen shows of a window, pixel by pixel (a row of every fourth).
std::vector<COLORREF> ScreenPixels(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  const HDC screen = GetDC(nullptr);
  std::vector<COLORREF> pixels;
  for (int y = rect.top; y < rect.bottom; y += 4) {
    for (int x = rect.left; x < rect.right; ++x) pixels.push_back(GetPixel(screen, x, y));
  }
  ReleaseDC(nullptr, screen);
  return pixels;
}

// While thousands of files go through, the window answers at once, repaints
// and shows how far the drop has come ("n / N" and the file under way),
// takes no second drop, and Esc ends the drop after the current file.
TEST_F(Form1Test, TheWindowStaysAwakeAndEscEndsALargeDrop) {
  const auto files = MakeGame("GAME", 2000);
  std::set<std::wstring> labels;
  std::atomic<int> answered{0};
  std::atomic<int> repainted{0};
  std::atomic<bool> probing{true};
  bool droppable = true;
  bool escaped = false;
  const HWND window = Form->Handle;
  const HWND label = Form->Label1.Handle;
  // Another program's view of the window: it answers a message within a
  // second, and paints what was invalidated.
  std::thread probe([&] {
    while (probing) {
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) ++answered;
      InvalidateRect(label, nullptr, TRUE);
      for (int i = 0; i < 100 && GetUpdateRect(label, nullptr, FALSE); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!GetUpdateRect(label, nullptr, FALSE)) ++repainted;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::set<std::vector<COLORREF>> labelsOnScreen;  // the label's pixels as the screen shows them
  const auto boxes = Drop({Folder.Path("GAME")}, {}, [&] {
    if (!Form->Dropping()) return;
    labels.insert(LabelText());
    labelsOnScreen.insert(ScreenPixels(label));
    if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) droppable = false;
    if (!escaped && labels.size() >= 3 && answered >= 3 && repainted >= 3) {
      escaped = true;
      PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    }
  });
  probing = false;
  probe.join();

  EXPECT_TRUE(escaped) << "labels " << labels.size() << ", answered " << answered << ", repainted " << repainted;
  EXPECT_GE(labelsOnScreen.size(), 3u) << "the progress reaches the screen";
  EXPECT_TRUE(droppable) << "a second drop is taken while one is under way";
  const std::size_t rewritten = CheckEndedAfterTheCurrentFile(files, SmallTim, Folder);
  EXPECT_EQ(TextsOf(boxes),
            Texts{L"Stopped.\n\n2000 files: " + std::to_wstring(rewritten) + L" rewritten, 0 unchanged, 0 refused, " +
                  std::to_wstring(2000 - rewritten) + L" not done."});
  int progress = 0;
  for (const std::wstring& text : labels) {
    unsigned done = 0;
    wchar_t name[64] = {};
    if (swscanf(text.c_str(), L"%u / 2000\r\nGAME\\%63ls", &done, name) != 2) continue;
    ++progress;
    wchar_t expected[16];
    swprintf(expected, 16, L"F%04u.TIM", done);
    EXPECT_STREQ(name, expected) << "the file under way";
  }
  EXPECT_GE(progress, 2);
  EXPECT_EQ(LabelText(), L"DROP ME!");
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

// While a box of a drop is up, its last one ("COMPLETE!", the error box)
// included, the window takes no other drop: its drop target says no to a
// file manager's drop through the X server, and nothing of a second drop is
// done or shown. Once the last box is answered, it takes drops again.
TEST_F(Form1Test, NoDropIsTakenWhileABoxOfADropIsUp) {
  WriteBytes(Folder.Path("A.TXT"), Bytes{'h', 'i'});
  WriteBytes(Folder.Path("B.TIM"), Tim);
  WriteBytes(Folder.Path("C.TIM"), Tim);
  const HWND window = Form->Handle;
  std::vector<bool> taking;          // the drop target, as each box showed
  std::vector<std::string> answers;  // to the second drop, through the X server
  std::size_t boxesOfTheDrop = 0;    // a box more would be the second drop's, which would drop again
  const auto dropAgain = [&](std::size_t box, HWND shown) {
    if (box > boxesOfTheDrop) return;
    taking.push_back((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0);
    if (XdndDrop().empty()) {
      // The window's thread is in the box's loop, which takes the message.
      SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Folder.Path("C.TIM")})), 0);
      return;
    }
    // On the window, where the box does not cover it.
    RECT client;
    GetClientRect(window, &client);
    POINT at{client.right - 4, client.bottom - 4};
    ClientToScreen(window, &at);
    RECT covered;
    GetWindowRect(shown, &covered);
    if (PtInRect(&covered, at)) {
      answers.push_back("the box covers the window");
      return;
    }
    const std::string answer = DropThroughX({Folder.Path("C.TIM")}, at, false);
    answers.push_back(answer.substr(0, answer.find(' ')));
  };

  boxesOfTheDrop = 2;
  const auto boxes = Drop({Folder.Path("A.TXT"), Folder.Path("B.TIM")}, dropAgain);
  boxesOfTheDrop = 1;
  const auto error = Drop({Folder.Path("GONE.TIM")}, dropAgain);

  EXPECT_EQ(TextsOf(boxes),
            (Texts{L"NOT TIM FILE!\nA.TXT", L"COMPLETE!\n\n2 files: 1 rewritten, 0 unchanged, 1 refused."}));
  ASSERT_EQ(error.size(), 1u);
  EXPECT_TRUE(error[0].HasIcon) << "the error box";
  EXPECT_EQ(taking, (std::vector<bool>{false, false, false}));
  if (!XdndDrop().empty()) {
    EXPECT_EQ(answers, (std::vector<std::string>{"refused", "refused", "refused"}));
  }
  EXPECT_EQ(ReadBytes(Folder.Path("C.TIM")), Tim) << "a drop under a box was taken";
  EXPECT_EQ(Folder.Names(), (std::vector<std::string>{"A.TXT", "B.TIM", "C.TIM"}));
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EXPECT_EQ(TextsOf(Drop({Folder.Path("C.TIM")})), Texts{L"COMPLETE!"});
}

// Starts xdotool, a Linux program that Wine starts as it starts the drop
// program, on `commands` (the X server's pointer and keys, as a user moves
// them); false where it cannot be started (not Wine, or not installed).
bool StartXdotool(const std::wstring& commands) {
  const std::wstring xdotool = DosPath("/usr/bin/xdotool");
  if (xdotool.empty() || GetFileAttributesW(xdotool.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring line = L"xdotool " + commands;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(xdotool.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  return true;
}

// Clicks the close button on the window's title bar: with the X server's
// pointer under Wine, else as the button's click reaches the window.
void ClickCloseButton(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // Along the middle of the title bar, from the right.
  const int y = (frame.top + origin.y) / 2;
  for (int x = frame.right - 1; x > frame.left; --x) {
    if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
    if (!StartXdotool(L"mousemove " + std::to_wstring(x) + L" " + std::to_wstring(y) + L" click 1")) {
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(x, y));
    }
    return;
  }
  ADD_FAILURE() << "no close button on the title bar";
}

// Closing the window (its title bar's close button) during a drop of
// thousands of files: the drop ends after the current file, and nothing
// more is shown.
TEST_F(Form1Test, ClosingTheWindowEndsALargeDropAfterTheCurrentFile) {
  const auto files = MakeGame("GAME", 2000);
  const HWND window = Form->Handle;
  bool closed = false;
  const auto boxes = Drop({Folder.Path("GAME")}, {}, [&] {
    if (!closed && Form->Dropping() && LabelText().find(L" / 2000") != std::wstring::npos) {
      closed = true;
      ClickCloseButton(window);
    }
  });
  Form.reset();  // as the program ends: once the drop has
  EXPECT_TRUE(closed);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(boxes.empty());
  CheckEndedAfterTheCurrentFile(files, SmallTim, Folder);
}

// A click on "DROP ME!", or Enter, opens the system's file dialog for
// several files, taken as a drop.
TEST_F(Form1Test, TheFileDialogTakesSeveralFilesAsADrop) {
  WriteBytes(Folder.Path("A.TIM"), Tim);
  WriteBytes(Folder.Path("B.TIM"), Tim);
  enum class TWay { Click, Enter, SpaceOnTheLabel };
  for (const TWay way : {TWay::Click, TWay::Enter, TWay::SpaceOnTheLabel}) {
    const bool click = way == TWay::Click;
    std::atomic<bool> chosen{false};
    const DWORD mainThread = GetCurrentThreadId();
    const std::wstring folder = WideFromUtf8(Folder.Path(""));
    // The user: into the folder, then two names.
    std::thread user([&] {
      for (int i = 0; i < 500 && !chosen; ++i) {
        HWND dialog = nullptr;
        for (HWND candidate : ThreadWindows(mainThread)) {
          if (IsWindowVisible(candidate) && TextOf(candidate) == L"Choose TIM files") dialog = candidate;
        }
        if (dialog) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          SetDlgItemTextW(dialog, cmb13, folder.c_str());
          SendMessageW(dialog, WM_COMMAND, IDOK, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          SetDlgItemTextW(dialog, cmb13, L"\"A.TIM\" \"B.TIM\"");
          PostMessageW(dialog, WM_COMMAND, IDOK, 0);
          chosen = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto boxes = Watching([&] {
      if (way == TWay::Click) {
        // As the label tells its parent of a click.
        PostMessageW(Form->Handle, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Form->Label1.Handle), STN_CLICKED),
                     reinterpret_cast<LPARAM>(Form->Label1.Handle));
      } else if (way == TWay::Enter) {
        SetFocus(Form->CheckBox2.Handle);
        PostMessageW(Form->CheckBox2.Handle, WM_KEYDOWN, VK_RETURN, 0);
      } else {
        SetFocus(Form->Label1.Handle);
        PostMessageW(Form->Label1.Handle, WM_KEYDOWN, VK_SPACE, 0);
      }
      Pump([&] { return Form->Dropping(); });
    });
    user.join();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(TextsOf(boxes),
              Texts{std::wstring(L"COMPLETE!\n\n2 files: ") +
                    (click ? L"2 rewritten, 0 unchanged" : L"0 rewritten, 2 unchanged") + L", 0 refused."});
  }
  EXPECT_EQ(ReadBytes(Folder.Path("A.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
}

// What the tooltip of `control` says.
std::wstring ToolTipOf(const TForm1& form, HWND control) {
  std::wstring text(1024, L'\0');
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form.Handle;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(form.ToolTips, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
  text.resize(wcslen(text.c_str()));
  return text;
}

RECT ClientRectOf(HWND parent, HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The width of a control's text in its font.
int TextWidth(HWND control) {
  return CaptionExtent(control, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)),
                       Utf8FromWide(TextOf(control)))
      .cx;
}

// The controls of a box as it shows them: each inside it (where all of the
// box fits on the screen), none over another.
void ExpectApart(HWND box, const std::vector<HWND>& controls) {
  RECT client;
  GetClientRect(box, &client);
  RECT frame;
  GetWindowRect(box, &frame);
  const bool onTheScreen = frame.top > 0 && frame.bottom < GetSystemMetrics(SM_CYSCREEN);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const RECT one = ClientRectOf(box, controls[i]);
    EXPECT_TRUE(!onTheScreen ||
                (one.left >= 0 && one.top >= 0 && one.right <= client.right && one.bottom <= client.bottom))
        << Utf8FromWide(TextOf(controls[i])) << " reaches out of its box";
    for (std::size_t k = i + 1; k < controls.size(); ++k) {
      RECT other = ClientRectOf(box, controls[k]);
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &one, &other))
          << Utf8FromWide(TextOf(controls[i])) << " over " << Utf8FromWide(TextOf(controls[k]));
    }
  }
}

// A drop's notice shows its "show no more" on one line, the caption whole
// beside the box; its last box's "Copy the whole list" has room round its
// text, as OK has. In English and Japanese, at every resolution (see below).
TEST_F(Form1Test, TheBoxesCheckBoxAndButtonHoldTheirText) {
  std::vector<std::string> dropped;
  for (int i = 0; i < 26; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "R%02d.TIM", i);
    WriteBytes(Folder.Path(name), Bytes{'h', 'i'});
    dropped.push_back(Folder.Path(name));
  }
  const int dpi = ScreenPixelsPerInch();
  int checked = 0;
  const auto boxes = Drop(dropped, [&](std::size_t box, HWND shown) {
    const HWND ok = GetDlgItem(shown, IDOK);
    if (box == 1) {
      const HWND check = CheckBoxOf(shown);
      ASSERT_NE(check, nullptr);
      const RECT rect = ClientRectOf(shown, check);
      EXPECT_GE(rect.right - rect.left, GetSystemMetrics(SM_CXMENUCHECK) + TextWidth(check))
          << dpi << " dpi: \"" << Utf8FromWide(TextOf(check)) << "\" wraps";
      ExpectApart(shown, {check, ok});
      SendMessageW(check, BM_CLICK, 0, 0);  // show no more
      ++checked;
    } else {
      const HWND copy = GetDlgItem(shown, 100);
      ASSERT_NE(copy, nullptr);
      const RECT rect = ClientRectOf(shown, copy);
      EXPECT_GE(rect.right - rect.left - TextWidth(copy), 2 * MulDiv(6, dpi, 96))
          << dpi << " dpi: \"" << Utf8FromWide(TextOf(copy)) << "\" has no room round its text";
      ExpectApart(shown, {copy, ok});
      ++checked;
    }
  });
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(checked, 2);
}

// The string of `id` in the table of `language`.
std::wstring TableText(UINT id, LANGID language) {
  const HRSRC block = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return {};
  auto* text = static_cast<const wchar_t*>(LockResource(LoadResource(nullptr, block)));
  for (UINT i = 0; i < id % 16; ++i) text += 1 + *text;
  return std::wstring(text + 1, *text);
}

// The captions stay; the tooltips say what each box does, in Japanese for a
// Japanese user interface and in English for any other, from the string
// table of the user interface's language.
TEST_F(Form1Test, TooltipsInTheUsersLanguage) {
  const std::wstring semiEn =
      L"Sets the semi-transparency bit (bit 15) of every colour but black, so the console draws it half "
      L"see-through. Off: the bit is cleared.";
  const std::wstring semiJa = WideFromUtf8(
      "黒以外のすべての色に半透明ビット（ビット 15）を立て、本体で半透明に描かれるようにします。"
      "オフにするとビットを消します。");
  EXPECT_EQ(TableText(IDS_TIP_CHECKBOX1, MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL)), semiEn);
  EXPECT_EQ(TableText(IDS_TIP_CHECKBOX1, MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL)), semiJa);
  const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  // Run again by the build in a Japanese locale, where it must be Japanese.
  if (const char* expected = std::getenv("QUORVEL_EXPECT_LANGUAGE")) {
    EXPECT_EQ(japanese, std::string(expected) == "ja");
  }
  EXPECT_EQ(ToolTipOf(*Form, Form->CheckBox1.Handle), japanese ? semiJa : semiEn);
  EXPECT_EQ(ToolTipOf(*Form, Form->CheckBox3.Handle),
            japanese ? WideFromUtf8("書き換える前の内容を、同じフォルダの NAME.BAK に残します。")
                     : L"Keeps each file's former content as NAME.BAK beside it.");
  EXPECT_FALSE(ToolTipOf(*Form, Form->CheckBox2.Handle).empty());
  EXPECT_FALSE(ToolTipOf(*Form, Form->Label1.Handle).empty());
  EXPECT_EQ(TextOf(Form->CheckBox1.Handle), WideFromUtf8("半透明にする"));
}

TEST_F(Form1Test, PathsLongerThan260CharactersArriveWhole) {
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    relative += std::string(50, static_cast<char>('a' + i)) + "\\";
    CreateDirectoryW((L"\\\\?\\" + WideFromUtf8(Folder.Path(relative))).c_str(), nullptr);
  }
  const std::string path = Folder.Path(relative + "\xE9\xA1\x94.TIM");  // 顔.TIM
  ASSERT_GT(path.size(), 300u);
  WriteBytes(path, Tim);

  EXPECT_EQ(TextsOf(Drop({path})), Texts{L"COMPLETE!"});
  EXPECT_EQ(ReadBytes(path), Rewritten(Tim, 32, TRewriteOptions()));
}

// A disc image dropped (by what it holds, whatever its name; a TIM file is
// never one) is offered its patch: one question for the drop, Enter (Yes,
// the default) writes the patch beside it as the command line would, No
// leaves it; the image is never written, the TIM file beside it in the drop
// is rewritten either way.
TEST_F(Form1Test, ADiscImageDroppedIsOfferedItsPatch) {
  const Bytes image = MakeImage(4, 1, 4, 8, 41);
  const Bytes disc =
      MakeRawImage(std::vector<TSectorKind>(3, TSectorKind::Mode2Form1), Joined({Filler(300, 1), image}));
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    WriteBytes(Folder.Path("GAME.BIN"), disc);
    WriteBytes(Folder.Path("FACE.TIM"), Tim);
    DeleteFileW(WideFromUtf8(Folder.Path("GAME.ppf")).c_str());
    AnswerQuestionsYes = yes;

    const auto boxes = Drop({Folder.Path("GAME.BIN"), Folder.Path("FACE.TIM")});

    AnswerQuestionsYes = true;
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Buttons, 2);
    EXPECT_NE(boxes[0].Text.find(L"GAME.BIN"), std::wstring::npos) << Utf8FromWide(boxes[0].Text);
    EXPECT_NE(boxes[0].Text.find(L"GAME.ppf"), std::wstring::npos) << Utf8FromWide(boxes[0].Text);
    EXPECT_TRUE(boxes[0].OwnerDisabled);
    EXPECT_EQ(ReadBytes(Folder.Path("GAME.BIN")), disc);
    EXPECT_EQ(Exists(Folder.Path("GAME.ppf")), yes);
    EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), Rewritten(Tim, 32, TRewriteOptions()));
    EXPECT_EQ(boxes.back().Text.rfind(L"COMPLETE!", 0), 0u) << Utf8FromWide(boxes.back().Text);
  }
}

// A CHD dropped, chdman's, is a disc image too: offered its PPF, which
// Enter writes beside it as the command line would; the CHD is only read.
TEST_F(Form1Test, AChdDroppedIsOfferedItsPatch) {
  const std::optional<Bytes> chd = ReadBytes(std::string(QUORVEL_CHD_FIXTURES) + "/mixed-cdlz.chd");
  ASSERT_TRUE(chd) << "made by tests/chd/make-chd-fixtures";
  TempFolder byRequest;
  WriteBytes(byRequest.Path("GAME.CHD"), *chd);
  NoticeRecorder notices;
  ScanContainers({byRequest.Path("GAME.CHD")}, TScanRequest(), notices.Sink(), SystemFileOps(), {}, {},
                 TPatchFormat::Ppf);
  ASSERT_TRUE(Exists(byRequest.Path("GAME.ppf")));
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    WriteBytes(Folder.Path("GAME.CHD"), *chd);
    DeleteFileW(WideFromUtf8(Folder.Path("GAME.ppf")).c_str());
    AnswerQuestionsYes = yes;

    const auto boxes = Drop({Folder.Path("GAME.CHD")});

    AnswerQuestionsYes = true;
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Buttons, 2);
    EXPECT_NE(boxes[0].Text.find(L"GAME.CHD"), std::wstring::npos) << Utf8FromWide(boxes[0].Text);
    EXPECT_NE(boxes[0].Text.find(L"GAME.ppf"), std::wstring::npos) << Utf8FromWide(boxes[0].Text);
    EXPECT_EQ(ReadBytes(Folder.Path("GAME.CHD")), chd);
    EXPECT_EQ(ReadBytes(Folder.Path("GAME.ppf")), yes ? ReadBytes(byRequest.Path("GAME.ppf")) : std::nullopt);
    EXPECT_EQ(boxes.back().Text.rfind(L"COMPLETE!", 0), 0u) << Utf8FromWide(boxes.back().Text);
  }
}

TEST_F(Form1Test, StartsAsLaidOutAtTheScreensCentre) {
  RECT frame;
  GetWindowRect(Form->Handle, &frame);
  EXPECT_EQ(frame.left, GetSystemMetrics(SM_CXSCREEN) / 2);
  EXPECT_EQ(frame.top, GetSystemMetrics(SM_CYSCREEN) / 2);
  if (GetSystemMetrics(SM_CXSCREEN) == 1024 && GetSystemMetrics(SM_CYSCREEN) == 768) {
    EXPECT_EQ(frame.left, 512);
    EXPECT_EQ(frame.top, 384);
  }
  EXPECT_EQ(frame.right - frame.left, 205);
  EXPECT_EQ(frame.bottom - frame.top, 131);

  wchar_t caption[32] = {};
  GetWindowTextW(Form->Handle, caption, 32);
  EXPECT_STREQ(caption, L"QUORVEL");
  const LONG style = GetWindowLongW(Form->Handle, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(GetWindowLongW(Form->Handle, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EXPECT_EQ(GetWindow(Form->Handle, GW_OWNER), Application.Handle) << "the task bar button is the title's";
  wchar_t title[64] = {};
  GetWindowTextW(Application.Handle, title, 64);
  EXPECT_EQ(title, OwnTitle());

  wchar_t text[64] = {};
  GetWindowTextW(Form->CheckBox3.Handle, text, 64);
  EXPECT_STREQ(text, L"\x30D0\x30C3\x30AF\x30A2\x30C3\x30D7\x30D5\x30A1\x30A4\x30EB\x3092\x4F5C\x308B");
  EXPECT_TRUE(Form->CheckBox1.Checked());
  EXPECT_TRUE(Form->CheckBox2.Checked());
  EXPECT_FALSE(Form->CheckBox3.Checked());
  // Tab goes CheckBox1, CheckBox2, CheckBox3, then "DROP ME!", and round again.
  EXPECT_EQ(GetNextDlgTabItem(Form->Handle, Form->CheckBox1.Handle, FALSE), Form->CheckBox2.Handle);
  EXPECT_EQ(GetNextDlgTabItem(Form->Handle, Form->CheckBox2.Handle, FALSE), Form->CheckBox3.Handle);
  EXPECT_EQ(GetNextDlgTabItem(Form->Handle, Form->CheckBox3.Handle, FALSE), Form->Label1.Handle);
  EXPECT_EQ(GetNextDlgTabItem(Form->Handle, Form->Label1.Handle, FALSE), Form->CheckBox1.Handle);
}

// quorvel.exe carries the manifest that makes it per-monitor DPI aware,
// for the system to read as the program starts, so that no screen's
// resolution stretches the window as a picture. (Wine treats every program
// as aware, so the system cannot be asked.)
TEST(Program, IsPerMonitorDpiAwareByItsManifest) {
  const HMODULE program = LoadLibraryExW(WideFromUtf8(QUORVEL_WINDOW).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  const HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(resource, nullptr) << "no manifest";
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, resource))),
                             SizeofResource(program, resource));
  FreeLibrary(program);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
}

// Every control inside the window's client area, every caption whole in the
// face drawn, the label fitted to "DROP ME!".
void ExpectEveryControlInside(const TForm1& form, int pixelsPerInch) {
  RECT client;
  GetClientRect(form.Handle, &client);
  for (HWND control : {form.CheckBox1.Handle, form.CheckBox2.Handle, form.Label1.Handle, form.CheckBox3.Handle}) {
    const RECT got = ClientRectOf(form.Handle, control);
    const std::wstring caption = TextOf(control);
    EXPECT_TRUE(got.left >= 0 && got.top >= 0 && got.right <= client.right && got.bottom <= client.bottom)
        << pixelsPerInch << " dpi: \"" << Utf8FromWide(caption) << "\" at " << got.left << "," << got.top << "-"
        << got.right << "," << got.bottom << " outside the client area " << client.right << "x" << client.bottom;
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    const HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE text{};  // of its widest line, and all its lines
    for (std::size_t start = 0; start <= caption.size();) {
      const std::size_t end = std::min(caption.find(L"\r\n", start), caption.size());
      SIZE line{};
      GetTextExtentPoint32W(dc, caption.c_str() + start, static_cast<int>(end - start), &line);
      text.cx = std::max(text.cx, line.cx);
      text.cy += line.cy;
      start = end + 2;
    }
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    const int mark = control == form.Label1.Handle ? 0 : GetSystemMetrics(SM_CXMENUCHECK) + 4;
    EXPECT_GE(got.right - got.left, mark + text.cx)
        << pixelsPerInch << " dpi: \"" << Utf8FromWide(caption) << "\" is cut off";
    EXPECT_GE(got.bottom - got.top, control == form.Label1.Handle ? text.cy : text.cy * 3 / 4) << pixelsPerInch;
  }
}

TEST_F(Form1Test, FitsTheLayoutToTheScreensResolution) {
  const struct {
    int PixelsPerInch;
    RECT CheckBox1, CheckBox2, CheckBox3;
    POINT Label;
    int LabelFontHeight;
    SIZE Window;  // at the least
  } cases[] = {
      {120, {0, 0, 113, 17}, {0, 24, 97, 41}, {0, 80, 185, 97}, {32, 48}, 20, {205, 131}},  // as designed
      {96, {0, 0, 90, 14}, {0, 19, 78, 33}, {0, 64, 148, 78}, {26, 38}, 16, {205, 131}},
      {144, {0, 0, 136, 20}, {0, 29, 116, 49}, {0, 96, 222, 116}, {38, 58}, 24, {246, 157}},
      {192, {0, 0, 181, 27}, {0, 38, 155, 65}, {0, 128, 296, 155}, {51, 77}, 32, {328, 210}},
  };
  for (const auto& c : cases) {
    TForm1 form(c.PixelsPerInch);
    // Where it is, and as tall, as laid out; wide enough for its caption as
    // drawn in the face this machine has (wider only where it must be).
    for (const auto& [box, want] : {std::pair{&form.CheckBox1, c.CheckBox1}, std::pair{&form.CheckBox2, c.CheckBox2},
                                    std::pair{&form.CheckBox3, c.CheckBox3}}) {
      const RECT got = ClientRectOf(form.Handle, box->Handle);
      EXPECT_EQ(got.left, want.left) << c.PixelsPerInch;
      EXPECT_EQ(got.top, want.top) << c.PixelsPerInch;
      EXPECT_EQ(got.bottom, want.bottom) << c.PixelsPerInch;
      EXPECT_GE(got.right, want.right) << c.PixelsPerInch;
    }
    const RECT label = ClientRectOf(form.Handle, form.Label1.Handle);
    EXPECT_EQ(label.left, c.Label.x);
    EXPECT_EQ(label.top, c.Label.y);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Label1.Handle, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -c.LabelFontHeight);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    ExpectEveryControlInside(form, c.PixelsPerInch);
    RECT frame;
    GetWindowRect(form.Handle, &frame);
    // The window as designed up to the layout's resolution; above it, grown with its controls.
    if (c.PixelsPerInch <= 120) {
      EXPECT_EQ(frame.right - frame.left, c.Window.cx);
      EXPECT_EQ(frame.bottom - frame.top, c.Window.cy);
    } else {
      EXPECT_GE(frame.right - frame.left, c.Window.cx) << c.PixelsPerInch;
      EXPECT_GE(frame.bottom - frame.top, c.Window.cy) << c.PixelsPerInch;
    }
  }
}

// Moved to a screen of another resolution, the window lays itself out anew
// for it, where the system suggests.
TEST_F(Form1Test, LaysItselfOutAnewOnAScreenOfAnotherResolution) {
  TForm1 form(96);
  for (const int dpi : {192, 144, 96}) {
    RECT suggested{100, 50, 100 + 205 * dpi / 96, 50 + 131 * dpi / 96};
    SendMessageW(form.Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT frame;
    GetWindowRect(form.Handle, &frame);
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.top, 50);
    EXPECT_EQ(ClientRectOf(form.Handle, form.CheckBox3.Handle).top, MulDiv(80, dpi, 120)) << dpi;
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Label1.Handle, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(20, dpi, 120)) << dpi;
    ExpectEveryControlInside(form, dpi);
    if (dpi == 96) {
      EXPECT_EQ(frame.right - frame.left, 205);
      EXPECT_EQ(frame.bottom - frame.top, 131);
    }
  }
}

// The window at the resolution this screen has (scripts/test runs this at
// several, as Wine's LogPixels sets them: see below).
TEST_F(Form1Test, EveryControlInsideTheWindowOnThisScreen) {
  const int dpi = ScreenPixelsPerInch();
  if (const char* expected = std::getenv("QUORVEL_EXPECT_DPI")) {
    EXPECT_EQ(dpi, std::atoi(expected));
  }
  ExpectEveryControlInside(*Form, dpi);
  // A drop's progress fits the label too: the drop waits at its first
  // file's notice, its progress showing.
  const auto files = MakeGame("GAME", 3);
  WriteBytes(Folder.Path("GAME\\A.TIM"), Bytes{'h', 'i'});
  std::wstring progress;
  Drop({Folder.Path("GAME")}, [&](std::size_t box, HWND) {
    if (box != 1) return;
    progress = LabelText();
    ExpectEveryControlInside(*Form, dpi);
  });
  EXPECT_EQ(progress, L"0 / 4\r\nGAME\\A.TIM");
}

// The least client area that holds every control, as they are placed.
SIZE ControlsExtent(const TForm1& form) {
  SIZE extent{};
  for (HWND control : {form.CheckBox1.Handle, form.CheckBox2.Handle, form.Label1.Handle, form.CheckBox3.Handle}) {
    const RECT rect = ClientRectOf(form.Handle, control);
    extent.cx = std::max(extent.cx, rect.right);
    extent.cy = std::max(extent.cy, rect.bottom);
  }
  return extent;
}

// The window cannot be made smaller than its controls, by a program or by
// its frame dragged: at the least size it takes, at any resolution, every
// caption is whole, and the window is no larger than they need.
TEST_F(Form1Test, HasAMinimumSizeAtWhichNothingIsCutOff) {
  for (const int dpi : {96, 120, 144, 192}) {
    TForm1 form(dpi);
    ShowWindow(form.Handle, SW_SHOWNORMAL);
    SetWindowPos(form.Handle, nullptr, 0, 0, 40, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ExpectEveryControlInside(form, dpi);
    RECT client;
    GetClientRect(form.Handle, &client);
    EXPECT_EQ(client.right, ControlsExtent(form).cx) << dpi;
    EXPECT_EQ(client.bottom, ControlsExtent(form).cy) << dpi;
  }
  // The lower right corner of the frame dragged up and left with the X
  // server's pointer, as a user drags it.
  RECT frame;
  GetWindowRect(Form->Handle, &frame);
  POINT corner{frame.right - 2, frame.bottom - 2};
  ASSERT_EQ(SendMessageW(Form->Handle, WM_NCHITTEST, 0, MAKELPARAM(corner.x, corner.y)), HTBOTTOMRIGHT);
  const std::wstring from = std::to_wstring(corner.x) + L" " + std::to_wstring(corner.y);
  const std::wstring to = std::to_wstring(frame.left + 20) + L" " + std::to_wstring(frame.top + 20);
  if (!StartXdotool(L"mousemove " + from + L" mousedown 1 sleep 0.3 mousemove " + to + L" sleep 0.3 mousemove " + to +
                    L" sleep 0.3 mouseup 1")) {
    GTEST_SKIP() << "no X server's pointer to drag the frame with";
  }
  const SIZE least = ControlsExtent(*Form);
  PumpFor(8000, [&] {
    RECT now;
    GetClientRect(Form->Handle, &now);
    return now.right == least.cx && now.bottom == least.cy && !(GetKeyState(VK_LBUTTON) & 0x8000);
  });
  PumpFor(500, [] { return false; });  // the button up, and the sizing over
  ExpectEveryControlInside(*Form, ScreenPixelsPerInch());
  RECT client;
  GetClientRect(Form->Handle, &client);
  EXPECT_EQ(client.right, least.cx);
  EXPECT_EQ(client.bottom, least.cy);
}

// The pixels of the screen in a row of a window's client area.
std::vector<COLORREF> RowOnScreen(HWND window, int y) {
  RECT client;
  GetClientRect(window, &client);
  const HDC dc = GetDC(window);
  std::vector<COLORREF> row;
  for (int x = 0; x < client.right; ++x) row.push_back(GetPixel(dc, x, y));
  ReleaseDC(window, dc);
  return row;
}

bool Underlined(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfUnderline != 0;
}

// "DROP ME!" looks like what it is, something to click: under the pointer
// the hand and an underline, its text, face and place as they were; a focus
// rectangle round it once Tab brings the keyboard to it, after the check
// boxes (the space bar then presses it: see the file dialog's test).
TEST_F(Form1Test, DropMeLooksLikeSomethingToClick) {
  const HWND label = Form->Label1.Handle;
  const RECT before = ClientRectOf(Form->Handle, label);
  LOGFONTW face{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof face, &face);
  SetForegroundWindow(Form->Handle);
  RECT onScreen;
  GetWindowRect(label, &onScreen);
  SetCursorPos((onScreen.left + onScreen.right) / 2, (onScreen.top + onScreen.bottom) / 2);
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  HCURSOR shown = nullptr;
  EXPECT_TRUE(PumpFor(3000,
                      [&] {
                        CURSORINFO cursor{};
                        cursor.cbSize = sizeof cursor;
                        GetCursorInfo(&cursor);
                        shown = cursor.hCursor;
                        return shown == hand && Underlined(label);
                      }))
      << "the hand: " << (shown == hand) << ", underlined: " << Underlined(label);
  const RECT hovered = ClientRectOf(Form->Handle, label);
  EXPECT_TRUE(EqualRect(&before, &hovered)) << "it stays where it was, as large";
  LOGFONTW hoveredFace{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof hoveredFace, &hoveredFace);
  EXPECT_STREQ(hoveredFace.lfFaceName, face.lfFaceName);
  EXPECT_EQ(hoveredFace.lfHeight, face.lfHeight);
  EXPECT_EQ(hoveredFace.lfWeight, face.lfWeight);
  EXPECT_EQ(LabelText(), L"DROP ME!");
  SetCursorPos(2, 2);
  EXPECT_TRUE(PumpFor(3000, [&] { return !Underlined(label); })) << "the underline goes with the pointer";

  // Its top row on the screen: the window's face alone, then the focus
  // rectangle's dots once the keyboard is on it.
  const COLORREF faceColour = GetSysColor(COLOR_BTNFACE);
  const auto marked = [&] {
    std::size_t dots = 0;
    for (const COLORREF pixel : RowOnScreen(label, 0)) dots += pixel != faceColour;
    return dots;
  };
  SetFocus(Form->CheckBox3.Handle);
  PumpFor(300, [] { return false; });
  EXPECT_EQ(marked(), 0u) << "a mark without the focus";
  PostMessageW(Form->CheckBox3.Handle, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_TRUE(PumpFor(2000, [&] { return GetFocus() == label; })) << "Tab after the last check box";
  PumpFor(300, [] { return false; });
  EXPECT_GT(marked(), 4u) << "no focus rectangle";
}

// A tooltip is a few lines no wider than a third of a 1024-pixel screen,
// on the screen, never one line running off its edge.
TEST_F(Form1Test, TooltipsAreWrapped) {
  const int dpi = ScreenPixelsPerInch();
  SetForegroundWindow(Form->Handle);
  for (HWND control : {Form->CheckBox1.Handle, Form->CheckBox2.Handle, Form->CheckBox3.Handle, Form->Label1.Handle}) {
    SetCursorPos(2, 2);
    PumpFor(2000, [&] { return !IsWindowVisible(Form->ToolTips); });
    RECT rect;
    GetWindowRect(control, &rect);
    SetCursorPos(rect.left + 8, (rect.top + rect.bottom) / 2);
    ASSERT_TRUE(PumpFor(5000, [&] { return IsWindowVisible(Form->ToolTips) != FALSE; }))
        << "no tooltip for " << Utf8FromWide(TextOf(control));
    RECT tip;
    GetWindowRect(Form->ToolTips, &tip);
    EXPECT_LE(tip.right - tip.left, MulDiv(340, dpi, 96)) << Utf8FromWide(ToolTipOf(*Form, control));
    EXPECT_GE(tip.left, 0);
    EXPECT_LE(tip.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(tip.bottom, GetSystemMetrics(SM_CYSCREEN));
    if (control == Form->CheckBox1.Handle) {
      const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Form->ToolTips, WM_GETFONT, 0, 0));
      EXPECT_GE(tip.bottom - tip.top, 2 * CaptionExtent(Form->ToolTips, font, "X").cy) << "its long text on one line";
    }
  }
  SetCursorPos(2, 2);
}

// The width of each line of a control's text in its font.
std::vector<int> LineWidths(HWND control) {
  const std::wstring text = TextOf(control);
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  std::vector<int> widths;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(L"\r\n", start), text.size());
    SIZE line{};
    GetTextExtentPoint32W(dc, text.c_str() + start, static_cast<int>(end - start), &line);
    widths.push_back(line.cx);
    start = end + 2;
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return widths;
}

// The window resized during a drop: the progress keeps to the room the
// window leaves it, the file's name fitted to it anew.
TEST_F(Form1Test, TheProgressFitsTheWindowAsItIsResized) {
  const std::string game = "A_GAME_FOLDER_WITH_A_NAME_LONGER_THAN_THE_WINDOW";
  MakeGame(game, 3);
  WriteBytes(Folder.Path(game + "\\A.TIM"), Bytes{'h', 'i'});
  const HWND window = Form->Handle;
  const HWND label = Form->Label1.Handle;
  std::vector<std::wstring> names;
  Drop({Folder.Path(game)}, [&](std::size_t box, HWND) {
    if (box != 1) return;
    for (const int width : {140, 700}) {
      RECT frame;
      GetWindowRect(window, &frame);
      SetWindowPos(window, nullptr, 0, 0, width, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      RECT client;
      GetClientRect(window, &client);
      const RECT got = ClientRectOf(window, label);
      EXPECT_LE(got.right, client.right) << width << ": the label reaches past the window";
      for (const int line : LineWidths(label)) EXPECT_LE(line, got.right - got.left) << width;
      const std::wstring text = TextOf(label);
      names.push_back(text.substr(std::min(text.find(L"\r\n"), text.size() - 2) + 2));
    }
  });
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find(L"..."), std::wstring::npos) << Utf8FromWide(names[0]) << ": cut in its middle";
  EXPECT_EQ(names[1], WideFromUtf8(game) + L"\\A.TIM");
}

// Whether this is Wine, whose screen resolution a registry value sets.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// 100, 125, 150 and 200 % display scaling, each in a program started anew
// (the system reads its resolution once, at a program's start): nothing of
// the window is cut off.
TEST_F(Form1Test, NothingIsCutOffAtAnyDisplayScaling) {
  if (!UnderWine()) GTEST_SKIP() << "changes the screen's resolution as Wine keeps it";
  HKEY desktop;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
            ERROR_SUCCESS);
  DWORD before = 0;
  DWORD size = sizeof before;
  const bool had = RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&before), &size) ==
                   ERROR_SUCCESS;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const DWORD dpi : {96u, 120u, 144u, 192u}) {
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    SetEnvironmentVariableW(L"QUORVEL_EXPECT_DPI", std::to_wstring(dpi).c_str());
    std::wstring line = L"\"" + std::wstring(self) +
                        L"\" "
                        L"--gtest_filter=Form1Test.EveryControlInsideTheWindowOnThisScreen:Form1Test."
                        L"TheBoxesCheckBoxAndButtonHoldTheirText";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_EQ(status, 0u) << dpi << " dpi";
  }
  SetEnvironmentVariableW(L"QUORVEL_EXPECT_DPI", nullptr);
  if (had) {
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), sizeof before);
  } else {
    RegDeleteValueW(desktop, L"LogPixels");
  }
  RegCloseKey(desktop);
}

}  // namespace

namespace {

// A top-level window of the process `id` with the class and caption given
// (either empty: any), visible.
HWND WindowOf(DWORD id, const std::wstring& kind, const std::wstring& caption) {
  std::vector<HWND> all;
  EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&all));
  for (HWND window : all) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == id && IsWindowVisible(window) && (kind.empty() || ClassOf(window) == kind) &&
        (caption.empty() || TextOf(window) == caption)) {
      return window;
    }
  }
  return nullptr;
}

// Files dropped on the program's icon (or sent to it, or opened with it)
// arrive on its command line, and are taken as one drop once its window
// shows.
TEST(Program, TakesTheFilesOnItsCommandLineAsADrop) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 200);
  WriteBytes(folder.Path("A.TIM"), tim);
  WriteBytes(folder.Path("B B.TIM"), tim);  // a space: quoted, as the shell quotes it
  std::wstring line = L"\"" + WideFromUtf8(QUORVEL_WINDOW) + L"\" \"" + WideFromUtf8(folder.Path("A.TIM")) + L"\" \"" +
                      WideFromUtf8(folder.Path("B B.TIM")) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  HWND box = nullptr;
  for (int i = 0; i < 500 && !box; ++i) {
    box = WindowOf(process.dwProcessId, L"#32770", WideFromUtf8(ApplicationTitle(QUORVEL_WINDOW)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!box) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    FAIL() << "no box from the program";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::wstring text;
  for (HWND child : Descendants(box)) {
    if (ClassOf(child) == L"Static" && IsWindowVisible(child)) text += TextOf(child);
  }
  const HWND window = WindowOf(process.dwProcessId, L"TForm1", L"QUORVEL");
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  for (int i = 0; i < 250 && IsWindow(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  EXPECT_NE(window, nullptr) << "the window shows while the drop goes on";
  EXPECT_EQ(text, L"COMPLETE!\n\n2 files: 2 rewritten, 0 unchanged, 0 refused.");
  EXPECT_TRUE(ended);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(ReadBytes(folder.Path("A.TIM")), Rewritten(tim, 32, TRewriteOptions()));
  EXPECT_EQ(ReadBytes(folder.Path("B B.TIM")), Rewritten(tim, 32, TRewriteOptions()));
}

}  // namespace
