#!/bin/bash
# Photographs the progress window in each state and locale for docs/images.
#
#   progressloadingwindow/make_screenshots.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR is a win64 build that has built the target
# progress_window_screenshot; OUT_DIR defaults to docs/images. Runs Wine in
# a private Xvfb display and, unless WINEPREFIX is set, a throw-away prefix.
# Needs wine, xvfb, imagemagick, fonts-wine and fonts-dejavu-core (the
# pseudo-locale's letters that Wine's Tahoma lacks come from DejaVu Sans).
# A prefix given through WINEPREFIX gets the fonts and X11 settings below.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$here/../docs/images}
exe=$build/progressloadingwindow/progress_window_screenshot.exe
[ -f "$exe" ] || { echo "missing $exe (build the target progress_window_screenshot)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
xvfb_pid=
own_prefix=
[ -n "${WINEPREFIX:-}" ] || own_prefix=yes
cleanup() {
  # A prefix given through WINEPREFIX gets its own menu font back.
  [ -n "${menu_font_changed:-}" ] && set_menu_font "$default_menu_font"
  if [ -n "$own_prefix" ]; then wineserver -k 2>/dev/null || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$work/prefix}

# A private display; Xvfb writes the display number it picked to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

[ -d "$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1
# A kept-alive wine server makes each start fast; only for our own prefix,
# once the server that wineboot started has gone.
if [ -n "$own_prefix" ]; then
  wineserver -w
  wineserver -p >/dev/null 2>&1
fi
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# Wine draws the frame itself (there is no window manager), and unmanaged
# windows close at once instead of waiting for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
# The menu font falls back to DejaVu Sans for letters it does not have.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null 2>&1

# Wine's Tahoma has no Hebrew letters, and text laid out right to left takes
# no letters from linked fonts, so the Hebrew pictures draw the status line
# (which uses the menu font) in DejaVu Sans: a LOGFONTW of the default menu
# font, 11 pixels at normal weight, with that face name.
metrics='HKCU\Control Panel\Desktop\WindowMetrics'
menu_font_for() {
  local hex
  hex=F5FFFFFF000000000000000000000000900100000000000000000022
  hex+=$(printf '%s' "$1" | iconv -t UTF-16LE | od -An -tx1 | tr -d ' \n')
  while [ ${#hex} -lt 184 ]; do hex+=0; done
  echo "$hex"
}
default_menu_font=$(wine reg query "$metrics" /v MenuFont 2>/dev/null | tr -d '\r' | awk '$1 == "MenuFont" {print $3}')
set_menu_font() {
  if [ -n "$1" ]; then
    wine reg add "$metrics" /v MenuFont /t REG_BINARY /d "$1" /f >/dev/null 2>&1
  else
    wine reg delete "$metrics" /v MenuFont /f >/dev/null 2>&1 || true
  fi
}

menu_font_changed=yes
for locale in en-US ar-SA he-IL pseudo; do
  if [ "$locale" = he-IL ]; then set_menu_font "$(menu_font_for 'DejaVu Sans')"; else set_menu_font "$default_menu_font"; fi
  for state in normal marquee paused error; do
    log=$work/$locale-$state.txt
    QUARIX_INSTALLER_LOCALE=$locale wine "$exe" "$state" 3 >"$log" 2>&1 &
    pid=$!
    until grep -q '^RECT' "$log"; do
      kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
      sleep 0.1
    done
    # Let the window paint (and the marquee block move in).
    sleep 1
    read -r _ left top right bottom < <(grep '^RECT' "$log" | tr -d '\r')
    png=$out/progress_window_${locale}_${state}.png
    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$png"
    echo "$png"
    wait "$pid"
  done
done
