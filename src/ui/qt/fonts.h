// The fonts the window asks for by name: "Tahoma" for the window and "Courier New", a
// fixed-pitch font, for the log.
#pragma once

namespace atualiza::ui {

// Where the system does not know them by those names, makes them available: Tahoma from the
// font files Wine ships (registered for this program only), and Courier New through a
// substitution by Liberation Mono, which has its metrics. Call after the application object
// exists; calling it again changes nothing.
void EnsureWindowFonts();

}  // namespace atualiza::ui
