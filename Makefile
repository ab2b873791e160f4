# One entry point for newcomers and CI: `make test` from a fresh clone.
JOBS ?= $(shell nproc)
RELEASE_DIR := build
TEST_DIR := build/test

.PHONY: all release test demo bench install clean
PREFIX ?= /usr/local

all: release

release:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j$(JOBS)

test: release
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BUILD_TESTS=ON \
	      -DVD_RELEASE_DIR=$(CURDIR)/$(RELEASE_DIR)
	cmake --build $(TEST_DIR) -j$(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j$(JOBS)

# A sample diskette read, written back and read again; see README.md.
demo: release
	demo/run.sh $(RELEASE_DIR)

# Instructions, wall time and peak memory of the two main jobs; not part of `make test`.
bench: release
	bench/run.sh $(RELEASE_DIR)

# The programs, the DOS programs, the manual pages and the completion under PREFIX.
install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

clean:
	rm -rf build
