#!/bin/sh
# Runs the hand-off's Wine tests with a save root holding Unix folder links (made with
# ln -s, which a Windows program cannot make): TitleData_netplay is a link, and
# UserData_netplay is a real folder with a link inside it.
run=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/qrvne_handoff_XXXXXX") || exit 1
mkdir -p "$dir/saves/UserData_netplay" "$dir/user_target" "$dir/title_target"
echo keep > "$dir/user_target/keep.txt"
echo keep > "$dir/title_target/keep.txt"
echo old > "$dir/saves/UserData_netplay/old.txt"
echo kept > "$dir/saves/UserData_netplay/.kept"
ln -s "$dir/title_target" "$dir/saves/TitleData_netplay"
ln -s "$dir/user_target" "$dir/saves/UserData_netplay/linked"
windows=Z:$(printf '%s' "$dir" | tr / '\\')
QRVNE_HANDOFF_LINKS=$windows QRVNE_SAVE_DIR="$windows\\saves" QRVNE_NOMSGBOX=1 "$run" "$@"
rc=$?
rm -rf "$dir"
exit $rc
