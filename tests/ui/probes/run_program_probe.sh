#!/bin/sh
# Runs one self-test probe of qelvo_gui under the offscreen platform with a fresh empty folder as
# HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR (no QELVO_*_HOME, no
# XDG_RUNTIME_DIR) and keeps its report in <reports>/<probe>.json. The exit code is the program's.
#   run_program_probe.sh <qelvo_gui> <reports folder> <probe> write|print|check <option> [<checker>]
# "write" passes <reports>/<probe>.json to the option; "print" saves the printed line there;
# "check" writes like "write", ignores the program's exit code and lets <checker> judge the
# report by its untimed rules, appending the timed figures to <reports>/timed-figures.txt.
set -u
program=$1
reports=$2
probe=$3
mode=$4
option=$5
checker=${6-}
mkdir -p "$reports"
report="$reports/$probe.json"
rm -f "$report"
root=$(mktemp -d "${TMPDIR:-/tmp}/qelvo_probe_XXXXXX") || exit 1
set -- env -i "PATH=${PATH:-/usr/bin:/bin}" "HOME=$root" "XDG_CONFIG_HOME=$root" "XDG_DATA_HOME=$root" \
  "XDG_CACHE_HOME=$root" "TMPDIR=$root" "QT_QPA_PLATFORM=offscreen"
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS ASAN_SYMBOLIZER_PATH; do
  eval "value=\${$name-}"
  if [ -n "$value" ]; then set -- "$@" "$name=$value"; fi
done
if [ "$mode" = write ]; then
  "$@" "$program" "$option" "$report"
  code=$?
elif [ "$mode" = check ]; then
  "$@" "$program" "$option" "$report"
  echo "$probe: qelvo_gui exited with $? (not judged)"
  "$checker" "$probe" "$report" "$reports/timed-figures.txt"
  code=$?
else
  "$@" "$program" "$option" >"$report.out"
  code=$?
  # The report is the last printed line (a log line of the settings store may come first),
  # without its line feed, as the write forms keep it.
  printf '%s' "$(tail -n 1 "$report.out")" >"$report"
  cat "$report.out"
  rm -f "$report.out"
fi
rm -rf "$root"
echo "$probe exited with $code"
exit "$code"
