#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
"$build/ZorvellineQosh.app/Contents/MacOS/ZorvellineQosh" "$@"
