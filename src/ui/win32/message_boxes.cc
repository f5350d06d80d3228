/*
 * Every box goes through a replaceable, process-wide presenter whose default, ShowBoxModally,
 * takes one of two paths. When SystemBoxStyle finds the request's button results (in order) and
 * its Escape answer among the system's sets, MessageBoxW shows the box, and a thread-local CBT
 * hook puts the request's captions on its buttons as the box activates. Otherwise a dialog is
 * built from an in-memory template. LayOut creates and places its icon, text, optional password
 * field and buttons in WM_INITDIALOG. OwnBoxProc then ends it with the chosen button's result,
 * first copying the field's text back into the request.
 */
#include "ui/win32/message_boxes.h"

#include <algorithm>
#include <cstring>

#include "ui/win32/window_text.h"

namespace atualiza::ui {
namespace {

using platform::win32::Widen;

// Values outside the enumeration fall out of the switch and get no icon style, the same as kNone.
UINT IconStyle(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone:
      return 0;
    case BoxIcon::kInformation:
      return MB_ICONINFORMATION;
    case BoxIcon::kWarning:
      return MB_ICONWARNING;
    case BoxIcon::kError:
      return MB_ICONERROR;
    case BoxIcon::kQuestion:
      return MB_ICONQUESTION;
  }
  return 0;
}

// The icon for the dialog of our own; null means no picture control is made, and LayOut then
// starts the text at the left margin.
const wchar_t* IconResource(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone:
      return nullptr;
    case BoxIcon::kInformation:
      return IDI_INFORMATION;
    case BoxIcon::kWarning:
      return IDI_WARNING;
    case BoxIcon::kError:
      return IDI_ERROR;
    case BoxIcon::kQuestion:
      return IDI_QUESTION;
  }
  return nullptr;
}

// --- The system's box ------------------------------------------------------------------------

// The system's button sets: its buttons' identifiers are the results themselves (IDOK = 1 ...
// IDNO = 7), and the answer its Escape gives, if any.
struct SystemButtonSet {
  UINT style;
  std::vector<int> results;
  std::optional<int> escape_result;
};

// Built once on first use. Each result list is in the system's button order, and SystemBoxStyle
// compares whole vectors, so the request's buttons must come in that order too: Yes, No matches
// MB_YESNO, while No, Yes matches nothing.
const std::vector<SystemButtonSet>& SystemButtonSets() {
  static const std::vector<SystemButtonSet> sets = {
      {MB_OK, {IDOK}, IDOK},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, std::nullopt},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {MB_YESNO, {IDYES, IDNO}, std::nullopt},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDCANCEL},
  };
  return sets;
}

// The request whose captions the box about to open on this thread takes, and the hook that puts
// them on its buttons as the box is activated (before it is first drawn).
thread_local const BoxRequest* pending_captions = nullptr;
// Both are per thread because the hook is installed for the calling thread only, so boxes opened
// on different threads keep apart.
thread_local HHOOK caption_hook = nullptr;

// Runs for every CBT event on the thread while the box is up. Only the first activation of a
// "#32770" window takes the captions, each set on the control whose identifier is that button's
// result. Clearing pending_captions keeps later activations from relabelling anything, and every
// event is passed on to the next hook.
LRESULT CALLBACK CaptionHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && pending_captions != nullptr) {
    HWND box = reinterpret_cast<HWND>(wparam);
    if (ClassName(box) == L"#32770") {
      for (const BoxButton& button : pending_captions->buttons) {
        ::SetDlgItemTextW(box, button.result, Widen(button.caption).c_str());
      }
      pending_captions = nullptr;
    }
  }
  return ::CallNextHookEx(caption_hook, code, wparam, lparam);
}

