# Sourced by scripts/install-deps (and by its test): debian_mirror <apt folder> prints the Debian
# mirror that folder's apt sources name, without a trailing slash, for example
# "http://deb.debian.org/debian". It reads what apt reads: the one-line sources.list and the
# one-line *.list and deb822 *.sources files in sources.list.d. A Debian mirror is an http or
# https URI whose path ends in /debian on a "deb" entry (deb822: Types holding deb, and not
# Enabled: no) with the main component. Passed over: deb-src entries, comments, options such as
# [signed-by=...], the security archive (/debian-security) and third-party archives kept under a
# /debian path without a main component. When no file names a mirror it says so on stderr, with
# every file it read, and returns 1.

# A URI that can be a Debian mirror.
_debian_mirror_uri='^https?://[^/]+(/.*)?/debian/?$'

# deb822 stanzas, separated by blank lines; a line starting with blank space continues the field
# above it.
# shellcheck disable=SC2016  # an awk program, not shell
_debian_mirror_deb822='
  function has_word(list, word) { return (" " list " ") ~ ("[ \t]" word "[ \t]") }
  function stanza_end(   n, i, uris) {
    if (has_word(types, "deb") && has_word(components, "main") && enabled != "no") {
      n = split(uri_list, uris, /[ \t]+/)
      for (i = 1; i <= n; i++) if (uris[i] ~ uri_pattern) { print uris[i]; found = 1; exit }
    }
    types = ""; components = ""; uri_list = ""; enabled = ""; field = ""
  }
  /^[ \t]*#/ { next }
  /^[ \t]*$/ { stanza_end(); next }
  /^[ \t]/ {
    if (field == "types") types = types " " $0
    else if (field == "components") components = components " " $0
    else if (field == "uris") uri_list = uri_list " " $0
    next
  }
  {
    colon = index($0, ":")
    if (colon == 0) next
    field = tolower(substr($0, 1, colon - 1))
    value = substr($0, colon + 1)
    if (field == "types") types = value
    else if (field == "components") components = value
    else if (field == "uris") uri_list = value
    else if (field == "enabled") { enabled = tolower(value); gsub(/[ \t]/, "", enabled) }
  }
  END { if (!found) stanza_end() }'

# One-line entries: deb [options] uri suite component...; "#" starts a comment anywhere.
# shellcheck disable=SC2016
_debian_mirror_one_line='
  {
    sub(/#.*/, "")
    if ($1 != "deb") next
    line = $0
    sub(/^[ \t]*deb[ \t]+/, "", line)
    if (substr(line, 1, 1) == "[") {
      close_at = index(line, "]")
      if (close_at == 0) next
      line = substr(line, close_at + 1)
    }
    sub(/^[ \t]+/, "", line)
    n = split(line, words, /[ \t]+/)
    if (words[1] !~ uri_pattern) next
    for (i = 3; i <= n; i++) if (words[i] == "main") { print words[1]; exit }
  }'

debian_mirror() {
  local apt_dir=${1%/} f found="" files=()
  if [ -f "$apt_dir/sources.list" ]; then files+=("$apt_dir/sources.list"); fi
  for f in "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
    if [ -f "$f" ]; then files+=("$f"); fi
  done
  for f in "${files[@]}"; do
    if [[ $f == *.sources ]]; then
      found=$(awk -v uri_pattern="$_debian_mirror_uri" "$_debian_mirror_deb822" "$f")
    else
      found=$(awk -v uri_pattern="$_debian_mirror_uri" "$_debian_mirror_one_line" "$f")
    fi
    if [ -n "$found" ]; then
      echo "${found%/}"
      return 0
    fi
  done
  {
    echo "no Debian mirror in the apt sources of $apt_dir: no deb entry with the main component"
    echo "names an http or https URI ending in /debian."
    if [ "${#files[@]}" -eq 0 ]; then
      echo "Looked for $apt_dir/sources.list and $apt_dir/sources.list.d/*.list and *.sources; none exists."
    else
      echo "Read: ${files[*]}"
    fi
    echo "Add a Debian mirror to apt's sources, for example: deb http://deb.debian.org/debian bookworm main"
  } >&2
  return 1
}
