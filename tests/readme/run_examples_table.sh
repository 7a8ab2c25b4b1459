#!/usr/bin/env bash
# Runs every control file of the table in examples/README.md as the table
# says, so that the examples' guide cannot drift from them:
# - every control file of examples/ is a row of the table;
# - the generator writes input/ into a fresh examples folder and makes the
#   output folders; nothing else makes a folder there;
# - each control file, copied there with its period cut to its first day,
#   runs with the table's command from that folder, in the table's order,
#   except that a control file that continues from a stored state runs
#   last, after every other example: all end with 0;
# - the stored state such a control file reads is, file by file, the state
#   the run it continues left (no other example writes into that folder).
# Arguments: the program, the example generator, the source folder.
set -euo pipefail
program=$(realpath "$1")
generator=$2
source=$3
guide="$source/examples/README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "examples' table check: $*" >&2; exit 1; }

# The section of the guide with the table, its command and its rows in order.
section=$(awk '/^## The control files/ {on = 1; next} /^## / {on = 0} on' "$guide")
[ -n "$section" ] || fail "the guide has no section \"## The control files\""
command=$(grep -o '`[^`]*<file>[^`]*`' <<<"$section" | head -n 1 | tr -d '`')
[ -n "$command" ] || fail "the guide's section on the control files gives no command with <file>"
files=$(awk -F'`' '/^\| `[^`]*\.ini` \|/ { print $2 }' <<<"$section")
[ -n "$files" ] || fail "the guide's table names no control file"
for ini in "$source"/examples/*.ini; do
  grep -qxF "$(basename "$ini")" <<<"$files" || fail "$(basename "$ini") is not in the guide's table"
done

# The folder the runs start from, with the program where the command has it
# (relative to that folder) and the generator's inputs and output folders.
examples="$work/examples"
mkdir -p "$examples"
"$generator" "$examples/input" >/dev/null
binary=${command%% *}
case "$binary" in
  ../*) mkdir -p "$(dirname "$examples/$binary")"; ln -s "$program" "$examples/$binary" ;;
  *) fail "the table's command \"$command\" does not start the program relative to examples/" ;;
esac

# A "$set" value of a control file: the folder it names, without ./ and /.
folderOf() { sed -n "s|^\\\$set \\\$$2 = \\./\\(.*\\)/\$|\\1|p" "$1"; }

# Each control file cut to the first day of its period.
for ini in $files; do
  [ -f "$source/examples/$ini" ] || fail "the table names $ini, which examples/ does not hold"
  awk '
    /^startday = / { day = $3 } /^startmonth = / { month = $3 }
    /^endday = / && day != "" { $0 = "endday = " day; cut++ }
    /^endmonth = / && month != "" { $0 = "endmonth = " month; cut++ }
    { print } END { exit cut != 2 }
  ' "$source/examples/$ini" >"$examples/$ini" || fail "the period of $ini could not be cut to its first day"
done

# The table's order, the control files that read a stored state last.
restarts=() order=()
for ini in $files; do
  if [ -n "$(folderOf "$examples/$ini" statepath)" ]; then restarts+=("$ini"); else order+=("$ini"); fi
done
[ ${#restarts[@]} -gt 0 ] || fail "no control file of the table reads a stored state"

# The files of a folder with their sums.
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
declare -A stored
for ini in "${order[@]}" "${restarts[@]}"; do
  state=$(folderOf "$examples/$ini" statepath)
  if [ -n "$state" ]; then
    [ -n "${stored[$state]:-}" ] || fail "$ini reads the state in ./$state/, which no example before it writes"
    [ "$(sums "$examples/$state")" = "${stored[$state]}" ] ||
      fail "the state in ./$state/ that $ini reads is not the one its run left: another example wrote into it"
  fi
  status=0
  (cd "$examples" && OMP_NUM_THREADS=2 ${command/<file>/$ini} >"$work/console.txt" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { tail -n 20 "$work/console.txt"; fail "$ini ended with $status, not 0"; }
  output=$(folderOf "$examples/$ini" outpath)
  [ -n "$output" ] || fail "$ini names no output folder \"\$set \$outpath = ./<folder>/\""
  # The folder as the first run that writes into it left it.
  [ -n "${stored[$output]:-}" ] || stored[$output]=$(sums "$examples/$output")
done
echo "control files of the examples' table run: $((${#order[@]} + ${#restarts[@]}))"
