# SPDX-License-Identifier: GPL-2.0-or-later
# Wraps CMake. `make run` shows the tile, `make check` runs every test twice:
# plainly, then under AddressSanitizer and UndefinedBehaviorSanitizer; the plain
# pass also builds the Debian package and tests it. `make deb` builds the package,
# whose build runs the tests, and `make deb-test` runs its autopkgtest.
# Build folders live under build/.

BUILD_DIR     := build
SANITIZE_DIR  := $(BUILD_DIR)/sanitize
FUZZ_DIR      := $(BUILD_DIR)/fuzz
BENCH_DIR     := $(BUILD_DIR)/bench
FUZZ_SECONDS  ?= 60
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
# Processes each fuzz target runs on at once; 1 runs it alone in the foreground.
FUZZ_JOBS     ?= $(shell nproc 2>/dev/null || echo 1)
DATA_FILE     ?= examples/birthdays
SCREENSHOT    := $(BUILD_DIR)/tarnel-dock.png
FUZZERS       := fuzz_plain_reader fuzz_vcard_reader fuzz_import fuzz_books fuzz_book_configs fuzz_notify

# The pop-up program is compiled in as a fixed path. Builds for use take the
# machine's xmessage (Debian: /usr/bin/xmessage); the tests expect CMake's default.
XMESSAGE_PATH ?= $(shell command -v xmessage 2>/dev/null)
CMAKE_FLAGS   := $(if $(XMESSAGE_PATH),-DTARNEL_XMESSAGE_PATH=$(XMESSAGE_PATH))
CHECK_FLAGS   := -UTARNEL_XMESSAGE_PATH -DTARNEL_WERROR=ON -DTARNEL_TESTS=ON

CTEST         := ctest --output-on-failure --no-tests=error -j $(JOBS)
# Leak checking stays on for every process, X clients included: Xlib's own
# allocations stay reachable from the open display, so nothing needs suppressing.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build run run-program first-login deb deb-test check check-plain check-sanitize fuzz bench bench-build bench-idle bench-load bench-import bench-watch bench-notify clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Each target installs first and then goes on in a sub-make, which reads this file
# again and so finds an xmessage that was installed just now.
run:
	scripts/install-deps.sh run
	@$(MAKE) --no-print-directory run-program

# The demo needs no tests, and so no GoogleTest.
run-program:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DTARNEL_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnel
	@if [ -n "$$DISPLAY" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then \
		echo "\$$ $(BUILD_DIR)/tarnel --file $(DATA_FILE)    (on display $$DISPLAY; Ctrl-C ends it)"; \
		$(BUILD_DIR)/tarnel --file $(DATA_FILE); \
	else \
		echo "No X display reachable: showing tarnel in a private Xvfb with Window Maker"; \
		scripts/run-headless.sh $(BUILD_DIR)/tarnel $(SCREENSHOT) --file $(DATA_FILE); \
	fi

# A new account's first login by the users' guide, under Window Maker, Fluxbox
# and ~/.xinitrc on a private Xvfb (scripts/first-login.sh); as root, since it
# makes and removes the account. Not part of make check.
first-login:
	scripts/install-deps.sh first-login
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnel tarnel-import tarnel-notify
	scripts/first-login.sh $(BUILD_DIR)

# From a copy of the tree in build/tarnel-<version>; the .deb lands in build/.
# The package build runs the tests, so it needs what make check needs
# (DEB_BUILD_OPTIONS=nocheck skips them).
deb:
	scripts/install-deps.sh deb check
	JOBS=$(JOBS) scripts/build-deb.sh $(BUILD_DIR)

# The autopkgtest of debian/tests against the package of this tree, built
# again each time: a .deb left from an earlier tree has the same name. It
# installs that package on this machine, so make check does not run it.
deb-test:
	scripts/install-deps.sh deb-test
	@$(MAKE) --no-print-directory deb
	scripts/test-deb.sh $(BUILD_DIR)

check:
	scripts/install-deps.sh check
	@$(MAKE) --no-print-directory check-plain
	@$(MAKE) --no-print-directory check-sanitize

# The package is built and tested once, here, not again under the sanitizers.
check-plain:
	cmake -S . -B $(BUILD_DIR) $(CHECK_FLAGS) -DTARNEL_PACKAGE_TEST=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(CTEST) --test-dir $(BUILD_DIR)

check-sanitize:
	cmake -S . -B $(SANITIZE_DIR) $(CHECK_FLAGS) -DTARNEL_SANITIZE=ON -DTARNEL_PACKAGE_TEST=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir $(SANITIZE_DIR)

fuzz:
	scripts/install-deps.sh fuzz
	@if [ ! -f tests/fuzz/CMakeLists.txt ]; then \
		echo "make fuzz: there is no tests/fuzz/ yet, so nothing to fuzz" >&2; exit 1; \
	fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DTARNEL_FUZZ=ON -DTARNEL_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZERS)
	FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZERS)

# Benchmarks, each beside a peer program in the same run, from an optimised
# build of the program alone (docs/performance.md says how to read them).
# IDLE_SECONDS sets the idle interval (default 60); SIZES and REPS the loads,
# IMPORT_SIZES the imports; CARDS and NOTES the importer's memory file;
# BOOK_CARDS the Thunderbird book beside its .vcf file.
bench:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/run.sh $(BENCH_DIR)

bench-build:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DTARNEL_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target tarnel tarnel-import tarnel-notify

# The idle tile beside wmtime alone.
bench-idle:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/idle.sh $(BENCH_DIR)

# Load times beside awk alone.
bench-load:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/load.sh $(BENCH_DIR)

# tarnel-import beside awk alone.
bench-import:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/import.sh $(BENCH_DIR)

# tarnel-import --watch: idle, latency to the tile, memory over many imports.
bench-watch:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/watch.sh $(BENCH_DIR)

# tarnel-notify: idle beside the tile, memory over many changes, the 10^5-entry read.
bench-notify:
	scripts/install-deps.sh perf
	@$(MAKE) --no-print-directory bench-build
	bench/notify.sh $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR)
