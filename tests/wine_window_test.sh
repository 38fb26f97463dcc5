#!/usr/bin/env bash
# The window test for the Windows build. Wine's desktop process keeps the
# graphics driver it started with, and the headless tests before this one
# started it with none; a fresh Wine server lets this run use the X display.
wineserver -k 2>/dev/null
wineserver -w
exec "$(dirname "$0")/window_test.sh" lumenar-install.exe return "$2" wine "$1"