int ShowSystemBox(HWND parent, const BoxRequest& request, UINT style) {
  pending_captions = &request;
  // Installed before MessageBoxW so that the activation of its box is seen; if installation fails
  // the box still opens, with the system's own captions.
  caption_hook = ::SetWindowsHookExW(WH_CBT, CaptionHook, nullptr, ::GetCurrentThreadId());
  // With no owner the box is task-modal, so the thread's top-level windows are disabled while it
  // is up.
  if (parent == nullptr) style |= MB_TASKMODAL;
  const int result =
      ::MessageBoxW(parent, Widen(request.text).c_str(), Widen(request.caption).c_str(), style);
  // Unhooked and cleared right after the box closes, so no later window on the thread is touched.
  if (caption_hook != nullptr) ::UnhookWindowsHookEx(caption_hook);
  caption_hook = nullptr;
  pending_captions = nullptr;
  // Escape on a box with OK alone answers OK on Windows but IDCANCEL under Wine: whatever the
  // system reports for Escape, the request's own answer for it is the result.
  const bool has_cancel =
      std::any_of(request.buttons.begin(), request.buttons.end(),
                  [](const BoxButton& button) { return button.result == IDCANCEL; });
  // Example: a request with OK alone and escape_result IDOK, under Wine, reports IDCANCEL on
  // Escape; no button has IDCANCEL, so IDOK is returned. A box that does have a Cancel button
  // keeps IDCANCEL.
  if (result == IDCANCEL && !has_cancel && request.escape_result) return *request.escape_result;
  return result;
}

// --- The box of our own ----------------------------------------------------------------------

constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kIconSize = 32;
constexpr int kMaxTextWidth = 360;
constexpr int kMinFieldWidth = 220;
constexpr int kFieldHeight = 21;
constexpr int kButtonHeight = 23;
constexpr int kMinButtonWidth = 75;
constexpr int kButtonGap = 6;
// Button identifiers start above IDOK..IDNO, so OwnBoxProc can tell a button from the IDCANCEL
// that Escape and the close button send; button i gets kFirstButtonId + i.
constexpr int kFirstButtonId = 1000;
constexpr int kFieldId = 900;
constexpr int kTextId = 901;

// The per-box state the dialog procedure reaches through DWLP_USER: the request, whose edit_text
// receives the field's text at the end, and the password field, which stays null when the request
// has none.
struct OwnBox {
  BoxRequest* request;
  HWND field = nullptr;
};

// An empty dialog template (the controls are made in WM_INITDIALOG, sized to the text) with the
// caption and the dialog font, in the DWORD-aligned memory the system requires.
std::vector<DWORD> DialogTemplate(const std::wstring& caption) {
  std::vector<WORD> words;
  DLGTEMPLATE header{};
  header.style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Placeholder size only; LayOut resizes the dialog with SetWindowPos once the controls are
  // measured.
  header.cx = 100;
  header.cy = 50;
  words.resize(sizeof(header) / sizeof(WORD));
  std::memcpy(words.data(), &header, sizeof(header));
  words.push_back(0);  // no menu
  words.push_back(0);  // the standard dialog class
  // The caption follows as UTF-16 units with a terminator, then, because DS_SETFONT is set, the
  // point size and the typeface.
  words.insert(words.end(), caption.begin(), caption.end());
  words.push_back(0);
  words.push_back(8);  // points
  const std::wstring font = L"Tahoma";
  words.insert(words.end(), font.begin(), font.end());
  words.push_back(0);
  // Rounds up to whole DWORDs: 37 words take 19 DWORDs, and the last half is zero-filled.
  std::vector<DWORD> aligned((words.size() + 1) / 2);
  std::memcpy(aligned.data(), words.data(), words.size() * sizeof(WORD));
  return aligned;
}

// Creates a visible child whose control identifier is `id` and gives it the dialog's template
// font, so every control uses the same Tahoma 8 as the dialog.
HWND AddControl(HWND dialog, const wchar_t* window_class, const std::wstring& text, DWORD style,
                DWORD ex_style, int id, RECT place) {
  HWND control = ::CreateWindowExW(
      ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, place.left, place.top,
      place.right - place.left, place.bottom - place.top, dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(control, WM_SETFONT, ::SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  return control;
}

// Measures `text` in the dialog's font with DT_CALCRECT, which draws nothing. The width is capped
// at max_width, so with DT_WORDBREAK long text wraps and the returned height grows instead.
SIZE TextExtent(HWND dialog, const std::wstring& text, int max_width, UINT format) {
  HDC dc = ::GetDC(dialog);
  HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)));
  RECT rect{0, 0, max_width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
  ::SelectObject(dc, old);
  ::ReleaseDC(dialog, dc);
  return {rect.right, rect.bottom};
}

