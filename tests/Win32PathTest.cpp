// How paths reach the Windows file functions: made absolute before the
// long-path prefix is decided, device names recognised, the \\.\ and \\?\ forms
// left alone.
#include <gtest/gtest.h>

#include "batch/Batch.h"
#include "system/Paths.h"
#include "TestSupport.h"
#include "system/Win32Path.h"

namespace {

TEST(Win32Path, IsMadeAbsoluteThenPrefixedWhereTooLong) {
  const std::wstring longName(250, L'n');
  const struct {
    const char* Name;
    std::wstring Given, Full, Expected;
    bool Device;
  } cases[] = {
      {"relative", L"face.tim", L"C:\\cwd\\face.tim", L"C:\\cwd\\face.tim", false},
      {"drive-relative", L"C:face.tim", L"C:\\cwd\\face.tim", L"C:\\cwd\\face.tim", false},
      {"forward slashes", L"C:/data/face.tim", L"C:\\data\\face.tim", L"C:\\data\\face.tim", false},
      {"short relative, long once absolute", L"x\\" + longName, L"C:\\cwd\\x\\" + longName,
       L"\\\\?\\C:\\cwd\\x\\" + longName, false},
      {"short UNC", L"\\\\server\\share\\f.tim", L"\\\\server\\share\\f.tim", L"\\\\server\\share\\f.tim", false},
      {"long UNC", L"\\\\server\\share\\" + longName, L"\\\\server\\share\\" + longName,
       L"\\\\?\\UNC\\server\\share\\" + longName, false},
      {"\\\\.\\ as given, however long", L"\\\\.\\C:\\" + longName, L"\\\\.\\C:\\" + longName,
       L"\\\\.\\C:\\" + longName, false},
      {"\\\\?\\ as given", L"\\\\?\\C:\\data\\face.tim", L"\\\\?\\C:\\data\\face.tim", L"\\\\?\\C:\\data\\face.tim",
       false},
      {"a device name", L"COM1.tim", L"\\\\.\\COM1", L"\\\\.\\COM1", true},
  };
  for (const auto& c : cases) {
    const TSystemPath path = SystemPathFrom(c.Given, c.Full);
    EXPECT_EQ(path.Path, c.Expected) << c.Name;
    EXPECT_EQ(path.Device, c.Device) << c.Name;
  }
}

TEST(Win32Path, DeviceNamesAreRefusedWithoutHanging) {
  TempFolder folder;
  for (const char* name : {"COM1.tim", "aux.tim", "NUL.TIM"}) {
    NoticeRecorder notices;
    EXPECT_THROW(RewriteTimFile(folder.Path(name), TRewriteOptions(), notices.Sink()), EInOutError) << name;
    EXPECT_TRUE(notices.Seen.empty());
  }
  EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
