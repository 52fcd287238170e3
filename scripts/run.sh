#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: the application's window on a
# photograph. Where there is no display it says so and cleans the photographs with the
# command-line host (the plug-in's C interface) instead.
#   scripts/run.sh [PHOTO]                             opens PHOTO in the application
#   scripts/run.sh                                     opens a dusty demo photograph
#   scripts/run.sh [zvclean options] PHOTO...          without a display: cleans the photographs
# Cleaned files go to Retouched/ beside each photograph (see build/tools/zvclean --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

if [ $# -eq 0 ]; then
  demo_photo="$(bash "$root/scripts/demo_photo.sh")"
  echo "Demo photograph with synthetic dust: $demo_photo"
  # The demo's result is this script's own from an earlier run: replace it.
  set -- --overwrite "$demo_photo"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  photo=""
  for argument in "$@"; do
    case "$argument" in -*) ;; *) photo="$argument"; break ;; esac
  done
  exec "$build/ZorvellineQosh.app/Contents/MacOS/ZorvellineQosh" ${photo:+"$photo"}
fi

echo "No display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset):" \
  "cleaning with the command-line host instead."
case " $* " in *" --size "*) ;; *) set -- --size fine "$@" ;; esac
"$build/tools/zvclean" "$@"
