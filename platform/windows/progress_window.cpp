// Windows: the progress window of a long run. A thread of its own makes
// the window once the run has lasted a second, and redraws it from the
// core's counters (common/progress.h) four times a second at most; the
// move only updates the counters and never waits for the window. Its
// Cancel button only sets the counters' cancel flag, which the core acts
// on at its next step where nothing can be lost. The thread waits with
// WaitForMultipleObjects, so that the run's one WaitForSingleObject stays
// the kit folder's lock.
#include "platform_api.h"

#include <stdio.h>
#include <string.h>

#include "../../common/progress.h"

enum {
    SHOW_AFTER_MILLISECONDS = 1000,
    UPDATE_MILLISECONDS = 250,
    UPDATE_TIMER = 1,
    CAPTION_CAPACITY = 64,
};

static HANDLE windowThread;
static HANDLE stopWindow; // set once the run is over: the window goes
static char windowCaption[CAPTION_CAPACITY];
static HWND window, statusText, nameText, cancelButton;
static HFONT messageFont;
static RECT barRect;
static unsigned shownPermille;
static char shownStatus[PROGRESS_LINE_CAPACITY], shownName[PROGRESS_NAME_CAPACITY];

static const char windowClass[] = "LumenarInstallProgress";

// Sets a control's text only when it changed, so that a window that shows
// the same thing sends no message.
static void SetTextOnce(HWND control, char *shown, size_t capacity, const char *text)
{
    if (strcmp(shown, text) == 0)
        return;
    snprintf(shown, capacity, "%s", text);
    SetWindowTextA(control, shown);
}

static void Update(void)
{
    static ProgressSnapshot snapshot;
    ReadProgress(&snapshot);
    char status[PROGRESS_LINE_CAPACITY];
    FormatProgressLine(&snapshot, status, sizeof status);
    SetTextOnce(statusText, shownStatus, sizeof shownStatus, status);
    SetTextOnce(nameText, shownName, sizeof shownName, snapshot.waiting == PROGRESS_NOT_WAITING ? snapshot.name : "");
    unsigned permille = ProgressPermille(&snapshot);
    if (permille != shownPermille) {
        shownPermille = permille;
        InvalidateRect(window, &barRect, FALSE);
    }
}

// The bar: a frame, filled from the left by the share of the bytes moved.
static void PaintBar(HDC device)
{
    FrameRect(device, &barRect, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inside = { barRect.left + 1, barRect.top + 1, barRect.right - 1, barRect.bottom - 1 };
    RECT filled = inside;
    filled.right = inside.left + (LONG)((long long)(inside.right - inside.left) * shownPermille / 1000);
    RECT empty = inside;
    empty.left = filled.right;
    FillRect(device, &filled, GetSysColorBrush(COLOR_HIGHLIGHT));
    FillRect(device, &empty, GetSysColorBrush(COLOR_WINDOW));
}

static void Cancel(void)
{
    CancelProgress();
    EnableWindow(cancelButton, FALSE);
    Update();
}

static LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL)
            Cancel();
        return 0;
    case WM_CLOSE:
        // Closing the window asks what Cancel asks; the run closes it.
        Cancel();
        return 0;
    case WM_TIMER:
        Update();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC device = BeginPaint(handle, &paint);
        PaintBar(device);
        EndPaint(handle, &paint);
        return 0;
    }
    default:
        return DefWindowProcA(handle, message, wParam, lParam);
    }
}

static HWND AddControl(const char *kind, const char *text, DWORD style, int x, int y, int width, int height, int id)
{
    HWND control = CreateWindowExA(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, window,
                                   (HMENU)(INT_PTR)id, GetModuleHandleA(NULL), NULL);
    if (control)
        SendMessageA(control, WM_SETFONT, (WPARAM)messageFont, FALSE);
    return control;
}

