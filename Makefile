# One entry point for newcomers and CI: `make demo` and `make test` from a
# fresh clone. Each first installs the Debian packages it lacks (tools/install-deps).
# The builds are quiet: their output goes to a log, shown only when they fail.
JOBS ?= $(shell nproc)
RELEASE_DIR := build
TEST_DIR := build/test
MAKEFLAGS += --no-print-directory
# The package installations must not run side by side.
.NOTPARALLEL:

.PHONY: all release test demo bench install dos-diskette clean deps-demo deps-test
PREFIX ?= /usr/local

# Progress lines and the like, left out when a failed build's log is shown.
BUILD_NOISE := ^\[ *[0-9]+%\] (Building|Linking|Built|Generating)|^-- |^Scanning dependencies|^Consolidate compiler
# CTest's lines for tests that passed, left out of its output.
TEST_NOISE := ^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed +[0-9.]+ sec$$

# $(call cmake_build,FOLDER,CMAKE-OPTIONS): configure and build quietly into FOLDER/build.log.
define cmake_build
	@mkdir -p $(1)
	@echo "building $(1) (log: $(1)/build.log)"
	@{ cmake -S . -B $(1) $(2) && cmake --build $(1) -j$(JOBS); } >$(1)/build.log 2>&1 \
	  || { grep -Ev '$(BUILD_NOISE)' $(1)/build.log; echo "make: the build of $(1) failed; all of it is in $(1)/build.log"; exit 1; }
endef

all: release

deps-demo deps-test: deps-%:
	@tools/install-deps $*

release: deps-demo
	$(call cmake_build,$(RELEASE_DIR),-DCMAKE_BUILD_TYPE=Release $(RELEASE_OPTIONS))

# The end-to-end tests run the release build's programs and its dosrun.
test: RELEASE_OPTIONS = -DVD_REQUIRE_DOSRUN=ON
test: deps-test release
	$(call cmake_build,$(TEST_DIR),-DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BUILD_TESTS=ON -DVD_RELEASE_DIR=$(CURDIR)/$(RELEASE_DIR))
	@echo "testing $(TEST_DIR) (log: $(TEST_DIR)/test.log)"
	@cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS) >test.log 2>&1; status=$$?; \
	  grep -Ev '$(TEST_NOISE)' test.log; exit $$status

# A sample diskette read, written back and read again; see README.md.
demo: release
	@demo/run.sh $(RELEASE_DIR)

# Instructions, wall time and peak memory of the two main jobs; not part of `make test`.
bench: release
	bench/run.sh $(RELEASE_DIR)

# A 1.44 MB DOS diskette image holding the DOS programs: build/dos/VDTOOLS.IMG.
dos-diskette: release
	@cmake --build $(RELEASE_DIR) --target dos_diskette >/dev/null
	@echo "$(RELEASE_DIR)/dos/VDTOOLS.IMG"

# The programs, the DOS programs and their diskette, the manual pages and the completion under PREFIX.
install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

clean:
	rm -rf build
