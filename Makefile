# Thin front for CMake: `make run` and `make test` are the README's two commands. `make build` and
# `make install` use what is installed; the other targets first install what they need.
JOBS ?= $(shell nproc)
# The release tree of build, run and install.
RELEASE_DIR ?= build
FUZZ_SECONDS ?= 300

.PHONY: setup build run test bench fuzz install deb format clean

setup:
	@bash scripts/setup.sh

build:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The display is looked for before anything is installed or built. Escape ends the viewer with
# status 1, its normal end, and the window manager's close with 0: neither is make's error.
run:
	@if [ -z "$$DISPLAY" ]; then echo "make run: no X display (DISPLAY is not set)" >&2; exit 1; fi
	@bash scripts/setup.sh
	@$(MAKE) --no-print-directory build
	cd samples && { "$(abspath $(RELEASE_DIR))/quillomar"; status=$$?; [ $$status -le 1 ] || exit $$status; }

# Tests build with clang so that the fuzz targets (libFuzzer) share the sanitized tree. Their
# package test builds the Debian package, with the packaging tools.
test:
	@bash scripts/setup.sh --packaging
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DQUILLOMAR_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build -j $(JOBS) --target tga_bench viewer_bench quillomar
	./build/bench/tga_bench
	./build/bench/viewer_bench build/quillomar

fuzz: setup
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DQUILLOMAR_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	bash fuzz/run.sh build-test $(FUZZ_SECONDS)

PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(RELEASE_DIR)" --prefix "$(PREFIX)"

# build/deb/quillomar_<version>_<arch>.deb, with debhelper, checked by lintian.
deb:
	@bash scripts/setup.sh --packaging
	bash scripts/deb.sh build/deb

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-test
