#!/usr/bin/env bash
# Runs a command with a pseudo-terminal as its standard streams and passes on its
# exit code: under Wine a program's stderr is a console only then.
set -euo pipefail
printf -v command '%q ' "$@"
exec script -qec "$command" /dev/null
