// The system's headers this layer's sources use beyond windows.h, which comes first (through the
// platform layer's text.h): the others need its types, so their order is kept by hand.
#pragma once

// clang-format off
#include "platform/win32/text.h"
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
