#!/usr/bin/env bash
# The window test for the Windows build. Wine's desktop process keeps the
# graphics driver it started with, and the headless tests before this one
# started it with none; a fresh Wine server lets this run use the X display.
# Wine's relay trace of the one MessageBoxA call shows its text and title.
WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null
wineserver -k 2>/dev/null
wineserver -w
export WINEDEBUG=-all,+relay
# With WINDOW_TEST_LONG_NAME set, the box's text holds the long name
# shortened in its middle, both its ends kept.
if [ -n "${WINDOW_TEST_LONG_NAME:-}" ]; then
  export WINDOW_TEST_EXPECT='Call user32\.MessageBoxA\(00000000,[0-9a-f]+ "Lumenar was not installed completely: 1 file could not be moved\.\\nbeginm+\.\.\.m+end\.h: [^"]*",[0-9a-f]+ "lumenar-install\.exe",00000000\)'
else
  export WINDOW_TEST_EXPECT='Call user32\.MessageBoxA\(00000000,[0-9a-f]+ "Lumenar successfully installed!",[0-9a-f]+ "lumenar-install\.exe",00000000\)'
fi
exec "$(dirname "$0")/window_test.sh" lumenar-install.exe return "$2" wine "$1"
