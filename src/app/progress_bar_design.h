// The updater's progress bar as the window designs it: horizontal, segmented, the navy-to-aqua
// gradient on black, one lowered one-pixel ring, range 0 to 100, Step 2, starting empty.
#pragma once

namespace atualiza::ui {
class TPxProgressBar;
}

namespace atualiza::app {

inline constexpr const char* kApplicationTitle = "RIRurere";

void ApplyProgressBarDesign(ui::TPxProgressBar& bar);

}  // namespace atualiza::app
