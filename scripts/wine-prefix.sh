# shellcheck shell=bash
# Sourced by the scripts that run the Windows build under Wine.
# wine_prefix_ready PREFIX LOG_FOLDER [PROGRAM...]: Wine's settings exported
# for PREFIX (32-bit, no debug output, no .NET or HTML engine offered), the
# prefix made on first use, a server started that ends by itself a minute
# after its last client (with WINE_CPU set, pinned to that CPU, as are the
# clients the caller starts with wine_pinned), and each PROGRAM (a file
# name such as qvupdate.exe) run as Windows NT 4.0, as the program ships.
# The tools' own output goes to LOG_FOLDER.
wine_prefix_ready() {
  local prefix=$1 log=$2 program
  shift 2
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$prefix" "$log"
  if [ ! -f "$prefix/system.reg" ]; then
    wine_pinned wineboot -i >"$log/wineboot.log" 2>&1
    wineserver -w
  fi
  # It refuses quietly when one is already running.
  wine_pinned wineserver -p60 >/dev/null 2>&1 || true
  for program in "$@"; do
    wine_pinned wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$program" \
      /v Version /d nt40 /f >"$log/reg.log" 2>&1
  done
}

# wine_pinned COMMAND...: COMMAND on the CPU WINE_CPU names, or as it is.
wine_pinned() {
  if [ -n "${WINE_CPU:-}" ]; then
    taskset -c "$WINE_CPU" "$@"
  else
    "$@"
  fi
}
