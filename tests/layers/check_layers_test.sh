#!/usr/bin/env bash
# The layer check against a small source tree: each include form that reaches src/core/ from
# src/wire/ must fail the check and be named; the forms that go down or leave src/ must pass.
set -euo pipefail
check=${1:?usage: check_layers_test.sh path/to/check-layers}
tree=$(mktemp -d "${TMPDIR:-/tmp}/kavri-layers-XXXXXX")
trap 'rm -rf "$tree"' EXIT
src=$tree/src
mkdir -p "$src/core" "$src/wire/deep" "$src/platform"
echo '#pragma once' > "$src/core/session.hpp"
echo '#pragma once' > "$src/platform/files.hpp"
echo '#pragma once' > "$src/wire/json.hpp"
printf '# include the folders below\nadd_library(x wire.cpp)\n' > "$src/wire/CMakeLists.txt"

failures=0
# expect <pass|fail> <file below src/> <what the check must say, or ""> <content...>
expect() {
  local want=$1 file=$2 said=$3
  shift 3
  printf '%b\n' "$@" > "$src/$file"
  local out rc=0
  out=$("$check" "$src" 2>&1) || rc=$?
  rm -f "$src/$file"
  if [[ $want == fail && ( $rc -eq 0 || $out != *"$said"* ) ]] || [[ $want == pass && $rc -ne 0 ]]; then
    echo "FAIL ($want): $file: $* -> rc $rc: $out"
    failures=$((failures + 1))
  fi
}

up="includes core/, which stands above or beside wire/"
# One include of core/ on the first line of src/wire/a.cpp, in each form the preprocessor takes
# (a line that goes on after a backslash is one item here: printf %b makes its \n a line break).
up_forms=(
  '#include "core/session.hpp"'
  '#include <core/session.hpp>'
  '#include "../core/session.hpp"'
  '# include "core/session.hpp"'
  '#include\t"core/session.hpp"'
  '\t#\tinclude\t<core/session.hpp>'
  '#include "wire/../core/session.hpp"'
  '#include "./../core//session.hpp"'
  "#include \"$src/core/session.hpp\""
  '#include "../../src/core/session.hpp"'
  '#include /* the session */ "core/session.hpp"'
  '#include \\\n  "core/session.hpp"'
  '#include "core/session.hpp"\r'
  '%:include "core/session.hpp"'
)
for form in "${up_forms[@]}"; do
  expect fail wire/a.cpp "src/wire/a.cpp:1 $up" "$form"
done
expect fail wire/a.cpp "src/wire/a.cpp:2 $up" '#include <vector>' '  #include "core/session.hpp"'
expect fail wire/deep/b.hpp "src/wire/deep/b.hpp:1 $up" '#include "../../core/session.hpp"'
for kind in h hh hxx cc cxx c ipp inl tpp inc cppm; do
  expect fail "wire/a.$kind" "src/wire/a.$kind:1 $up" '#include "core/session.hpp"'
done
expect fail wire/fragment "src/wire/fragment:1 $up" '#include "core/session.hpp"'
expect fail wire/a.cpp "src/wire/a.cpp:1 names its header through a macro" '#include KAVRI_HEADER'
echo '#pragma once' > "$src/top.hpp"
expect fail wire/a.cpp "src/wire/a.cpp:1 includes a file that lies in src/ itself" '#include "../top.hpp"'
rm "$src/top.hpp"

# Down, beside in the same folder, outside src/, or not a directive: all pass.
expect pass wire/a.cpp "" '#include "platform/files.hpp"' '#include <platform/files.hpp>' '#include "../platform/files.hpp"'
expect pass wire/a.cpp "" '#include "json.hpp"' '#include "wire/json.hpp"' '#include "deep/../json.hpp"'
expect pass wire/a.cpp "" '#include <vector>' '#include <asio/awaitable.hpp>' '#include "fmt/format.h"'
expect pass wire/a.cpp "" '// #include "core/session.hpp"' '/* #include "core/session.hpp" */' 'auto s = "#include \\"core/session.hpp\\"";'
expect pass core/a.cpp "" '#include "wire/json.hpp"' '#include "../wire/json.hpp"' '#include <platform/files.hpp>'

# A folder that is in no layer is named.
mkdir "$src/extra"
expect fail extra/a.cpp "src/extra is in no layer" '#include "wire/json.hpp"'
rmdir "$src/extra"

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every include form is judged"
