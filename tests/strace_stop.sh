# Sourced by the shell tests that hold a run at a step: strace injects
# SIGSTOP at the step's call and writes "--- stopped by SIGSTOP ---",
# preceded by the stopped process's number, into its log.
#
#   stopped=$(strace_stopped LOG RUNNER)
#
# Waits, however long the run takes to get there, until the log says the
# program stopped or the traced run RUNNER (a process number) has ended,
# and prints the stopped process's number, or nothing when the run ended
# without stopping.
strace_stopped() {
  local log=$1 runner=$2 stopped=""
  while :; do
    stopped=$(grep -a -m 1 -F -e '--- stopped by SIGSTOP ---' "$log" 2>/dev/null | cut -d' ' -f1)
    [ -n "$stopped" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  # The run may have ended just after writing the line.
  [ -n "$stopped" ] || stopped=$(grep -a -m 1 -F -e '--- stopped by SIGSTOP ---' "$log" 2>/dev/null | cut -d' ' -f1)
  echo "$stopped"
}