// Makes the window, laid out in the message font's own height, so that it
// grows with the screen's scale as the system's box does (the manifest
// makes the program aware of it), and no wider than the work area.
static bool MakeWindow(void)
{
    WNDCLASSA kind = {};
    kind.lpfnWndProc = WindowProcedure;
    kind.hInstance = GetModuleHandleA(NULL);
    kind.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    kind.lpszClassName = windowClass;
    kind.hIcon = LoadIconA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(1));
    if (!RegisterClassA(&kind))
        return false;

    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        messageFont = CreateFontIndirectA(&metrics.lfMessageFont);
    if (!messageFont)
        messageFont = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    HDC screen = GetDC(NULL);
    HGDIOBJ previous = SelectObject(screen, messageFont);
    TEXTMETRICA text;
    GetTextMetricsA(screen, &text);
    SelectObject(screen, previous);
    ReleaseDC(NULL, screen);
    int line = text.tmHeight > 0 ? text.tmHeight : 16;
    int average = text.tmAveCharWidth > 0 ? text.tmAveCharWidth : line / 2;

    RECT work;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
        SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT frame = { 0, 0, 0, 0 };
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;

    int margin = line;
    int buttonHeight = line * 7 / 4, buttonWidth = average * 14;
    int clientWidth = average * 60;
    if (clientWidth + frameWidth > work.right - work.left)
        clientWidth = work.right - work.left - frameWidth;
    int inner = clientWidth - 2 * margin;
    int y = margin;
    int statusY = y;
    y += line + line / 3;
    int nameY = y;
    y += line + line / 2;
    SetRect(&barRect, margin, y, margin + inner, y + line);
    y += line + line;
    int buttonY = y;
    int clientHeight = y + buttonHeight + margin;
    int width = clientWidth + frameWidth, height = clientHeight + frameHeight;
    int x = work.left + ((work.right - work.left) - width) / 2;
    int top = work.top + ((work.bottom - work.top) - height) / 2;
    if (top < work.top)
        top = work.top;

    window = CreateWindowExA(0, windowClass, windowCaption, style, x, top, width, height, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    if (!window)
        return false;
    // The name is shortened in its middle when it does not fit its line.
    statusText = AddControl("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, margin, statusY, inner, line, -1);
    nameText = AddControl("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, margin, nameY, inner, line, -1);
    cancelButton = AddControl("BUTTON", "Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, margin + inner - buttonWidth,
                              buttonY, buttonWidth, buttonHeight, IDCANCEL);
    Update();
    ShowWindow(window, SW_SHOWNORMAL);
    SetFocus(cancelButton);
    SetTimer(window, UPDATE_TIMER, UPDATE_MILLISECONDS, NULL);
    return true;
}

static DWORD WINAPI ShowWindowThread(LPVOID)
{
    // A run over within the second shows nothing.
    if (WaitForMultipleObjects(1, &stopWindow, FALSE, SHOW_AFTER_MILLISECONDS) != WAIT_TIMEOUT)
        return 0;
    // The total is asked for first, so that the move counts it at its next
    // step even while the window is still being made. Without a display
    // (Wine without X) no window is made, and nothing more is done.
    WantProgressTotal();
    if (!MakeWindow())
        return 0;
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &stopWindow, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (IsDialogMessageA(window, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    DestroyWindow(window);
    window = NULL;
    return 0;
}

void ShowProgress(LPCSTR caption)
{
    snprintf(windowCaption, sizeof windowCaption, "%s", caption);
    stopWindow = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!stopWindow)
        return;
    windowThread = CreateThread(NULL, 0, ShowWindowThread, NULL, 0, NULL);
    if (!windowThread) {
        CloseHandle(stopWindow);
        stopWindow = NULL;
    }
}

void HideProgress(void)
{
    if (!windowThread)
        return;
    SetEvent(stopWindow);
    WaitForMultipleObjects(1, &windowThread, TRUE, INFINITE);
    CloseHandle(windowThread);
    CloseHandle(stopWindow);
    windowThread = NULL;
    stopWindow = NULL;
}
