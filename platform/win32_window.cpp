// The window on Win32: the window class "QVWnd" with our icon, a back buffer that is a 32-bit
// top-down DIB section in a memory device context, copied to the window with BitBlt, pacing on
// the desktop compositor, borderless full screen on the nearest monitor, and the keyboard and
// mouse read with GetAsyncKeyState. Every call except plat_input_read runs on the window thread,
// which owns the window and pumps its messages.
#include "platform/plat_window.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <windows.h>
#include <dwmapi.h>

#include "platform/os.h"

// State.

static const char* const CLASS_NAME = "QVWnd";
constexpr DWORD WINDOWED_STYLE = WS_OVERLAPPEDWINDOW;
constexpr int WINDOW_X = 100, WINDOW_Y = 50;
// Pacing that returns sooner than this after the last one did not wait for the display.
constexpr uint64_t MIN_PACE_US = 2000;
constexpr int FALLBACK_SLEEP_MS = 4;

// Read by the input snapshot on guest threads.
static std::atomic<HWND> g_hwnd;

// The back buffer: a DIB section selected into a memory device context.
static HDC g_back_dc;
static HBITMAP g_back_bitmap;
static uint32_t* g_back_bits;
static int g_back_w, g_back_h;
static bool g_back_fresh;  // shown content not yet copied to the window

static int g_requests;  // PlatRequest bits gathered by the window procedure
static bool g_hide_cursor;
static bool g_full;
static WINDOWPLACEMENT g_wpl;
static uint64_t g_last_pace;

// The virtual key of each key the game reads, in PlatKey order.
static const int g_vkeys[PKEY_COUNT] = {
    VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, 'W', 'A', 'S', 'D',
    'Z',   'X',     'C',     VK_RETURN, VK_SPACE, 'Q', 'E',
};

// Helpers.

static bool key_down(int vk)
{
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

static void present(HDC dc)
{
    if (g_back_dc)
        BitBlt(dc, 0, 0, g_back_w, g_back_h, g_back_dc, 0, 0, SRCCOPY);
}

// Replaces the back buffer by one of w x h pixels; false when none could be made.
static bool back_buffer_resize(int w, int h)
{
    if (g_back_bitmap && w == g_back_w && h == g_back_h)
        return true;
    if (!g_back_dc)
        g_back_dc = CreateCompatibleDC(nullptr);
    if (!g_back_dc)
        return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // negative: rows run from the top
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(g_back_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap)
        return false;
    SelectObject(g_back_dc, bitmap);
    if (g_back_bitmap)
        DeleteObject(g_back_bitmap);
    g_back_bitmap = bitmap;
    g_back_bits = static_cast<uint32_t*>(bits);
    g_back_w = w;
    g_back_h = h;
    return true;
}

// True when the cursor is over the window's client area.
static bool cursor_over_client(HWND hwnd)
{
    POINT p;
    RECT r;
    if (!GetCursorPos(&p) || !ScreenToClient(hwnd, &p) || !GetClientRect(hwnd, &r))
        return false;
    return PtInRect(&r, p) != 0;
}

// The window procedure.

static LRESULT CALLBACK wp(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    bool repeat = (lparam & (1 << 30)) != 0;
    switch (msg) {
    case WM_CLOSE:
    case WM_DESTROY:
        g_requests |= PREQ_QUIT;
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE)
            g_requests |= PREQ_QUIT;
        else if (!repeat && (wparam == VK_F11 || (wparam == VK_RETURN && GetKeyState(VK_MENU) < 0)))
            g_requests |= PREQ_FULLSCREEN;
        return 0;
    case WM_SYSKEYDOWN:
        if (wparam == VK_RETURN) {
            if (!repeat)
                g_requests |= PREQ_FULLSCREEN;
            return 0;
        }
        break;
    case WM_SYSCHAR:
        // Alt+Enter is handled at its key; its character would only ring the bell.
        if (wparam == VK_RETURN)
            return 0;
        break;
    case WM_SYSCOMMAND:
        // Alt or F10 alone would enter the window's menu mode, a modal loop that stops the
        // window thread until the next key; Alt+Space still opens the system menu.
        if ((wparam & 0xfff0) == SC_KEYMENU && lparam != ' ')
            return 0;
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        present(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT && g_hide_cursor) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// The window.

void plat_input_read(PlatInput* out)
{
    *out = PlatInput{};
    HWND hwnd = g_hwnd.load();
    if (!hwnd)
        return;
    out->focused = GetForegroundWindow() == hwnd;
    if (!out->focused)
        return;
    for (int k = 0; k < PKEY_COUNT; k++)
        out->keys[k] = key_down(g_vkeys[k]);
    POINT p;
    RECT r;
    if (GetCursorPos(&p) && ScreenToClient(hwnd, &p) && GetClientRect(hwnd, &r)) {
        out->cursor_in_client = PtInRect(&r, p) != 0;
        out->cursor_x = p.x;
        out->cursor_y = p.y;
    }
    // The key state tells the physical buttons; a user who swapped them means the other one.
    bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    bool left = key_down(swapped ? VK_RBUTTON : VK_LBUTTON);
    bool right = key_down(swapped ? VK_LBUTTON : VK_RBUTTON);
    out->mouse_left = out->cursor_in_client && left;
    out->mouse_right = out->cursor_in_client && right;
}

bool plat_window_open(const char* title, int client_w, int client_h, char* why, int why_size)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = wp;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClassA(&wc)) {
        snprintf(why, size_t(why_size), "the window class cannot be registered (error %lu)",
                 GetLastError());
        return false;
    }
    RECT r = {0, 0, client_w, client_h};
    AdjustWindowRect(&r, WINDOWED_STYLE, FALSE);
    HWND hwnd = CreateWindowExA(0, CLASS_NAME, title, WINDOWED_STYLE | WS_VISIBLE, WINDOW_X,
                                WINDOW_Y, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) {
        snprintf(why, size_t(why_size), "the window cannot be created (error %lu)",
                 GetLastError());
        return false;
    }
    g_hwnd.store(hwnd);
    // Millisecond sleeps, for the pacing fallback and for the scheduler's waits.
    timeBeginPeriod(1);
    return true;
}

