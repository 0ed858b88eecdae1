#!/usr/bin/env bash
# Installs the program into a scratch prefix, makes its desktop entry the handler of "quor:"
# links as docs/install.md says, and opens a join link the way a browser hands it over: the
# program must start from the entry and take the link (it shows its window for it although
# it was told to start hidden). Runs on a private X server and bus (run_headless.sh).
#   desktop_entry_test.sh BUILD_DIR
set -euo pipefail
build=$1
# xdg-utils is what browsers hand links to; without it there is nothing to test here.
if ! command -v xdg-mime >/dev/null || ! command -v xdg-open >/dev/null; then
  echo "desktop_entry_test: xdg-mime and xdg-open (xdg-utils) are not installed" >&2
  exit 77
fi
scratch=$(mktemp -d)
app_pid=
cleanup() {
  # The program is no child of ours (xdg-open started it): its window names its process.
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; fi
  if [[ -n ${open_pid:-} ]]; then kill "$open_pid" 2>/dev/null || true; fi
  # WebKit's helper processes may still write into the scratch data folder for a moment.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.5
  done
  return 0
}
trap cleanup EXIT
fail() { echo "desktop_entry_test: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/quor-tray share/applications/quor-tray.desktop \
         share/icons/hicolor/32x32/apps/quorvalemint.png \
         share/icons/hicolor/128x128/apps/quorvalemint.png \
         share/icons/hicolor/256x256/apps/quorvalemint.png; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done
# One tree per version, the stable entry leading to the current one.
version=$(readlink "$prefix/lib/quor-tray/current") || fail "no current link"
[[ -x $prefix/lib/quor-tray/$version/quor-tray ]] || fail "no program in lib/quor-tray/$version"
[[ -f $prefix/lib/quor-tray/$version/web-process/libquor-web-process.so ]] ||
  fail "no web process module in lib/quor-tray/$version/web-process"
[[ $(readlink "$prefix/bin/quor-tray") == ../lib/quor-tray/current/quor-tray ]] || fail "bin/quor-tray is no stable entry"
entry=$prefix/share/applications/quor-tray.desktop
grep -qx 'Exec=quor-tray %u' "$entry" || fail "Exec line"
grep -qx 'MimeType=x-scheme-handler/quor;' "$entry" || fail "MimeType line"
grep -qx 'Icon=quorvalemint' "$entry" || fail "Icon line"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_side() { od -An -tu1 -j"$2" -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }
for size in 32 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quorvalemint.png
  [[ $(png_side "$icon" 16) == "$size" && $(png_side "$icon" 20) == "$size" ]] ||
    fail "the ${size}x${size} icon has another size"
done

# A desktop of its own: folders, no desktop environment, the prefix first on the path.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_DATA_DIRS=$prefix/share XDG_RUNTIME_DIR=$scratch/run QUOR_DATA_DIR=$scratch/quor-data
export PATH=$prefix/bin:$PATH QUOR_TRAY_HIDDEN=1 LIBGL_ALWAYS_SOFTWARE=1
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$QUOR_DATA_DIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"

xdg-mime default quor-tray.desktop x-scheme-handler/quor
handler=$(xdg-mime query default x-scheme-handler/quor)
[[ $handler == quor-tray.desktop ]] || fail "handler is '$handler'"

xdg-open 'quor://join/abc' 2>"$scratch/open.err" &
open_pid=$!
for _ in $(seq 1 200); do
  if window=$(xdotool search --onlyvisible --name '^quorvalemint$' 2>/dev/null); then
    app_pid=$(xdotool getwindowpid "${window%%$'\n'*}" 2>/dev/null || true)
    [[ $(readlink "/proc/$app_pid/exe" 2>/dev/null) == "$prefix/lib/quor-tray/$version/quor-tray" ]] ||
      fail "the window is not the installed program's"
    echo "desktop_entry_test: the link opened the program from its desktop entry"
    exit 0
  fi
  sleep 0.1
done
cat "$scratch/open.err" >&2
fail "no window after xdg-open quor://join/abc"
