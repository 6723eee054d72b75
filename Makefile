# Thin front for CMake: `make run` and `make test` are the README's two commands.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: setup build run test bench fuzz install format clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then echo "make run: no X display (DISPLAY is not set)"; exit 1; fi
	cd samples && ../build/quillomar

# Tests build with clang so that the fuzz targets (libFuzzer) share the sanitized tree.
test: setup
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
	cmake --install build --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-test
