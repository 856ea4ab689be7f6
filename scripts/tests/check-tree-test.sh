#!/usr/bin/env bash
# Tests scripts/check-tree.sh on a copy of the tree with one bad include (or
# link) planted at a time: the clean copy passes, each planted fault fails and
# names its file, and what the layers allow passes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    (cd "$repo" && tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$copy"
else
  (cd "$repo" && tar --exclude=./build -cf - .) | tar -xf - -C "$copy"
fi
check="$copy/scripts/check-tree.sh"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

if ! out=$("$check" "$copy" 2>&1); then fail "the clean copy: $out"; fi

# planted file | line written into it | pass or fail
rows=(
  'base/planted.hpp|#include "core/json/reader.hpp"|fail'
  'base/planted.cpp|#include <litedb/bson/value.hpp>|fail'
  'base/tests/planted_test.cpp|#include "app/quelb.hpp"|fail'
  'litedb/bson/planted.cpp|#include "core/json/reader.hpp"|fail'
  'litedb/planted.hpp|  #  include "app/x.hpp"|fail'
  'litedb/bson/planted.cpp|#include "base/log.hpp"|pass'
  'core/json/planted.cpp|#include "app/x.hpp"|fail'
  'core/json/planted.cpp|#include "litedb/bson/value.hpp"|fail'
  'core/json/planted.cpp|#include "../../litedb/bson/value.hpp"|fail'
  'core/json/planted.cpp|#include "reader.hpp"|pass'
  'core/diz_db/planted.cpp|#include "litedb/bson/value.hpp"|pass'
  'core/diz_db/planted.cpp|#include "app/x.hpp"|fail'
  'app/planted.cpp|#include "core/json/reader.hpp"|pass'
  'base/planted.cpp|// #include "core/json/reader.hpp"|pass'
  'base/planted.cpp|#include <vector>|pass'
  'core/json/planted.cpp|#include "base/detail/tasks.hpp"|fail'
  'app/planted.cpp|#include "litedb/bson/detail/x.hpp"|fail'
  'litedb/planted.cpp|#include "litedb/bson/detail/x.hpp"|fail'
  'litedb/bson/tests/planted_test.cpp|#include "litedb/bson/detail/x.hpp"|pass'
  'base/planted.cpp|#include "detail/tasks.hpp"|pass'
  'core/planted/CMakeLists.txt|quelb_component(core_x DEPS core_json litedb_bson)|fail'
  'litedb/planted/CMakeLists.txt|target_link_libraries(litedb_x PRIVATE core)|fail'
  'base/planted/CMakeLists.txt|target_link_libraries(base_x PRIVATE quelb_app) # not core|fail'
  'core/diz_db/planted/CMakeLists.txt|quelb_component(core_diz_db DEPS litedb_file_io core_io)|pass'
  'core/planted/CMakeLists.txt|# links litedb only in core/diz_db|pass'
  'app/templates/planted.hpp|#include "app/commands/command_error.hpp"|fail'
  'app/templates/planted.cpp|#include "../commands/helpers.hpp"|fail'
  'app/state/planted.cpp|#include <app/commands/events.hpp>|fail'
  'app/templates/tests/planted_test.cpp|#include "app/commands/dispatcher.hpp"|fail'
  'app/frontend_assets/tests/planted_test.cpp|#include "app/commands/dispatcher.hpp"|fail'
  'app/planted.cpp|#include "app/commands/dispatcher.hpp"|fail'
  'app/planted.cpp|#include "app/templates/template_error.hpp"|pass'
  'app/commands/planted.cpp|#include "dispatcher.hpp"|pass'
  'app/commands/tests/planted_test.cpp|#include "app/commands/dispatcher.hpp"|pass'
  'app/server/planted.cpp|#include "app/commands/dispatcher.hpp"|pass'
  'app/server/testing/planted.cpp|#include "../../commands/dispatcher.hpp"|pass'
  'bench/planted/planted.cpp|#include "app/commands/dispatcher.hpp"|pass'
  'app/templates/planted/CMakeLists.txt|quelb_component(app_templates PUBLIC_DEPS app_state app_commands)|fail'
  'app/planted/CMakeLists.txt|target_link_libraries(x PRIVATE app_commands)|fail'
  'app/templates/planted/CMakeLists.txt|quelb_component(app_templates PUBLIC_DEPS app_state) # not app_commands|pass'
  'app/templates/planted/CMakeLists.txt|quelb_test(app_commands_like_tests DEPS app_templates)|pass'
  'app/server/planted/CMakeLists.txt|target_link_libraries(x PRIVATE app_commands)|pass'
  'app/platform/linux/planted.hpp|#include "app/state/config.hpp"|fail'
  'app/platform/planted.cpp|#include "../command_line.hpp"|fail'
  'app/platform/tests/planted_test.cpp|#include "app/templates/template_error.hpp"|fail'
  'app/platform/linux/planted.cpp|#include "app/platform/dialogs.hpp"|pass'
  'app/platform/planted.cpp|#include "app/icon/icon.hpp"|pass'
  'app/platform/planted.cpp|#include "app/version.hpp"|pass'
  'app/platform/planted.cpp|#include "core/url/url.hpp"|pass'
  'app/state/planted.cpp|#include "app/platform/dialogs.hpp"|pass'
  'app/platform/planted/CMakeLists.txt|quelb_test(app_platform_x_tests DEPS app_platform app_state)|fail'
  'app/platform/planted/CMakeLists.txt|target_link_libraries(x PRIVATE quelb_app)|fail'
  'app/platform/planted/CMakeLists.txt|quelb_test(app_platform_x_tests DEPS app_platform app_icon quelb_testing)|pass'
)
# Every row planted at once, each in a file of its own: one run must name
# exactly the failing rows.
check_planted_rows "$check" "$copy" "${rows[@]}"

ln -s /etc "$copy/base/planted-link"
if out=$("$check" "$copy" 2>&1) || [[ $out != *"base/planted-link points outside"* ]]; then
  fail "a link out of the tree: $out"
fi
rm "$copy/base/planted-link"
ln -s ../core "$copy/base/planted-link"
if ! out=$("$check" "$copy" 2>&1); then fail "a link inside the tree: $out"; fi
rm "$copy/base/planted-link"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-tree: all cases pass"
