#!/usr/bin/env bash
# The demo photograph of scripts/run.sh goes into a folder of the user's own: a link, or another
# user's folder with a link inside, planted at its name in a shared temporary folder is refused and
# the file behind the link stays as it was; a fresh run makes the folder, closed to others, and
# writes the photograph there.
#   test_demo_photo.sh SOURCE_ROOT
set -u
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
demo() { TMPDIR="$work/tmp" bash "$root/scripts/demo_photo.sh"; }
untouched() { [ "$(cat "$work/victim/dusty.png")" = "a document" ]; }

mkdir -p "$work/tmp" "$work/victim"
echo "a document" >"$work/victim/dusty.png"
folder="$work/tmp/zorvelline-demo-$(id -u)"

ln -s "$work/victim" "$folder"
demo >/dev/null 2>&1 && fail "a link planted at the demo folder's name was followed"
untouched || fail "the file behind a planted folder link was overwritten"
rm "$folder"

if [ "$(id -u)" = 0 ]; then  # giving a folder to another user needs root
  mkdir "$folder"
  ln -s "$work/victim/dusty.png" "$folder/dusty.png"
  chown -hR nobody "$folder"
  demo >/dev/null 2>&1 && fail "another user's demo folder was used"
  untouched || fail "the file behind a link in another user's folder was overwritten"
  rm -rf "$folder"
else
  echo "not root: the case of another user's folder is left out"
fi

photo="$(demo 2>/dev/null)" || fail "no demo photograph was made"
[ "$photo" = "$folder/dusty.png" ] || fail "the photograph is at '$photo'"
[ -s "$photo" ] || fail "the photograph is empty"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the demo folder is open to others"
photo="$(demo 2>/dev/null)" || fail "a second run in the user's own folder failed"
echo "PASS"
