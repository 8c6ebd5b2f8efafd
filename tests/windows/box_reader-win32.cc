// A test program: waits for a message box on this desktop and prints what a
// user sees in it, one line each: its caption, its owner, then each visible
// control in the dialog's order (the icon, by the system icon it shows; each
// button a user can press; the text), as
//   caption " "
//   owner none
//   icon warning
//   button OK
//   text Hardware not found!
//   press 512 400
// the last line the point on the screen a user clicks to press the box's
// last button.
//   box_reader.exe SECONDS
// Leaves the box open (the test dismisses it as a user would). Exits with 1
// when no box came within SECONDS.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

POINT gPress{};

std::string Ascii(const wchar_t* text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

std::string Text(HWND window) {
  wchar_t text[512] = {};
  return Ascii(text, GetWindowTextW(window, text, static_cast<int>(std::size(text))));
}

std::string ClassOf(HWND window) {
  wchar_t kind[64] = {};
  return Ascii(kind, GetClassNameW(window, kind, static_cast<int>(std::size(kind))));
}

// The pixels of a WIDTH x HEIGHT area: copied from SOURCE at FROM, or ICON
// drawn on BACKGROUND.
std::vector<COLORREF> Pixels(HDC source, POINT from, HICON icon, COLORREF background, int width,
                             int height) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (source != nullptr) {
    BitBlt(memory, 0, 0, width, height, source, from.x, from.y, SRCCOPY);
  } else {
    HBRUSH brush = CreateSolidBrush(background);
    const RECT all{0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  }
  std::vector<COLORREF> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(memory, x, y));
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The system icon a static control shows, told by what is on the screen:
// the icon's handle belongs to the box's process.
const char* IconName(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  if (r.right <= 0 || r.bottom <= 0) return "none";
  POINT origin{};
  ClientToScreen(control, &origin);
  HDC dc = GetDC(nullptr);
  const std::vector<COLORREF> shown = Pixels(dc, origin, nullptr, 0, r.right, r.bottom);
  ReleaseDC(nullptr, dc);
  struct Known {
    LPCSTR id;
    const char* name;
  };
  const char* best = "other";
  std::size_t fewest = shown.size() / 50 + 1;  // at most 2% of the pixels differ
  for (const Known& known : {Known{IDI_WARNING, "warning"}, Known{IDI_ERROR, "error"},
                             Known{IDI_INFORMATION, "information"}, Known{IDI_QUESTION, "question"},
                             Known{IDI_APPLICATION, "application"}}) {
    const std::vector<COLORREF> drawn =
        Pixels(nullptr, {}, LoadIconA(nullptr, known.id), shown.front(), r.right, r.bottom);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] != drawn[i]) ++differ;
    }
    if (differ < fewest) {
      fewest = differ;
      best = known.name;
    }
  }
  return best;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  if (!IsWindowVisible(control)) return TRUE;
  const std::string kind = ClassOf(control);
  const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  if (lstrcmpiA(kind.c_str(), "Button") == 0) {
    std::printf("button %s\n", Text(control).c_str());
    RECT r{};
    GetWindowRect(control, &r);
    gPress = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  } else if (lstrcmpiA(kind.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    // A box is visible a moment before its icon is drawn: a known icon is
    // waited for, for up to 5 s.
    const char* name = IconName(control);
    for (int tries = 0; tries < 50 && std::string(name) == "other"; ++tries) {
      Sleep(100);
      name = IconName(control);
    }
    std::printf("icon %s\n", name);
  } else if (lstrcmpiA(kind.c_str(), "Static") == 0) {
    // Text that the box sized to nothing is no text a user sees.
    if (!Text(control).empty()) std::printf("text %s\n", Text(control).c_str());
  } else {
    std::printf("other %s\n", kind.c_str());
  }
  return TRUE;
}

// The first visible dialog-class window: a message box is one.
BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  for (unsigned long waited = 0;; ++waited) {
    HWND box = nullptr;
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
      std::printf("caption \"%s\"\n", Text(box).c_str());
      const HWND owner = GetWindow(box, GW_OWNER);
      std::printf("owner %s\n", owner == nullptr ? "none" : ClassOf(owner).c_str());
      EnumChildWindows(box, PrintControl, 0);
      std::printf("press %ld %ld\n", static_cast<long>(gPress.x), static_cast<long>(gPress.y));
      std::fflush(stdout);
      return 0;
    }
    if (waited >= seconds * 10) break;
    Sleep(100);
  }
  std::fprintf(stderr, "box_reader: no box within %lu s\n", seconds);
  return 1;
}