// Places the controls from the top down, then sizes the frame to fit them. Example with an icon,
// text measured 200 x 26, a password field and two 75-wide buttons: text_left is 56 and y is 44.
// The field spans 56 to 276 (minimum width 220), leaving y at 73. The row is 75 + 6 + 75 = 156
// wide and sits at y 85. The client area is 288 x 120, so the row starts at x 120 and ends at the
// right margin.
void LayOut(HWND dialog, OwnBox& box) {
  const BoxRequest& request = *box.request;
  int text_left = kMargin;
  if (const wchar_t* icon = IconResource(request.icon)) {
    HWND picture = AddControl(dialog, L"STATIC", L"", SS_ICON, 0, -1,
                              {kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize});
    ::SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icon)), 0);
    text_left += kIconSize + kMargin;
  }
  const std::wstring text = Widen(request.text);
  const SIZE text_size =
      TextExtent(dialog, text, kMaxTextWidth, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  AddControl(dialog, L"STATIC", text, SS_LEFT | SS_NOPREFIX, 0, kTextId,
             {text_left, kMargin, text_left + text_size.cx, kMargin + text_size.cy});
  int content_right = text_left + text_size.cx;
  // Whatever follows starts below the taller of the text and the icon.
  int y = kMargin + std::max<int>(text_size.cy, request.icon == BoxIcon::kNone ? 0 : kIconSize);

  if (request.password_field) {
    y += kGap;
    const int right = std::max(content_right, text_left + kMinFieldWidth);
    box.field = AddControl(dialog, L"EDIT", Widen(request.edit_text),
                           ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kFieldId,
                           {text_left, y, right, y + kFieldHeight});
    content_right = right;
    y += kFieldHeight;
  }

  std::vector<int> widths;
  int row_width = 0;
  for (const BoxButton& button : request.buttons) {
    const int width = std::max<int>(
        kMinButtonWidth, TextExtent(dialog, Widen(button.caption), 1000, DT_SINGLELINE).cx + 16);
    widths.push_back(width);
    // The gap is counted from the second button on, so n buttons add n - 1 gaps.
    row_width += width + (widths.size() > 1 ? kButtonGap : 0);
  }
  y += kGap + 4;
  const int client_width = std::max(content_right, kMargin + row_width) + kMargin;
  int x = client_width - kMargin - row_width;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    // Only the first button gets the default style, which matches the DM_SETDEFID below.
    const DWORD style = WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    AddControl(dialog, L"BUTTON", Widen(request.buttons[i].caption), style, 0,
               kFirstButtonId + static_cast<int>(i), {x, y, x + widths[i], y + kButtonHeight});
    x += widths[i] + kButtonGap;
  }
  const int client_height = y + kButtonHeight + kMargin;

  // AdjustWindowRectEx turns the client size into the outer size for the dialog's own styles.
  RECT frame{0, 0, client_width, client_height};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centred over the owner, or over the work area without one.
  RECT over{};
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  // An owner that is hidden, or whose rectangle cannot be read, also falls back to the work area.
  // Example: for an owner spanning x 100 to 584 and a frame 300 wide, left = 100 + (484 - 300) / 2
  // = 192.
  if (owner == nullptr || !::IsWindowVisible(owner) || !::GetWindowRect(owner, &over)) {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
  }
  ::SetWindowPos(dialog, nullptr, over.left + (over.right - over.left - width) / 2,
                 over.top + (over.bottom - over.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Gives Enter to the first button; with no buttons, nothing is made the default.
  if (!request.buttons.empty()) ::SendMessageW(dialog, DM_SETDEFID, kFirstButtonId, 0);
}

// The field's text goes back into the request before the dialog ends, so the caller reads the
// typed password from request.edit_text; a button and Escape both come through here.
void EndOwnBox(HWND dialog, OwnBox& box, int result) {
  if (box.field != nullptr) box.request->edit_text = WindowTextUtf8(box.field);
  ::EndDialog(dialog, result);
}

INT_PTR CALLBACK OwnBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Stays null until WM_INITDIALOG stores the pointer, which is why WM_COMMAND checks for it.
  auto* box = reinterpret_cast<OwnBox*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<OwnBox*>(lparam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      LayOut(dialog, *box);
      // The password field takes the focus; else the first (default) button.
      HWND focus = box->field != nullptr ? box->field : ::GetDlgItem(dialog, kFirstButtonId);
      // With nothing to focus, TRUE lets the system choose. After SetFocus, FALSE keeps the system
      // from moving the focus, and EM_SETSEL selects any preset text so typing replaces it.
      if (focus == nullptr) return TRUE;
      ::SetFocus(focus);
      if (box->field != nullptr) ::SendMessageW(box->field, EM_SETSEL, 0, -1);
      return FALSE;
    }
    case WM_COMMAND: {
      if (box == nullptr) return FALSE;
      const int id = LOWORD(wparam);
      const int count = static_cast<int>(box->request->buttons.size());
      // Example: with three buttons, identifiers 1000 to 1002 map back to buttons[0..2], and the
      // dialog ends with that button's result.
      if (id >= kFirstButtonId && id < kFirstButtonId + count) {
        EndOwnBox(dialog, *box, box->request->buttons[id - kFirstButtonId].result);
        return TRUE;
      }
      // Escape and the close button: only when the request names what they stand for.
      if (id == IDCANCEL && box->request->escape_result) {
        EndOwnBox(dialog, *box, *box->request->escape_result);
      }
      // Without an escape_result, IDCANCEL is absorbed and the box stays open until a button is
      // chosen.
      return TRUE;
    }
  }
  return FALSE;
}

