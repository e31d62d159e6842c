/*
 * Implements areas::Desktop for Win32, along with the helpers for display scale, monitors and the
 * system theme. The scale is taken from the per-window DPI, then the per-monitor DPI, then the
 * system DPI, each tried only when the one before is unavailable. Monitors are numbered by their
 * order in EnumDisplayMonitors, recomputed on each call, so an index can change when displays
 * change. Images are decoded with WIC inside a ComScope; directories come from known folders, the
 * temp path and the executable's location.
 */
#include "desktop_win32.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "own_process.hpp"
#include "webview_window.hpp"

namespace shell::win32 {
namespace {

using areas::Monitor;
using areas::PixelPoint;
using Microsoft::WRL::ComPtr;

// Windows 8.1 and 10 additions, looked up so that an older system still runs at 96 DPI.
using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using DpiForWindow = UINT(WINAPI*)(HWND);

DpiForMonitor dpi_for_monitor() {
  // Resolved once, on the first call, then cached; null when shcore or the function is missing.
  static const auto fn = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore != nullptr ? reinterpret_cast<DpiForMonitor>(reinterpret_cast<void*>(
                                   GetProcAddress(shcore, "GetDpiForMonitor")))
                             : nullptr;
  }();
  return fn;
}

DpiForWindow dpi_for_window() {
  // Null on systems whose user32 lacks GetDpiForWindow.
  static const auto fn = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return fn;
}

double system_scale() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  // 96 DPI is scale 1.0, so 144 DPI gives 1.5; a failed query counts as 96.
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  // Handles are appended in enumeration order, and TRUE keeps the enumeration going.
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> out;
  EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  // An empty path is reported as no folder.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr &&
      *path != 0) {
    out = utf8(path);
  }
  // Called on every path; CoTaskMemFree ignores a null pointer.
  CoTaskMemFree(path);
  return out;
}

// COM for this call, unless the thread has it already.
struct ComScope {
  // SUCCEEDED covers both S_OK and S_FALSE, and each of these needs a matching CoUninitialize. A
  // thread already in another apartment fails here and is left alone.
  ComScope() : owned(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (owned) CoUninitialize();
  }
  bool owned;
};

