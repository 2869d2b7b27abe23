#include "forms/win32/dpi.h"

namespace forms::win32 {
namespace {

constexpr UINT kBaseDpi = 96;

// The DPI the system reports to this program.
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : static_cast<int>(kBaseDpi);
}

// A function of user32 that older Windows versions lack, or null.
template <class T>
T User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC function = user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
  // Through the generic function type, which converts to any other.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

LOGFONTW MessageFontAt96Dpi() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  if (auto forDpi = User32Function<ForDpi>("SystemParametersInfoForDpi");
      forDpi != nullptr &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, kBaseDpi) != FALSE) {
    return metrics.lfMessageFont;
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
    // Before SystemParametersInfoForDpi there is only the font at the
    // system's DPI: scaled back (a system of that age reports 96 anyway).
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(kBaseDpi), SystemDpi());
    return font;
  }
  LOGFONTW font{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  return font;
}

int IconSizeAt96Dpi() {
  using ForDpi = int(WINAPI*)(int, UINT);
  if (auto forDpi = User32Function<ForDpi>("GetSystemMetricsForDpi"); forDpi != nullptr) {
    const int size = forDpi(SM_CXICON, kBaseDpi);
    if (size > 0) return size;
  }
  return MulDiv(GetSystemMetrics(SM_CXICON), static_cast<int>(kBaseDpi), SystemDpi());
}

}  // namespace forms::win32