int ShowOwnBox(HWND parent, BoxRequest& request) {
  OwnBox box{&request};
  std::vector<DWORD> dialog = DialogTemplate(Widen(request.caption));
  const INT_PTR result = ::DialogBoxIndirectParamW(
      ::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), parent,
      OwnBoxProc, reinterpret_cast<LPARAM>(&box));
  // DialogBoxIndirectParamW gives -1 when the dialog cannot be made; that is reported as 0.
  return result < 0 ? 0 : static_cast<int>(result);
}

}  // namespace

// A password field always needs the dialog of our own. Otherwise the result list, in order, and
// the Escape answer must both equal those of a system set. For example, {IDYES, IDNO} with no
// Escape answer gives MB_YESNO plus the icon style, while {IDYES, IDNO} with Escape answering IDNO
// gives nothing.
std::optional<UINT> SystemBoxStyle(const BoxRequest& request) {
  if (request.password_field) return std::nullopt;
  std::vector<int> results;
  for (const BoxButton& button : request.buttons) results.push_back(button.result);
  for (const SystemButtonSet& set : SystemButtonSets()) {
    if (set.results == results && set.escape_result == request.escape_result) {
      return set.style | IconStyle(request.icon);
    }
  }
  return std::nullopt;
}

Replaceable<int(HWND, BoxRequest&)>& BoxPresenters() {
  // Created on first use, with ShowBoxModally in force.
  static Replaceable<int(HWND, BoxRequest&)> presenters(ShowBoxModally);
  return presenters;
}

BoxPresenter SetBoxPresenter(BoxPresenter presenter) {
  return BoxPresenters().Replace(std::move(presenter));
}

int PresentBox(HWND parent, BoxRequest& request) {
  // Looks the presenter up at each call, so one installed later, for instance by
  // ScopedBoxPresenter, takes every box from then on.
  return BoxPresenters().Current()(parent, request);
}

// Uses the system's box whenever SystemBoxStyle finds a style for the request.
int ShowBoxModally(HWND parent, BoxRequest& request) {
  if (std::optional<UINT> style = SystemBoxStyle(request)) {
    return ShowSystemBox(parent, request, *style);
  }
  return ShowOwnBox(parent, request);
}

void ShowPlainMessage(HWND parent, const std::string& text) {
  // A one-button box's answer is not needed, so this and ShowErrorMessage drop the result.
  BoxRequest request = OkBoxRequest(text, BoxIcon::kNone);
  PresentBox(parent, request);
}

void ShowErrorMessage(HWND parent, const std::string& text) {
  BoxRequest request = OkBoxRequest(text, BoxIcon::kError);
  PresentBox(parent, request);
}

}  // namespace atualiza::ui