class Win32Desktop final : public areas::Desktop {
 public:
  Result<areas::DecodedImage> decode_image(const std::vector<std::uint8_t>& bytes,
                                           std::uint32_t max_side) const override {
    const auto unreadable = [](const char* why) {
      return make_error(std::string("the bytes are not an image that can be read: ") + why);
    };
    // The size must fit the DWORD that InitializeFromMemory takes.
    if (bytes.empty() || bytes.size() > MAXDWORD) return unreadable("no image data");
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory)))) {
      return make_error("the system's image decoders are not available");
    }
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size())))) {
      return unreadable("no image data");
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &decoder))) {
      return unreadable("unknown format");
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
    // Only the first frame is read.
    if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height))) {
      return unreadable("no frame");
    }
    // Refused from the header, before any pixel is allocated.
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
      return make_error("an image side has 1 to " + std::to_string(max_side) + " pixels");
    }
    // Straight (not premultiplied) alpha; every decoder converts to it.
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom))) {
      return unreadable("its pixels cannot be converted");
    }
    areas::DecodedImage out;
    out.width = width;
    out.height = height;
    // Multiplying in size_t keeps the product from wrapping in UINT.
    out.rgba.resize(std::size_t{width} * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.rgba.size()),
                                     out.rgba.data()))) {
      return unreadable("its pixels cannot be read");
    }
    // Swapping bytes 0 and 2 turns BGRA into RGBA: (10,20,30,255) becomes (30,20,10,255).
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
    return out;
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    int index = 0;
    for (HMONITOR m : all_monitors()) {
      if (auto monitor = monitor_of(m, index)) out.push_back(std::move(*monitor));
      // The index counts monitors that monitor_of skips as well, so numbering stays aligned with
      // monitor_index.
      ++index;
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() const override {
    // The primary monitor's top-left corner is the origin of the virtual screen, so (0,0) lies on
    // it.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (primary == nullptr) return std::nullopt;
    return monitor_of(primary, monitor_index(primary));
  }

  PixelPoint cursor_position() const override {
    POINT p{};
    // A failed query reports the default point.
    if (!GetCursorPos(&p)) return {};
    return {p.x, p.y};
  }

  areas::SystemDirectories directories() const override {
    areas::SystemDirectories d;
    d.home = known_folder(FOLDERID_Profile);
    d.config = known_folder(FOLDERID_RoamingAppData);
    // Data shares the roaming folder with config, and cache shares the local folder.
    d.data = d.config;
    d.local_data = known_folder(FOLDERID_LocalAppData);
    d.cache = d.local_data;
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // 0 means failure and a result above MAX_PATH means the buffer was too small; in either case
    // temp stays unset.
    if (n > 0 && n <= MAX_PATH) {
      std::string t = utf8(temp);
      // "C:\...\Temp\" with the separator that the other directories do not have.
      if (t.size() > 3 && (t.back() == '\\' || t.back() == '/')) t.pop_back();
      d.temp = t;
    }
    // Windows has no runtime, user font or user program directory of its own.
    const std::string exe = own_executable();
    const auto cut = exe.find_last_of("\\/");
    // The resource directory is the folder holding the executable.
    if (cut != std::string::npos) d.resource = exe.substr(0, cut);
    const std::pair<const char*, const KNOWNFOLDERID*> user[] = {
        {"desktop", &FOLDERID_Desktop},    {"document", &FOLDERID_Documents},
        {"download", &FOLDERID_Downloads}, {"audio", &FOLDERID_Music},
        {"picture", &FOLDERID_Pictures},   {"public", &FOLDERID_Public},
        {"template", &FOLDERID_Templates}, {"video", &FOLDERID_Videos},
    };
    for (const auto& [name, id] : user) {
      // Folders that cannot be found are left out of the map.
      if (auto dir = known_folder(*id)) d.user[name] = *dir;
    }
    return d;
  }
};

}  // namespace

std::unique_ptr<areas::Desktop> make_desktop() {
  return std::make_unique<Win32Desktop>();
}

double monitor_scale(HMONITOR monitor) {
  UINT x = 0;
  UINT y = 0;
  // MDT_EFFECTIVE_DPI
  if (DpiForMonitor fn = dpi_for_monitor();
      fn != nullptr && monitor != nullptr && SUCCEEDED(fn(monitor, 0, &x, &y)) && x > 0) {
    return x / 96.0;
  }
  return system_scale();
}

double window_scale(HWND window) {
  if (DpiForWindow fn = dpi_for_window(); fn != nullptr && window != nullptr) {
    // A zero DPI, as for an invalid window, falls through to the monitor.
    if (const UINT dpi = fn(window); dpi > 0) return dpi / 96.0;
  }
  return monitor_scale(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

int monitor_index(HMONITOR monitor) {
  const std::vector<HMONITOR> all = all_monitors();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == monitor) return static_cast<int>(i);
  }
  // An unknown handle falls back to index 0.
  return 0;
}

std::optional<Monitor> monitor_of(HMONITOR monitor, int index) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  Monitor m;
  // Without a device name, the monitor is named "monitor-" followed by its index.
  m.name = info.szDevice[0] != 0 ? utf8(info.szDevice) : "monitor-" + std::to_string(index);
  const RECT& r = info.rcMonitor;
  const RECT& w = info.rcWork;
  m.position = {r.left, r.top};
  m.size = {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
            static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
  m.work_position = {w.left, w.top};
  m.work_size = {static_cast<std::uint32_t>(std::max<LONG>(0, w.right - w.left)),
                 static_cast<std::uint32_t>(std::max<LONG>(0, w.bottom - w.top))};
  m.scale_factor = monitor_scale(monitor);
  return m;
}

bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // A missing value leaves light at 1, so an unreadable setting counts as light; only 0 means
  // dark.
  return status == ERROR_SUCCESS && light == 0;
}

}  // namespace shell::win32
