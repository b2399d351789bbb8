# Shared by scripts/test and scripts/demo.

QX_PACKAGES=(
  cmake ninja-build g++ pkg-config python3 openssl ca-certificates curl
  libgtest-dev libgmock-dev googletest nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  g++-mingw-w64-x86-64-posix
  wine wine64 fonts-wine xvfb xauth xdotool imagemagick msitools wixl
  clang libclang-rt-14-dev locales fonts-dejavu-core hyperfine strace time osslsigncode squid
)

# Installs the Debian packages that are missing; quiet when all are there.
qx_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# A fresh 64-bit Wine prefix in $1, made in the background; qx_wine_ready waits for it.
qx_wine_prefix_start() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  (wineboot -i >/dev/null 2>&1; echo done >"$WINEPREFIX.ready") &
}

qx_wine_ready() {
  local waited=0
  while [ ! -f "$WINEPREFIX.ready" ]; do
    sleep 0.5
    waited=$((waited + 1))
    [ $waited -lt 600 ] || { echo "wine prefix not ready after 300 s" >&2; return 1; }
  done
  wineserver -w 2>/dev/null || true
  # Fonts so that windows and screenshots draw text; Windows 10 version numbers;
  # Wine draws the window frame itself (there is no window manager).
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  winecfg -v win10 >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1 || true
  # Without a window manager, unmanaged windows close at once.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
  # No wine server is kept alive for the run: each one ends with the last
  # program of its run. A kept server would keep the system processes that a
  # test's program started, and with them that program's inherited standard
  # handles, so that reading its output to the end would never finish.
}

# Starts Xvfb on a free display and exports DISPLAY.
qx_xvfb_start() {
  local fd_file=$1/xvfb.display
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  QX_XVFB_PID=$!
  local waited=0
  while [ ! -s "$fd_file" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "Xvfb did not start" >&2; return 1; }
  done
  export DISPLAY=":$(cat "$fd_file")"
}

# Linux locales that the Wine locale tests start Wine under (Wine takes the
# Windows UI language and user locale from them, and only when they exist).
qx_make_locales() {
  local l
  for l in de_AT pt_PT; do
    locale -a 2>/dev/null | grep -qi "^$l.utf-\?8$" || localedef -i "$l" -f UTF-8 "$l.UTF-8" >/dev/null 2>&1 ||
      echo "warning: could not make the $l.UTF-8 locale" >&2
  done
}
