#!/usr/bin/env bash
# The syslog part of bench/pages (see bench/pages/pages_bench.py): run.sh <build-dir>.
exec bash "$(dirname "$0")/../pages/run.sh" syslog "$@"
