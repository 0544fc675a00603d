#!/bin/sh

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Starts Wine's server and services for the tests in WINEPREFIX, or stops them.
# usage: wine_server.sh start|stop WINE
set -e
# Wine 10's server aborts ("free(): invalid pointer") where TMPDIR is set.
unset TMPDIR
wineserver="$2server"
[ -x "$wineserver" ] || wineserver=wineserver

case "$1" in
start)
    # The services that start with Wine's first program outlive it and would hold
    # its output pipes open, so they are started here, on /dev/null; the server
    # is kept between tests, and the first start builds the prefix.
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p 60 </dev/null >/dev/null 2>&1
    "$2" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    ;;
stop)
    "$wineserver" -k
    ;;
*)
    echo "usage: $0 start|stop WINE" >&2
    exit 2
    ;;
esac
