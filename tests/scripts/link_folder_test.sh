#!/usr/bin/env bash
# cmake/QelvoLinkFolder.cmake, the post-link step that links bn_cache and color_configs beside a
# program. Two programs of one output folder may run it at the same time, so a link that is
# already right must be left as it stands, and one made must never be missing, not even for an
# instant, while the other step reads it (a create over a link removes it first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script="$here/../../cmake/QelvoLinkFolder.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/masks" "$work/other"
link() { cmake "-DTARGET=$1" "-DLINK=$2" -P "$script"; }
fail() { echo "link_folder_test: $*" >&2; exit 1; }

link "$work/masks" "$work/bn_cache"
[ "$(readlink "$work/bn_cache")" = "$work/masks" ] || fail "a new link does not point at its folder"

before=$(stat -c %i "$work/bn_cache")
link "$work/masks" "$work/bn_cache"
[ "$(stat -c %i "$work/bn_cache")" = "$before" ] || fail "a link that was already right was made again"

link "$work/other" "$work/bn_cache"
[ "$(readlink "$work/bn_cache")" = "$work/other" ] || fail "a link to another folder was not replaced"

mkdir "$work/real_folder"
if link "$work/masks" "$work/real_folder" 2>/dev/null; then
  fail "a real folder in the link's place was taken as the link"
fi

# Steps of two programs at once, many times over: none fails.
for i in $(seq 40); do
  rm -f "$work/race"
  link "$work/masks" "$work/race" & a=$!
  link "$work/masks" "$work/race" & b=$!
  wait "$a" || fail "the first of two steps at once failed (round $i)"
  wait "$b" || fail "the second of two steps at once failed (round $i)"
done
leftovers=$(find "$work" -name '*.new')
[ -z "$leftovers" ] || fail "steps left their new links behind: $leftovers"
echo "link_folder_test: all passed"
