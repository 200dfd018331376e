#!/usr/bin/env bash
# Runs a command the way a desktop launches an application: in a systemd
# scope named for its application id (app-ID-N.scope under the user's
# service), which is how the desktop portal tells which application calls it.
#   in-app-scope.sh APP_ID COMMAND [ARGS...]
# Where the cgroup folders cannot be written, the command runs as it is.
set -uo pipefail
app_id=$1
shift
uid=$(id -u)
made=()
for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [ -w "$h/cgroup.procs" ] || continue
  scope="$h/user.slice/user-$uid.slice/user@$uid.service/app.slice/app-$app_id-$$.scope"
  mkdir -p "$scope" 2>/dev/null && echo $$ >"$scope/cgroup.procs" 2>/dev/null && made+=("$h:$scope")
done
"$@"
status=$?
for m in "${made[@]}"; do
  echo $$ >"${m%%:*}/cgroup.procs" 2>/dev/null
  rmdir "${m#*:}" 2>/dev/null
done
exit $status
