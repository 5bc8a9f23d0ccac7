#!/usr/bin/env bash
# The TypeScript checks of the declarations (index.d.ts), with the compiler pinned in package.json:
# - test/types/api.ts, which calls every export, compiles with --strict; its `@ts-expect-error` lines (a missing
#   argument, a number given for hex text, a result field that does not exist, ...) must each fail, or the
#   compiler reports the directive as unused; test/types/esm.mts imports the package by its name from an ES module
#   (named, namespace and default imports), as package.json's "exports" resolve it;
# - the demo and the JavaScript files that test/types/tsconfig.checkjs.json lists type-check against the
#   declarations; each of them begins with `// @ts-check`, without which it would be read but not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
tsc=node_modules/.bin/tsc
"$tsc" --version
"$tsc" -p test/types/tsconfig.json --strict --noEmit
status=0
for file in $(grep -o '"\.\./[^"]*\.mjs"' test/types/tsconfig.checkjs.json | tr -d '"'); do
  if [ "$(head -n 1 "test/types/$file")" != '// @ts-check' ]; then
    echo "test/types/$file: listed for the type check but does not begin with // @ts-check" >&2
    status=1
  fi
done
"$tsc" -p test/types/tsconfig.checkjs.json
exit $status
