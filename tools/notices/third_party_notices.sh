#!/usr/bin/env bash
# Writes THIRD_PARTY_NOTICES.txt for a built program: the shared libraries it links (its
# DT_NEEDED entries), the Debian packages that hold them, and each package's copyright and
# license notice as Debian ships it in /usr/share/doc/<package>/copyright. The list follows the
# program as it was linked, so a library added to or dropped from the build changes the notices
# with it; nothing here is kept by hand.
#
# Usage: third_party_notices.sh <program> <output file>
set -euo pipefail

program=$1
output=$2
for tool in readelf ldd dpkg-query dpkg; do
  command -v "$tool" >/dev/null || { echo "third_party_notices: $tool is missing" >&2; exit 1; }
done

mapfile -t needed < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
declare -A resolved=()
# ldd names most libraries "soname => path (address)"; the dynamic loader only by its path.
while read -r name arrow path _; do
  if [ "$arrow" = "=>" ] && [ -n "$path" ]; then
    resolved[$name]=$path
  elif [ "${name#/}" != "$name" ]; then
    resolved[${name##*/}]=$name
  fi
done < <(ldd "$program")

# The package that holds a library file; merged /usr means a file may be listed under either
# name, so both are asked.
owner_of() {
  local file=$1 candidate
  for candidate in "$file" "$(readlink -f "$file")" "/usr$file" "${file#/usr}"; do
    [ -n "$candidate" ] || continue
    if out=$(dpkg -S "$candidate" 2>/dev/null); then
      echo "${out%%: *}" | cut -d, -f1 | sed 's/:[a-z0-9]*$//'
      return 0
    fi
  done
  return 1
}

declare -A package_of=()
declare -A packages=()
unowned=()
for soname in "${needed[@]}"; do
  file=${resolved[$soname]:-}
  if [ -n "$file" ] && package=$(owner_of "$file"); then
    package_of[$soname]=$package
    packages[$package]=1
  else
    unowned+=("$soname")
  fi
done

tmp="$output.tmp.$$"
{
  echo "Third-party notices for $(basename "$program")"
  echo
  echo "This program links the shared libraries below. They come from the Debian packages named"
  echo "beside them; each package's copyright and license notice follows, as Debian ships it in"
  echo "/usr/share/doc/<package>/copyright."
  echo
  echo "Linked libraries:"
  for soname in "${needed[@]}"; do
    printf '  %-32s %s\n' "$soname" "${package_of[$soname]:-(not from a Debian package)}"
  done
  for package in $(printf '%s\n' "${!packages[@]}" | sort); do
    echo
    echo "================================================================================"
    version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
    echo "Package: $package${version:+ $version}"
    echo "================================================================================"
    copyright=/usr/share/doc/$package/copyright
    if [ -r "$copyright" ]; then
      cat "$copyright"
    else
      echo "(Debian ships no copyright file for this package at $copyright.)"
    fi
  done
} > "$tmp"
mv "$tmp" "$output"
if [ ${#unowned[@]} -gt 0 ]; then
  echo "third_party_notices: not from a Debian package: ${unowned[*]}" >&2
fi