int plat_window_pump()
{
    g_requests = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return g_requests;
}

void plat_window_client_size(int* width, int* height)
{
    RECT r{};
    GetClientRect(g_hwnd.load(), &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

void plat_window_show(const uint32_t* pixels, int width, int height)
{
    if (!back_buffer_resize(width, height))
        return;
    // GDI may still be reading the section; its pixels are the same XRGB words.
    GdiFlush();
    memcpy(g_back_bits, pixels, size_t(width) * size_t(height) * 4);
    g_back_fresh = true;
}

void plat_window_wait()
{
    if (g_back_fresh) {
        HWND hwnd = g_hwnd.load();
        HDC dc = GetDC(hwnd);
        present(dc);
        ReleaseDC(hwnd, dc);
        g_back_fresh = false;
    }
    // A compositor that is off fails the call; one that returns at once does not pace either.
    bool paced = SUCCEEDED(DwmFlush());
    uint64_t now = os_clock_us();
    if (!paced || now - g_last_pace < MIN_PACE_US) {
        Sleep(FALLBACK_SLEEP_MS);
        now = os_clock_us();
    }
    g_last_pace = now;
}

void plat_window_toggle_full()
{
    HWND hwnd = g_hwnd.load();
    if (!g_full) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        g_wpl.length = sizeof g_wpl;
        if (!GetWindowPlacement(hwnd, &g_wpl) ||
            !GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi))
            return;
        SetWindowLongA(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        SetWindowPos(hwnd, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top,
                     mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        ShowCursor(FALSE);
        g_full = true;
    } else {
        SetWindowLongA(hwnd, GWL_STYLE, WINDOWED_STYLE | WS_VISIBLE);
        SetWindowPlacement(hwnd, &g_wpl);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        ShowCursor(TRUE);
        g_full = false;
    }
}

bool plat_window_is_full()
{
    return g_full;
}

void plat_window_hide_cursor(bool hidden)
{
    g_hide_cursor = hidden;
    // The cursor changes with the next mouse move anyway; one that rests changes now.
    HWND hwnd = g_hwnd.load();
    if (cursor_over_client(hwnd))
        SetCursor(hidden ? nullptr : LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
}
