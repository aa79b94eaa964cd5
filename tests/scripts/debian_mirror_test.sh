#!/usr/bin/env bash
# debian_mirror (scripts/debian-mirror.bash) over a table of small apt folders, each as a Debian 12
# machine may have it: the installer's one-line sources.list, container images' deb822 sources,
# mirrors added in sources.list.d, and folders that name no Debian mirror at all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/debian-mirror.bash
source "$here/../../scripts/debian-mirror.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case writes one apt folder into the current folder.
installer_one_line() {   # as the Debian 12 installer leaves it, with an empty sources.list.d
  mkdir sources.list.d
  cat > sources.list <<'EOF'
#deb cdrom:[Debian GNU/Linux 12.9.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main non-free-firmware

deb-src http://ftp.fr.debian.org/debian/ bookworm main non-free-firmware
deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware
EOF
}
one_line_with_options() {   # no sources.list.d at all; options, a tab, a trailing comment
  cat > sources.list <<'EOF'
  # deb http://commented.example.org/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://ftp.de.debian.org/debian/	bookworm main # nearest
EOF
}
options_with_spaces_in_a_list_file() {   # sources.list names no mirror; a .list file does
  mkdir sources.list.d
  echo 'deb cdrom:[Debian GNU/Linux 12]/ bookworm main' > sources.list
  echo 'deb [ arch=amd64 signed-by=/etc/apt/keyrings/debian.gpg ] http://mirror.example.net:8080/pub/debian bookworm main' \
    > sources.list.d/mirror.list
  echo 'deb http://never.example.org/debian bookworm main' > sources.list.d/mirror.list.disabled
}
container_deb822() {   # as Debian's container images have it: no sources.list
  mkdir sources.list.d
  cat > sources.list.d/debian.sources <<'EOF'
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}
deb822_stanzas_to_pass_over() {   # security first, a disabled stanza, a source-only one, a folded URIs
  mkdir sources.list.d
  cat > sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: https://security.debian.org/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: https://disabled.example.org/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: https://sources.example.org/debian
Suites: bookworm
Components: main

types: deb-src deb
uris: https://archive.example.org/ubuntu
 https://archive.example.org/debian/
suites: bookworm
components: contrib
 main
EOF
}
third_party_under_debian() {   # a /debian archive without main is not Debian's
  mkdir sources.list.d
  echo 'deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/debian bookworm stable' \
    > sources.list.d/docker.list
  cat > sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian/
Suites: bookworm
Components: main
EOF
}
no_debian_mirror() {   # only a CD, the security archive and a third-party archive
  mkdir sources.list.d
  echo 'deb cdrom:[Debian GNU/Linux 12]/ bookworm main' > sources.list
  echo 'deb http://security.debian.org/debian-security bookworm-security main' >> sources.list
  echo 'deb-src http://deb.debian.org/debian bookworm main' >> sources.list
  echo 'deb https://download.docker.com/linux/debian bookworm stable' > sources.list.d/docker.list
}
empty_apt_folder() { :; }

# case | the mirror printed, or "none" (then stderr names each file read)
cases=(
  "installer_one_line http://deb.debian.org/debian"
  "one_line_with_options https://ftp.de.debian.org/debian"
  "options_with_spaces_in_a_list_file http://mirror.example.net:8080/pub/debian"
  "container_deb822 http://deb.debian.org/debian"
  "deb822_stanzas_to_pass_over https://archive.example.org/debian"
  "third_party_under_debian http://deb.debian.org/debian"
  "no_debian_mirror none"
  "empty_apt_folder none"
)

failures=0
for row in "${cases[@]}"; do
  read -r name expected <<<"$row"
  apt_dir=$work/$name
  mkdir "$apt_dir"
  (cd "$apt_dir" && "$name")
  status=0
  out=$(debian_mirror "$apt_dir" 2>"$work/$name.err") || status=$?
  err=$(cat "$work/$name.err")
  problem=""
  if [ "$expected" = none ]; then
    if [ "$status" -eq 0 ] || [ -n "$out" ]; then
      problem="found \"$out\" where none is"
    elif [[ $err != *"no Debian mirror"* ]]; then
      problem="does not say that no mirror was found: $err"
    else
      # Every apt file of the folder is named as read.
      while IFS= read -r f; do
        [[ $err == *"$apt_dir/$f"* ]] || problem="does not name $f as read: $err"
      done < <(cd "$apt_dir" && find . -type f \( -name sources.list -o -name '*.list' -o -name '*.sources' \) |
               sed 's|^\./||')
      if [ ! -e "$apt_dir/sources.list" ] && [[ $err != *"none exists"* ]]; then
        problem="does not say that the folder holds no apt sources: $err"
      fi
    fi
  elif [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
    problem="gave \"$out\" (status $status) where $expected was expected; stderr: $err"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "$failures of ${#cases[@]} cases failed"
  exit 1
fi
