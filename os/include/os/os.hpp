// Input and display in Win32 terms. The application core talks to the operating system only
// through these calls; field layouts and flag values are those of the Win32 API, so the exact
// records can be checked against the fake backend and passed unchanged to SendInput on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace os {

using BOOL = int;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using LPARAM = std::intptr_t;
using HMONITOR = void*;
using HDC = void*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};

struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};
static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40);

namespace k {
inline constexpr DWORD kMonitorInfoPrimary = 0x1;  // MONITORINFOF_PRIMARY

inline constexpr DWORD kInputMouse = 0;     // INPUT_MOUSE
inline constexpr DWORD kInputKeyboard = 1;  // INPUT_KEYBOARD

inline constexpr DWORD kMouseMove = 0x0001;         // MOUSEEVENTF_MOVE
inline constexpr DWORD kMouseLeftDown = 0x0002;     // MOUSEEVENTF_LEFTDOWN
inline constexpr DWORD kMouseLeftUp = 0x0004;       // MOUSEEVENTF_LEFTUP
inline constexpr DWORD kMouseRightDown = 0x0008;    // MOUSEEVENTF_RIGHTDOWN
inline constexpr DWORD kMouseRightUp = 0x0010;      // MOUSEEVENTF_RIGHTUP
inline constexpr DWORD kMouseMiddleDown = 0x0020;   // MOUSEEVENTF_MIDDLEDOWN
inline constexpr DWORD kMouseMiddleUp = 0x0040;     // MOUSEEVENTF_MIDDLEUP
inline constexpr DWORD kMouseWheel = 0x0800;        // MOUSEEVENTF_WHEEL
inline constexpr DWORD kMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
inline constexpr DWORD kMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE

inline constexpr DWORD kKeyExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
inline constexpr DWORD kKeyUp = 0x0002;        // KEYEVENTF_KEYUP
inline constexpr DWORD kKeyScanCode = 0x0008;  // KEYEVENTF_SCANCODE

inline constexpr WORD kVkHangul = 0x15;  // VK_HANGUL

inline constexpr int kSmCxScreen = 0;          // SM_CXSCREEN
inline constexpr int kSmCyScreen = 1;          // SM_CYSCREEN
inline constexpr int kSmXVirtualScreen = 76;   // SM_XVIRTUALSCREEN
inline constexpr int kSmYVirtualScreen = 77;   // SM_YVIRTUALSCREEN
inline constexpr int kSmCxVirtualScreen = 78;  // SM_CXVIRTUALSCREEN
inline constexpr int kSmCyVirtualScreen = 79;  // SM_CYVIRTUALSCREEN
}  // namespace k

// One implementation of the display and input calls below. The process uses one backend at a
// time.
class Backend {
 public:
  virtual ~Backend() = default;
  // Calls proc once per display monitor, in the system's order, until proc answers 0.
  virtual BOOL enum_display_monitors(HDC dc, const RECT* clip, MONITORENUMPROC proc,
                                     LPARAM data) = 0;
  // info->cbSize must be sizeof(MONITORINFO); answers 0 on failure.
  virtual BOOL get_monitor_info(HMONITOR monitor, MONITORINFO* info) = 0;
  virtual int get_system_metrics(int index) = 0;
  // Answers how many of the records were inserted into the input stream.
  virtual UINT send_input(UINT count, const INPUT* inputs, int cb_size) = 0;

  // The calls of one input event on this thread, between these two (see InputBatch). A backend
  // whose calls are cheap keeps the defaults.
  virtual void begin_input_batch() {}
  virtual void end_input_batch() {}
};

// The platform's own backend (Win32 on Windows, X11 elsewhere), created on first use.
Backend& platform_backend();

// Replaces the backend that the free functions below use; nullptr restores the platform's.
// Meant for start-up and tests, not for switching while input is being sent.
void set_backend(Backend* backend);
Backend& current_backend();

BOOL enum_display_monitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
BOOL get_monitor_info(HMONITOR monitor, MONITORINFO* info);
int get_system_metrics(int index);
UINT send_input(UINT count, const INPUT* inputs, int cb_size);

// Marks the calls that carry one input event, made on this thread while it lives. Inside it a
// backend may look for display changes once instead of on every call, and may hold a pointer
// move-only send_input back (answering it as inserted, since nobody examines a move's result)
// until the event's next send_input or its end, so that the event costs one server round trip.
// The calls and the records they carry stay exactly the same, and when the batch ends its
// input has been delivered.
class InputBatch {
 public:
  InputBatch() : backend_(current_backend()) { backend_.begin_input_batch(); }
  ~InputBatch() { backend_.end_input_batch(); }
  InputBatch(const InputBatch&) = delete;
  InputBatch& operator=(const InputBatch&) = delete;

 private:
  Backend& backend_;
};

}  // namespace os
