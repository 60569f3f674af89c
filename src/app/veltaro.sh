#!/bin/sh
# Starts Veltaro: the program that lives beside this launcher. The autostart entry and the
# command "veltaro" (a link to this file when installed) both come here.
here=$(dirname "$(readlink -f "$0")")
exec "$here/veltaro" "$@"
