# Thin wrapper over CMake + Ninja.  `make` and `make install` need only
# cmake, ninja-build and g++: they build the programs and tools, no tests.
# `make test` prepares a fresh machine, turns the tests on in the same
# tree, builds, and runs every test, including a sanitizer build.
BUILD ?= build
SAN_BUILD ?= build-san
PKG_BUILD ?= build-package
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all configure configure-tests test test-plain test-san format format-check demo install package bench clean deps

all: configure
	cmake --build $(BUILD)

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DUPTALLY_TESTS=OFF $(CMAKE_FLAGS)

# The tests join the tree the first time something asks for them.
configure-tests:
	@grep -qx 'UPTALLY_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null || \
	  cmake -S . -B $(BUILD) -G Ninja -DUPTALLY_TESTS=ON $(CMAKE_FLAGS)

deps:
	scripts/install-deps.sh

test: deps format-check test-plain test-san

# The layout of every C and C++ file, as .clang-format sets it.
format:
	scripts/check-format.sh --fix

format-check:
	scripts/check-format.sh

test-plain: configure-tests
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j2

test-san:
	@test -f $(SAN_BUILD)/build.ninja || cmake -S . -B $(SAN_BUILD) -G Ninja -DUPTALLY_TESTS=ON -DUPTALLY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j2

demo: all
	tools/demo.sh $(BUILD)

# BASELINE=DIR: a build of an earlier tree, whose upcredit is timed beside ours.
bench: all
	bench/run_both.sh $(BUILD) $(BASELINE)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The .deb, from a tree of its own: installed under /usr, built with
# Debian's compiler flags (dpkg-buildflags, from dpkg-dev) plus immediate
# binding, stripped as Debian strips, as lintian asks; no tests.
package:
	@command -v dpkg-buildflags >/dev/null && command -v dpkg-shlibdeps >/dev/null || { \
	  echo "make package needs dpkg-dev: apt-get install dpkg-dev" >&2; exit 1; }
	@test -f $(PKG_BUILD)/build.ninja || { \
	  export CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	         LDFLAGS="$$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"; \
	  cmake -S . -B $(PKG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP=$(CURDIR)/package/strip-as-debian \
	    -DUPTALLY_TESTS=OFF $(CMAKE_FLAGS); }
	cmake --build $(PKG_BUILD)
	cd $(PKG_BUILD) && cpack -G DEB
	@ls $(PKG_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(PKG_BUILD)
