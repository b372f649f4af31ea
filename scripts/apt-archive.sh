# The Debian archive address of this machine's apt sources, so the setup fetches
# source packages from the mirror the machine already uses; no address is built in.
# Sourced by scripts/setup; tests/tools/apt_archive_test.sh runs it on written sources.

# The first stanza of a deb822 file that is enabled and names the suite itself.
archive_of_deb822() {
  local suite=$1
  shift
  awk -v suite="$suite" '
    function flush() {
      if (uris != "" && enabled != "no" && types ~ /(^| )deb(-src)?( |$)/ && index(" " suites " ", " " suite " ")) {
        split(uris, u, " ")
        print u[1] (signed != "" ? " " signed : "")
        found = 1
        exit
      }
      uris = ""; suites = ""; types = ""; enabled = ""; signed = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { next }
    {
      key = tolower($1); sub(/:$/, "", key)
      $1 = ""; sub(/^ +/, ""); value = $0
      if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "types") types = value
      else if (key == "enabled") enabled = tolower(value)
      else if (key == "signed-by" && value !~ /^-----/) signed = value
    }
    END { if (!found) flush() }
  ' "$@"
}
# The first one-line source of the suite itself.
archive_of_list() {
  local suite=$1
  awk -v suite="$suite" '
    /^[ \t]*(deb|deb-src)[ \t]/ {
      line = $0; sub(/^[ \t]*deb(-src)?[ \t]+/, "", line)
      signed = ""
      if (line ~ /^\[/) {
        options = substr(line, 2, index(line, "]") - 2)
        line = substr(line, index(line, "]") + 1)
        n = split(options, o, " ")
        for (i = 1; i <= n; i++) if (o[i] ~ /^signed-by=/) { signed = o[i]; sub(/^signed-by=/, "", signed) }
      }
      split(line, f, " ")
      if (f[2] == suite) { print f[1] (signed != "" ? " " signed : ""); exit }
    }
  ' "$2"
}
# apt_archive SUITE APT_DIR: prints "URI [KEYRING]" of the first enabled source of the
# suite itself (not its -updates or -security), from APT_DIR/sources.list.d/*.sources
# first, else APT_DIR/sources.list; fails when there is none.
apt_archive() {
  local suite=$1 dir=$2 found= f
  local files=()
  shopt -s nullglob
  files=("$dir"/sources.list.d/*.sources)
  shopt -u nullglob
  for f in "${files[@]}"; do
    found=$(archive_of_deb822 "$suite" "$f")
    [ -n "$found" ] && break
  done
  if [ -z "$found" ] && [ -f "$dir/sources.list" ]; then
    found=$(archive_of_list "$suite" "$dir/sources.list")
  fi
  [ -n "$found" ] || return 1
  printf '%s\n' "$found"
}
