#!/usr/bin/env bash
# check-layers on a tree of its own: a clean tree passes; a planted include the table does not allow, a
# file no row holds, an include of the simulator and one of a private folder from outside it each fail
# with a line naming the file; a named exception and a test folder (also including the private folder)
# pass. Usage: check-layers-test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q .
mkdir -p scripts core/log server sim/machine loaders/common core/tests misc platform/testsupport
cp "$src/scripts/check-layers" scripts/
cat > scripts/layers <<'TABLE'
skip */tests/*   tests may include anything
allow platform   platform
allow core       core platform
allow server     server core platform
allow loaders    loaders platform
allow sim        sim platform
except loaders core/log/Dump.h   the loaders dump bytes in the log's layout
private platform/testsupport     tests only
TABLE
echo '#include "platform/Handle.h"' > core/log/Dump.h
echo '#include "core/log/Dump.h"' > server/Server.cpp
echo '#include "core/log/Dump.h"' > loaders/common/Log.cpp
echo '#include "sim/machine/Machine.h"' > core/tests/Fake.cpp
echo '#include "Neighbour.h"' > core/log/Local.cpp
echo '#include "platform/Handle.h"' > platform/testsupport/Clock.h
echo '#include "platform/testsupport/Clock.h"' > core/tests/Timed.cpp
git add -A && git -c user.name=check -c user.email=check@localhost commit -q -m base

fails=0
expect() {  # expect RC PATTERN: run the check, want exit RC and PATTERN (if any) on stderr
    local rc=0
    scripts/check-layers 2> err || rc=$?
    if [ "$rc" != "$1" ] || { [ -n "$2" ] && ! grep -q -- "$2" err; }; then
        echo "FAIL: wanted exit $1 and \"$2\", got exit $rc:" >&2; cat err >&2; fails=$((fails + 1))
    fi
    git reset -q --hard
    git clean -q -fd
}

expect 0 ""
echo '#include "server/Server.h"' > core/log/Bad.cpp && git add -A
expect 1 'core/log/Bad.cpp:1: core may not include "server/Server.h"'
echo '#include "sim/machine/Machine.h"' > server/Sim.cpp && git add -A
expect 1 'server/Sim.cpp:1: .*the system never includes the simulator'
echo '#include "core/Other.h"' > loaders/common/Frame.cpp && git add -A
expect 1 'loaders/common/Frame.cpp:1: loaders may not include "core/Other.h"'
mkdir -p misc && echo '#include "core/log/Dump.h"' > misc/Tool.cpp && git add -A
expect 1 'misc/Tool.cpp:1: no row of the layer table holds this file'
echo '#include "platform/testsupport/Clock.h"' > core/log/Timed.cpp && git add -A
expect 1 'core/log/Timed.cpp:1: "platform/testsupport/Clock.h" is private to platform/testsupport'
echo 'allow core' >> scripts/layers
expect 2 'line 9 is neither'
exit $((fails > 0))
