# Two set-up commands, both from a clean clone on a fresh Debian machine:
#   make test   installs what is missing, builds everything and runs every test
#   make run    installs what is missing, builds the install tree (no tests), then runs the system
BUILD       ?= build
SAN_BUILD   ?= build-san
JOBS        ?= $(shell nproc)
WERROR      := $(if $(CI),ON,OFF)
# Full debug information for a developer's build; .ci/run asks for line tables only (DEBUG_LEVEL=1).
DEBUG_LEVEL ?= 2
# Unity batches (cmake/UnityBuild.cmake) for a build from nothing, as in CI; a developer's incremental
# build compiles file by file.
UNITY       ?= OFF
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=$(WERROR) -DVESK_DEBUG_LEVEL=$(DEBUG_LEVEL) \
               -DVESK_UNITY=$(UNITY)

.PHONY: all deps build stage test run test-sanitize clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only what the install tree holds: the programs, libraries and data files a run uses.
stage: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target stage

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer (CI runs both).
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) $(CMAKE_FLAGS) -DVESK_SANITIZE=ON -DVESK_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 600 -j $(JOBS)

run: stage
	@scripts/run $(BUILD)/root

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
