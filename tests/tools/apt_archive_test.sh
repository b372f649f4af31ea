#!/usr/bin/env bash
# The setup's archive address comes from the machine's apt sources: deb822 stanzas of
# the suite itself first, one-line sources second, never its -updates or -security.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/apt-archive.sh
. "$root/scripts/apt-archive.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED: runs apt_archive on $work/NAME ("<none>" when it must fail).
check() {
  local name=$1 expected=$2 got
  if ! got=$(apt_archive bookworm "$work/$name"); then got="<none>"; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: got '$got', want '$expected'"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
folder() { mkdir -p "$work/$1/sources.list.d"; }

folder deb822
cat > "$work/deb822/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
# a comment line
URIs: http://security.example.invalid/debian-security
Suites: bookworm-security
Components: main

Types: deb deb-src
URIs: http://mirror.example.invalid/debian http://second.example.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
check deb822 "http://mirror.example.invalid/debian /usr/share/keyrings/debian-archive-keyring.gpg"

folder disabled
cat > "$work/disabled/sources.list.d/a.sources" <<'SOURCES'
Types: deb
URIs: http://off.example.invalid/debian
Suites: bookworm
Enabled: no

Types: deb
URIs: http://on.example.invalid/debian
Suites: bookworm
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----
SOURCES
check disabled "http://on.example.invalid/debian"

folder onlyupdates
printf 'Types: deb\nURIs: http://u.example.invalid/debian\nSuites: bookworm-updates\n' \
  > "$work/onlyupdates/sources.list.d/u.sources"
printf '# old style\ndeb http://list-security.example.invalid/debian-security bookworm-security main\n' \
  > "$work/onlyupdates/sources.list"
printf 'deb [arch=amd64 signed-by=/k.gpg] http://list.example.invalid/debian bookworm main\n' \
  >> "$work/onlyupdates/sources.list"
check onlyupdates "http://list.example.invalid/debian /k.gpg"

folder listonly
printf 'deb-src http://src.example.invalid/debian bookworm main contrib\n' > "$work/listonly/sources.list"
check listonly "http://src.example.invalid/debian"

folder nothing
printf '# deb http://commented.example.invalid/debian bookworm main\n' > "$work/nothing/sources.list"
check nothing "<none>"

exit $((failures > 0))
