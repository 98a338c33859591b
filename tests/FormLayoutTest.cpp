// The window's layout data, its fitting to the screen, and the title rule,
// shared by both windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FormLayout.h"

namespace {

TFormLayout ShippedLayout() {
  std::ifstream in(QUORVEL_FORM_FILE, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return ParseFormLayout(text.str());
}

TEST(FormLayout, ShippedLayoutHoldsTheWindowAsDesigned) {
  const TFormLayout form = ShippedLayout();
  EXPECT_EQ(form.Caption, "QUORVEL");
  EXPECT_EQ(form.Width, 205);
  EXPECT_EQ(form.Height, 131);
  EXPECT_EQ(form.Font.Height, 15);
  EXPECT_EQ(form.PixelsPerInch, 120);
  ASSERT_EQ(form.Controls.size(), 4u);
  const char* names[] = {"CheckBox1", "CheckBox2", "Label1", "CheckBox3"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Controls[i].Name, names[i]);
  EXPECT_EQ(form.Controls[0].Caption, "\xE5\x8D\x8A\xE9\x80\x8F\xE6\x98\x8E\xE3\x81\xAB\xE3\x81\x99\xE3\x82\x8B");
  EXPECT_TRUE(form.Controls[0].Checked);
  EXPECT_TRUE(form.Controls[1].Checked);
  EXPECT_FALSE(form.Controls[3].Checked);
  EXPECT_EQ(form.Controls[3].TabOrder, 2);
  const TControlLayout& label = form.Controls[2];
  EXPECT_TRUE(label.OwnFont);
  EXPECT_TRUE(label.AutoSize);
  EXPECT_TRUE(label.Font.Bold);
  EXPECT_EQ(label.Font.Height, 20);
  EXPECT_EQ(form.Controls[1].Font.Name, form.Font.Name) << "check boxes use the window's font";
}

TEST(FormLayout, ScalesControlsByTheTextHeightAndTheWindowOnlyUpwards) {
  const TFormLayout form = ShippedLayout();
  const struct {
    int PixelsPerInch, FontHeight, Left, Top, Width, Height, LabelFont, WindowWidth, WindowHeight;
  } cases[] = {
      {120, 15, 0, 80, 185, 17, 20, 205, 131},  // as designed
      {96, 12, 0, 64, 148, 14, 16, 205, 131},   // smaller controls in the window as designed
      {144, 18, 0, 96, 222, 20, 24, 246, 157}, {192, 24, 0, 128, 296, 27, 32, 328, 210},
      {125, 16, 0, 85, 197, 18, 21, 219, 140},  // 15.6 rounds to 16: the layout follows the text
  };
  for (const auto& c : cases) {
    const TFormLayout scaled = ScaleFormLayout(form, c.PixelsPerInch);
    const TControlLayout& box = scaled.Controls[3];
    EXPECT_EQ(scaled.Font.Height, c.FontHeight) << c.PixelsPerInch;
    EXPECT_EQ(box.Font.Height, c.FontHeight) << c.PixelsPerInch;
    EXPECT_EQ(box.Left, c.Left) << c.PixelsPerInch;
    EXPECT_EQ(box.Top, c.Top) << c.PixelsPerInch;
    EXPECT_EQ(box.Width, c.Width) << c.PixelsPerInch;
    EXPECT_EQ(box.Height, c.Height) << c.PixelsPerInch;
    EXPECT_EQ(scaled.Controls[2].Font.Height, c.LabelFont) << c.PixelsPerInch;
    EXPECT_EQ(scaled.Width, c.WindowWidth) << c.PixelsPerInch;
    EXPECT_EQ(scaled.Height, c.WindowHeight) << c.PixelsPerInch;
    EXPECT_LE(box.Left + box.Width, scaled.Width) << c.PixelsPerInch;
  }
}

TEST(FormLayout, MalformedDataNamesItsLine) {
  const char* cases[] = {
      "object Form1: TForm1\n  Width = wide\nend\n",
      "object Form1: TForm1\n  Caption = QUORVEL\nend\n",
      "object Form1: TForm1\n  Colour = 3\nend\n",
      "object Form1: TForm1\n  object CheckBox1: TCheckBox\n  end\n",
      "Width = 3\n",
  };
  for (const char* text : cases) {
    EXPECT_THROW(ParseFormLayout(text), std::runtime_error) << text;
  }
}

TEST(ChooseFace, TakesTheWantedFaceElseAnInstalledJapaneseGothic) {
  const std::string wanted = "\xEF\xBC\xA1\xEF\xBC\xB2";  // a face no system here has
  const struct {
    std::vector<std::string> Installed;
    bool Bold;
    std::string Expected;
  } cases[] = {
      {{wanted, "IPAPGothic"}, false, wanted},
      {{"Noto Sans CJK JP", "IPAPGothic"}, false, "IPAPGothic"},
      {{"Noto Sans CJK JP", "IPAPGothic"}, true, "Noto Sans CJK JP"},
      {{"IPAGothic"}, true, "IPAGothic"},
      // The names fontconfig gives where the user interface is Japanese.
      {{"IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "IPA P\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
       false,
       "IPA P\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
      {{"IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
       true,
       "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
      {{"DejaVu Sans"}, false, wanted},
  };
  for (const auto& c : cases) {
    const auto installed = [&](const std::string& face) {
      return std::find(c.Installed.begin(), c.Installed.end(), face) != c.Installed.end();
    };
    EXPECT_EQ(ChooseFace(wanted, c.Bold, installed), c.Expected);
  }
}

TEST(ApplicationTitle, ComesFromTheExecutablesName) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\TOOLS\\MYTOOL.EXE", "Mytool"},
      {"QUORVEL.EXE", "Quorvel"},
      {"quorvel.exe", "quorvel"},
      {"/usr/bin/quorvel", "quorvel"},
      {"C:\\A.B\\QUORVEL.BETA.EXE", "Quorvel"},
      {"/opt/Quorvel", "Quorvel"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitle(path), title) << path;
}

}  // namespace
