#include "FormLayout.h"

#include <cstdlib>
#include <stdexcept>

namespace {

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

[[noreturn]] void Malformed(int line, const std::string& why) {
  throw std::runtime_error("layout line " + std::to_string(line) + ": " + why);
}

int ToInt(const std::string& value, int line) {
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0') Malformed(line, "not a number: " + value);
  return static_cast<int>(number);
}

bool ToBool(const std::string& value, int line) {
  if (value == "True") return true;
  if (value == "False") return false;
  Malformed(line, "not True or False: " + value);
}

std::string ToText(const std::string& value, int line) {
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') Malformed(line, "not a quoted text");
  return value.substr(1, value.size() - 2);
}

// Font properties are shared by the form and its controls.
bool SetFontProperty(TFontLayout& font, const std::string& key, const std::string& value, int line) {
  if (key == "Font.Name") {
    font.Name = ToText(value, line);
  } else if (key == "Font.Height") {
    font.Height = std::abs(ToInt(value, line));
  } else if (key == "Font.Style") {
    font.Bold = value.find("fsBold") != std::string::npos;
  } else if (key == "Font.Color") {
    font.Black = value == "clBlack";
  } else {
    return false;
  }
  return true;
}

// Position, size and caption: alike for the window and its controls.
template <typename T>
bool SetPlaceProperty(T& target, const std::string& key, const std::string& value, int line) {
  if (key == "Left") {
    target.Left = ToInt(value, line);
  } else if (key == "Top") {
    target.Top = ToInt(value, line);
  } else if (key == "Width") {
    target.Width = ToInt(value, line);
  } else if (key == "Height") {
    target.Height = ToInt(value, line);
  } else if (key == "Caption") {
    target.Caption = ToText(value, line);
  } else {
    return false;
  }
  return true;
}

int Scale(int value, int numerator, int denominator) {
  // Rounded like MulDiv, so both windows agree to the pixel.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

TFormLayout ParseFormLayout(std::string_view text) {
  TFormLayout form;
  TControlLayout* control = nullptr;
  int depth = 0;
  int line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string row = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line;
    if (row.empty()) continue;
    if (row.rfind("object ", 0) == 0) {
      const std::size_t colon = row.find(':');
      if (colon == std::string::npos) Malformed(line, "object without a class");
      ++depth;
      if (depth == 2) {
        form.Controls.emplace_back();
        control = &form.Controls.back();
        control->Name = Trim(std::string_view(row).substr(7, colon - 7));
        control->Class = Trim(std::string_view(row).substr(colon + 1));
      } else if (depth > 2) {
        Malformed(line, "objects nest two levels deep at most");
      }
      continue;
    }
    if (row == "end") {
      if (depth == 0) Malformed(line, "end without object");
      if (--depth == 1) control = nullptr;
      continue;
    }
    const std::size_t equals = row.find(" = ");
    if (equals == std::string::npos || depth == 0) Malformed(line, "expected 'Name = value'");
    const std::string key = row.substr(0, equals);
    const std::string value = row.substr(equals + 3);
    if (control ? SetPlaceProperty(*control, key, value, line) : SetPlaceProperty(form, key, value, line)) continue;
    if (control) {
      if (key == "Checked")
        control->Checked = ToBool(value, line);
      else if (key == "TabOrder")
        control->TabOrder = ToInt(value, line);
      else if (key == "AutoSize")
        control->AutoSize = ToBool(value, line);
      else if (key == "ParentFont")
        control->OwnFont = !ToBool(value, line);
      else if (!SetFontProperty(control->Font, key, value, line))
        Malformed(line, "unknown property " + key);
    } else {
      if (key == "PixelsPerInch")
        form.PixelsPerInch = ToInt(value, line);
      else if (key == "TextHeight")
        form.TextHeight = ToInt(value, line);
      else if (!SetFontProperty(form.Font, key, value, line))
        Malformed(line, "unknown property " + key);
    }
  }
  if (depth != 0) Malformed(line, "object without end");
  for (TControlLayout& c : form.Controls) {
    if (!c.OwnFont) c.Font = form.Font;
  }
  return form;
}

TFormLayout ScaleFormLayout(const TFormLayout& layout, int pixelsPerInch) {
  TFormLayout scaled = layout;
  scaled.PixelsPerInch = pixelsPerInch;
  scaled.Font.Height = Scale(layout.Font.Height, pixelsPerInch, layout.PixelsPerInch);
  const int newTextHeight = Scale(layout.TextHeight, pixelsPerInch, layout.PixelsPerInch);
  scaled.TextHeight = newTextHeight;
  const int oldTextHeight = layout.TextHeight;
  // Above the layout's own resolution the window grows with its controls,
  // so that none of them is cut off; below it, it keeps its size.
  if (newTextHeight > oldTextHeight) {
    scaled.Width = Scale(layout.Width, newTextHeight, oldTextHeight);
    scaled.Height = Scale(layout.Height, newTextHeight, oldTextHeight);
  }
  for (TControlLayout& c : scaled.Controls) {
    if (!c.OwnFont) {
      c.Font = scaled.Font;
    } else if (newTextHeight != oldTextHeight) {
      c.Font.Height = Scale(c.Font.Height, newTextHeight, oldTextHeight);
    }
    if (newTextHeight != oldTextHeight) {
      c.Left = Scale(c.Left, newTextHeight, oldTextHeight);
      c.Top = Scale(c.Top, newTextHeight, oldTextHeight);
      c.Width = Scale(c.Width, newTextHeight, oldTextHeight);
      c.Height = Scale(c.Height, newTextHeight, oldTextHeight);
    }
  }
  return scaled;
}

std::string ChooseFace(const std::string& wanted, bool bold, const std::function<bool(const std::string&)>& installed) {
  static const char* const kJapaneseGothics[] = {
      // MS P Gothic itself, under its Japanese name and under the English one
      // a Windows outside Japan lists it by.
      "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // ＭＳ Ｐゴシック
      "MS PGothic",
      // Then IPA P Gothic: it keeps MS P Gothic's proportional widths, so the
      // captions come closest to the layout's. Where the user interface is
      // Japanese, fontconfig (and so Qt) names it in Japanese only.
      "IPAPGothic",
      "IPA P\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // IPA Pゴシック
      "MS UI Gothic",
      "Meiryo UI",
      "Yu Gothic UI",
      "Noto Sans CJK JP",
      "IPAGothic",
      "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",  // IPAゴシック
      "VL PGothic",
      "Droid Sans Fallback",
  };
  if (installed(wanted)) return wanted;
  // A face with a bold of its own reads better than one emboldened by the system.
  if (bold && installed("Noto Sans CJK JP")) return "Noto Sans CJK JP";
  for (const char* fallback : kJapaneseGothics) {
    if (installed(fallback)) return fallback;
  }
  return wanted;  // left to the platform's font mapping
}

std::string ApplicationTitle(std::string_view executablePath) {
  const std::size_t separator = executablePath.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? executablePath : executablePath.substr(separator + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}
