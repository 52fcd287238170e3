#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: the command-line host cleans
# photographs through the plug-in's C interface.
#   scripts/run.sh [zvclean options] PHOTO...   cleans the given photographs
#   scripts/run.sh                              cleans a dusty demo photograph
# Results go to Retouched/ beside each photograph (see build/tools/zvclean --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

if [ $# -eq 0 ]; then
  demo="${TMPDIR:-/tmp}/zorvelline-demo"
  mkdir -p "$demo"
  # Debian's interpreter: it has the image library that install-deps.sh installs.
  /usr/bin/python3 "$root/tools/demo/make_dusty_photo.py" \
    "$root/tests/network/fixtures/heldout_dog.png" "$demo/dusty.png"
  echo "Demo photograph with synthetic dust: $demo/dusty.png"
  set -- --size fine "$demo/dusty.png"
fi
"$build/tools/zvclean" "$@"
