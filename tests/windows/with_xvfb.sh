#!/bin/sh
# with_xvfb.sh WINE PROGRAM.exe [ARGUMENTS...]
# Runs a Windows test program under Wine on an Xvfb display of its own, inside a Wine desktop of
# its own (1280 x 720): the prefix's default desktop belongs to the other suites, which run
# without a display, and a window there cannot be created. Without xvfb-run the program sees no
# display and its tests skip.
if ! command -v xvfb-run >/dev/null 2>&1; then
  exec "$@"
fi
# Each run starts from a display number of its own, so that parallel runs do not race for one.
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x720x24" sh -c '
  wine=$1
  name=$(basename "$2")
  "$wine" reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v tandrel-ui /d 1280x720 /f >/dev/null 2>&1
  "$wine" reg add "HKCU\\Software\\Wine\\AppDefaults\\$name\\Explorer" /v Desktop /d tandrel-ui /f >/dev/null 2>&1
  exec "$@"' sh "$@"
