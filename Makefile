# Thin wrapper over CMake + Ninja.  `make test` prepares a fresh machine,
# builds, and runs every test, including a sanitizer build.
BUILD ?= build
SAN_BUILD ?= build-san
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all configure test test-plain test-san demo install bench clean deps

all: configure
	cmake --build $(BUILD)

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

deps:
	scripts/install-deps.sh

test: deps test-plain test-san

test-plain: all
	ctest --test-dir $(BUILD) --output-on-failure -j2

test-san:
	@test -f $(SAN_BUILD)/build.ninja || cmake -S . -B $(SAN_BUILD) -G Ninja -DUPTALLY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j2

demo: all
	tools/demo.sh $(BUILD)

bench: all
	bench/run_both.sh $(BUILD)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
