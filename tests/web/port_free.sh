#!/usr/bin/env bash
# Setup of the CTest fixture site_port: the tests that run the site need
# 127.0.0.1:PORT free, and a program already answering there would be tested
# in the site's place. Fails with one line naming the port.
set -euo pipefail
port="$1"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port on 127.0.0.1 is taken by another program; stop it and run the tests again" >&2
  exit 1
fi
