# Sourced by the shell tests that hold a run at a step, on the host and in
# the virtual machine's busybox: strace injects SIGSTOP at the step's call
# and writes "--- stopped by SIGSTOP ---", preceded by the stopped
# process's number, into its log.
#
#   stopped=$(strace_stopped LOG RUNNER)
#
# Waits, however long the run takes to get there, until the log says the
# program stopped or the traced run RUNNER (a process number) has ended,
# and prints the stopped process's number, or nothing when the run ended
# without stopping. A log may hold any bytes of a traced name, so it is
# read as bytes (LC_ALL=C).
strace_stop_in() {
  LC_ALL=C sed -n '/--- stopped by SIGSTOP ---/{s/ .*//p;q;}' "$1" 2>/dev/null
}
strace_stopped() {
  local log=$1 runner=$2 stopped=""
  while :; do
    stopped=$(strace_stop_in "$log")
    [ -n "$stopped" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  # The run may have ended just after writing the line.
  [ -n "$stopped" ] || stopped=$(strace_stop_in "$log")
  echo "$stopped"
}
