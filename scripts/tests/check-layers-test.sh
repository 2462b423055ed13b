#!/usr/bin/env bash
# check-layers on a tree of its own: a clean tree passes; a planted include the table does not allow
# (quoted, <...>, through "..", of a test or benchmark folder), a file no row holds, an include of the
# simulator, one of a private folder from outside it, an allowance no file uses, and a link the table
# does not allow (to a folder, to the simulator, to a private folder) each fail with a line naming the
# file or target; a named exception (of an include or a link), a neighbour reached through "..", a
# system header and a test folder (also including the private folder) pass.
# Usage: check-layers-test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q .
mkdir -p scripts core/log server sim/machine loaders/common core/tests misc platform/testsupport tests bench
cp "$src/scripts/check-layers" scripts/
cat > scripts/layers <<'TABLE'
skip */tests/*   tests may include anything
skip tests/*     end-to-end tests
skip bench/*     benchmarks
allow platform   platform
allow core       core platform
allow server     server core platform
allow loaders    loaders platform
allow sim        sim platform
except loaders core/log/Dump.h   the loaders dump bytes in the log's layout
link loaders kivsys              the loaders show the library's window
private platform/testsupport     tests only
TABLE
echo '#include "platform/Handle.h"' > core/log/Dump.h
echo '#include "platform/Handle.h"' > platform/Handle.h
printf '#include "core/log/Dump.h"\n#include <sys/stat.h>\n#include "../server/Server.h"\n' > server/Server.cpp
echo '#include "platform/Handle.h"' > server/Server.h
echo '#include "core/log/Dump.h"' > loaders/common/Log.cpp
echo '#include "platform/Handle.h"' > loaders/common/Log.h
echo '#include "sim/machine/Machine.h"' > core/tests/Fake.cpp
echo '#include "Neighbour.h"' > core/log/Local.cpp
echo '#include "../log/Dump.h"' > core/log/Up.cpp
echo '#include "platform/Handle.h"' > sim/machine/Machine.h
echo '#include "platform/Handle.h"' > platform/testsupport/Clock.h
echo '#include "platform/testsupport/Clock.h"' > core/tests/Timed.cpp
echo '#include "core/log/Dump.h"' > tests/Support.h
echo '#include "core/log/Dump.h"' > bench/Bench.cpp
git add -A && git -c user.name=check -c user.email=check@localhost commit -q -m base
cat > links <<'MAP'
core/log/Dump.cpp kivsys platform/Handle.cpp kivplat
server/Server.cpp kivserver core/log/Dump.cpp kivsys
loaders/common/Log.cpp loaders core/log/Dump.cpp kivsys
core/tests/Timed.cpp core_tests platform/testsupport/Clock.cpp kivplattest
core/tests/Timed.cpp core_tests sim/machine/Machine.cpp kivsimhw
MAP

fails=0
expect() {  # expect RC PATTERN [--links MAP]: run the check, want exit RC and PATTERN (if any) on stderr
    local rc=0 want=$1 pattern=$2
    shift 2
    scripts/check-layers "$@" 2> err || rc=$?
    if [ "$rc" != "$want" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" err; }; then
        echo "FAIL: wanted exit $want and \"$pattern\", got exit $rc:" >&2; cat err >&2; fails=$((fails + 1))
    fi
    git reset -q --hard
    git clean -q -fd -e links
}

expect 0 ""
expect 0 "" --links links
echo '#include "server/Server.h"' > core/log/Bad.cpp && git add -A
expect 1 'core/log/Bad.cpp:1: core may not include "server/Server.h"'
echo '#include <server/Server.h>' > core/log/Angle.cpp && git add -A
expect 1 'core/log/Angle.cpp:1: core may not include "server/Server.h"'
echo '#include "platform/../server/Server.h"' > core/log/Dots.cpp && git add -A
expect 1 'core/log/Dots.cpp:1: core may not include "platform/../server/Server.h" (that is "server/Server.h")'
echo '#include "../../server/Server.h"' > core/log/Climb.cpp && git add -A
expect 1 'core/log/Climb.cpp:1: core may not include "../../server/Server.h" (that is "server/Server.h")'
echo '#include "../../../x.h"' > core/log/Out.cpp && git add -A
expect 1 'core/log/Out.cpp:1: "../../../x.h" climbs out of the tree'
echo '#include "tests/Support.h"' > core/log/Test.cpp && git add -A
expect 1 'core/log/Test.cpp:1: core may not include "tests/Support.h"'
echo '#include <bench/Bench.h>' > server/Bench.cpp && git add -A
expect 1 'server/Bench.cpp:1: server may not include "bench/Bench.h"'
echo '#include "sim/machine/Machine.h"' > server/Sim.cpp && git add -A
expect 1 'server/Sim.cpp:1: .*the system never includes the simulator'
echo '#include "core/Other.h"' > loaders/common/Frame.cpp && git add -A
expect 1 'loaders/common/Frame.cpp:1: loaders may not include "core/Other.h"'
mkdir -p misc && echo '#include "core/log/Dump.h"' > misc/Tool.cpp && git add -A
expect 1 'misc/Tool.cpp:1: no row of the layer table holds this file'
echo '#include "platform/testsupport/Clock.h"' > core/log/Timed.cpp && git add -A
expect 1 'core/log/Timed.cpp:1: "platform/testsupport/Clock.h" is private to platform/testsupport'
echo 'allow platform/x platform core' >> scripts/layers && mkdir -p platform/x &&
    echo '#include "platform/Handle.h"' > platform/x/X.cpp && git add -A
expect 1 'lets platform/x reach core, which none of its files does'
echo 'allow core' >> scripts/layers
expect 2 'is neither'
echo 'server/Main.cpp KIVCTRL sim/machine/Machine.cpp kivsimhw' >> links
expect 1 'KIVCTRL (server/Main.cpp): server may not link kivsimhw (sim/machine/Machine.cpp) (the system never links the simulator)' --links links
sed -i '$d' links
echo 'loaders/common/Run.cpp KIVLOAD server/Server.cpp kivserver' >> links
expect 1 'KIVLOAD (loaders/common/Run.cpp): loaders may not link kivserver' --links links
sed -i '$d' links
echo 'core/log/Dump.cpp kivsys platform/testsupport/Clock.cpp kivplattest' >> links
expect 1 'kivsys (core/log/Dump.cpp) links kivplattest, which is private to platform/testsupport' --links links
sed -i '$d' links
expect 0 "" --links links
exit $((fails > 0))
