// Colours as the controls store them, and the process-wide table of system colours.
//
// A TColor holds red in its low byte, green in the next and blue in the third. A negative value
// (0xFF000000 | index) names a system colour: an entry of the process-wide table below, looked up
// only when the colour is used, so a control that stores clBtnFace follows later changes of the
// table. The table starts with the colours of a default Windows desktop.
#pragma once

#include <cstdint>
#include <functional>

namespace atualiza::ui {

using TColor = std::int32_t;

constexpr TColor RgbColor(int red, int green, int blue) {
  return static_cast<TColor>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

constexpr int RedOf(TColor color) { return color & 0xFF; }
constexpr int GreenOf(TColor color) { return (color >> 8) & 0xFF; }
constexpr int BlueOf(TColor color) { return (color >> 16) & 0xFF; }

// Indexes into the system colour table.
enum SystemColorIndex : int {
  kColorScrollBar = 0,
  kColorBackground = 1,
  kColorActiveCaption = 2,
  kColorInactiveCaption = 3,
  kColorMenu = 4,
  kColorWindow = 5,
  kColorWindowFrame = 6,
  kColorMenuText = 7,
  kColorWindowText = 8,
  kColorCaptionText = 9,
  kColorActiveBorder = 10,
  kColorInactiveBorder = 11,
  kColorAppWorkspace = 12,
  kColorHighlight = 13,
  kColorHighlightText = 14,
  kColorBtnFace = 15,
  kColorBtnShadow = 16,
  kColorGrayText = 17,
  kColorBtnText = 18,
  kColorInactiveCaptionText = 19,
  kColorBtnHighlight = 20,
  kColor3DDkShadow = 21,
  kColor3DLight = 22,
  kColorInfoText = 23,
  kColorInfoBk = 24,
  kColorHotLight = 26,
  kColorGradientActiveCaption = 27,
  kColorGradientInactiveCaption = 28,
  kColorMenuHilight = 29,
  kColorMenuBar = 30,
};
inline constexpr int kSystemColorCount = 31;

constexpr TColor SystemColorValue(int index) {
  return static_cast<TColor>(0xFF000000u | static_cast<std::uint32_t>(index & 0xFF));
}
constexpr bool IsSystemColor(TColor color) { return color < 0; }

inline constexpr TColor clBlack = RgbColor(0, 0, 0);
inline constexpr TColor clMaroon = RgbColor(128, 0, 0);
inline constexpr TColor clGreen = RgbColor(0, 128, 0);
inline constexpr TColor clOlive = RgbColor(128, 128, 0);
inline constexpr TColor clNavy = RgbColor(0, 0, 128);
inline constexpr TColor clPurple = RgbColor(128, 0, 128);
inline constexpr TColor clTeal = RgbColor(0, 128, 128);
inline constexpr TColor clGray = RgbColor(128, 128, 128);
inline constexpr TColor clSilver = RgbColor(192, 192, 192);
inline constexpr TColor clRed = RgbColor(255, 0, 0);
inline constexpr TColor clLime = RgbColor(0, 255, 0);
inline constexpr TColor clYellow = RgbColor(255, 255, 0);
inline constexpr TColor clBlue = RgbColor(0, 0, 255);
inline constexpr TColor clFuchsia = RgbColor(255, 0, 255);
inline constexpr TColor clAqua = RgbColor(0, 255, 255);
inline constexpr TColor clWhite = RgbColor(255, 255, 255);

inline constexpr TColor clScrollBar = SystemColorValue(kColorScrollBar);
inline constexpr TColor clBackground = SystemColorValue(kColorBackground);
inline constexpr TColor clWindow = SystemColorValue(kColorWindow);
inline constexpr TColor clWindowFrame = SystemColorValue(kColorWindowFrame);
inline constexpr TColor clWindowText = SystemColorValue(kColorWindowText);
inline constexpr TColor clHighlight = SystemColorValue(kColorHighlight);
inline constexpr TColor clHighlightText = SystemColorValue(kColorHighlightText);
inline constexpr TColor clBtnFace = SystemColorValue(kColorBtnFace);
inline constexpr TColor clBtnShadow = SystemColorValue(kColorBtnShadow);
inline constexpr TColor clGrayText = SystemColorValue(kColorGrayText);
inline constexpr TColor clBtnText = SystemColorValue(kColorBtnText);
inline constexpr TColor clBtnHighlight = SystemColorValue(kColorBtnHighlight);
inline constexpr TColor cl3DDkShadow = SystemColorValue(kColor3DDkShadow);
inline constexpr TColor cl3DLight = SystemColorValue(kColor3DLight);
inline constexpr TColor clInfoText = SystemColorValue(kColorInfoText);
inline constexpr TColor clInfoBk = SystemColorValue(kColorInfoBk);

// The plain colour a colour stands for: system colours are looked up in the table (an index
// outside it gives black), plain colours keep their red, green and blue bytes.
TColor ResolveColor(TColor color);

// The resolved colour as a 0x00RRGGBB pixel value.
std::uint32_t ColorToPixel(TColor color);

// The table entry for `index` (black outside the table).
TColor SystemColor(int index);

// Changes one table entry (a system colour given as `color` is resolved first; an index outside
// the table is ignored). Controls learn of the change only through NotifySystemColorsChanged, as
// windows learn of new desktop colours through a broadcast message.
void SetSystemColor(int index, TColor color);

// Puts back the default table (no notification).
void ResetSystemColors();

// Listeners of the system-colours-changed broadcast. The id removes the listener again.
int AddSystemColorsListener(std::function<void()> listener);
void RemoveSystemColorsListener(int id);

// Calls every listener registered at the time of the call, in the order they were added.
void NotifySystemColorsChanged();

}  // namespace atualiza::ui
