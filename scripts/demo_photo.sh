#!/usr/bin/env bash
# Makes the dusty demo photograph that scripts/run.sh opens when it is given none, and prints its
# path. It goes into a folder of this user's own under $TMPDIR (or /tmp) that nobody else may
# write into; anything else at that name (a link, another user's folder) is refused. In a shared
# /tmp another user could otherwise plant a link where the photograph or its result is written,
# and the run would overwrite the file the link points to.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo="${TMPDIR:-/tmp}/zorvelline-demo-$(id -u)"
mkdir -m 700 "$demo" 2>/dev/null || true
if [ -L "$demo" ] || [ ! -d "$demo" ] || [ ! -O "$demo" ]; then
  echo "demo photograph: $demo is not a folder of this user's own; remove it or set TMPDIR" >&2
  exit 1
fi
chmod 700 "$demo"
# Debian's interpreter: it has the image library that install-deps.sh installs.
/usr/bin/python3 "$root/tools/demo/make_dusty_photo.py" \
  "$root/tests/network/fixtures/heldout_dog.png" "$demo/dusty.png" >&2
echo "$demo/dusty.png"
