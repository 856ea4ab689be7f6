#!/bin/sh
# A stand-in installer for the updater tests: writes down its arguments.
printf "%s\n" "$@" > "$QUELB_TEST_INSTALLER_LOG"
