#!/bin/sh
# Runs a test under Wine on an Xvfb display of its own; without xvfb-run the test sees no display
# and skips.
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
fi
exec "$@"
