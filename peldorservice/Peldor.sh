#!/bin/sh
# Installs PeldorService and starts it: registers the program beside this script
# as the service (automatic start), then starts it through the service manager.
# Run by the client, without a shell, when its NAT query finds no service.
set -e
here=$(dirname "$0")
"$here/peldorservice" -Service
exec "$here/camc-svc" start PeldorService
