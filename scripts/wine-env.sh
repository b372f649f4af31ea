# The Wine test environment, sourced by scripts/test, scripts/run and scripts/wine-run.
#  - a fresh WINEPREFIX per run inside the build tree, booted once, its wineserver
#    killed at the end (a stale wineserver breaks windows and message boxes);
#  - every Wine process under `setarch x86_64 -R`, so Wine's own heap lands at the
#    same place every run instead of over a guest RAM mirror view;
#  - an Xvfb server on a free display for windows and Direct3D 11;
#  - an ALSA null device, without which Wine's XAudio2 crashes instead of failing;
#  - QRVNE_NOMSGBOX, because a message box blocks forever under Xvfb;
#  - crash dialogs off, so a crashing program ends on its own;
#  - the tests' own shader compiler (d3dcompiler_47.dll beside the program) before
#    Wine's built-in one, with its debug output off.

# wine_env_start DIR [HEADLESS]: DIR holds the prefix and the Wine home; HEADLESS=1
# (default) starts a private Xvfb, 0 uses $DISPLAY when there is one.
wine_env_start() {
  local dir=$1 headless=${2:-1}
  export QRVNE_WINE_DIR="$dir"
  rm -rf "$QRVNE_WINE_DIR"
  mkdir -p "$QRVNE_WINE_DIR/home"
  export WINEPREFIX="$QRVNE_WINE_DIR/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;d3dcompiler_47=n,b"
  export VKD3D_SHADER_DEBUG=none
  export HOME="$QRVNE_WINE_DIR/home"
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"
  export QRVNE_NOMSGBOX=1
  export QRVNE_WINE_READY=1
  QRVNE_XVFB_PID=
  if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ]; then
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$QRVNE_WINE_DIR/xvfb.log" 2>&1 &
    QRVNE_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
  fi
  # One wineserver for the whole run, so no program meets a server on its way out.
  setarch x86_64 -R wineserver -p >/dev/null 2>&1 || true
  setarch x86_64 -R wine wineboot -i >"$QRVNE_WINE_DIR/wineboot.log" 2>&1 || true
  # A crashing program gets its backtrace printed and ends, instead of a crash
  # dialog that waits for a click that never comes.
  setarch x86_64 -R wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true
}

wine_env_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "${QRVNE_XVFB_PID:-}" ]; then
    kill "$QRVNE_XVFB_PID" 2>/dev/null || true
    wait "$QRVNE_XVFB_PID" 2>/dev/null || true
    QRVNE_XVFB_PID=
  fi
}
