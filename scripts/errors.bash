# Sourced first by the scripts here. They stop at the first command that fails, also inside
# functions, subshells and command substitutions, and say which script, which step (the script's
# $step, where it names one), which line and which command failed, so that no failure ends a
# script with a bare exit status.
set -eEuo pipefail

step=""

report_failure() {
  local status=$1 line=$2 command=$3 file=${BASH_SOURCE[1]:-$0}
  # A subshell or command substitution that fails is named once, by the shell that ran it.
  if [ "$BASH_SUBSHELL" -gt 0 ]; then return 0; fi
  echo "${0##*/}: ${step:+step \"$step\": }failed with exit status $status at ${file#./}:$line: $command" >&2
}
trap 'report_failure "$?" "$LINENO" "$BASH_COMMAND"' ERR
