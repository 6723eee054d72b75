# Thin front for CMake: `make run` and `make test` are the README's two commands. `make build` and
# `make install` use what is installed; the other targets first install what they need.
JOBS ?= $(shell nproc)
# The release tree of build, run, install and bench.
RELEASE_DIR ?= build
# The compiler of the test tree: clang, so that the fuzz targets (libFuzzer) share it.
TEST_CXX ?= clang++-14
TEST_DIR = build-test
# The test tree: sanitized, and a warning is a failed build (the release tree and the package
# only warn, so that a newer compiler's new warning does not stop an install).
TEST_CONFIGURE = cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=$(TEST_CXX) -DQUILLOMAR_SANITIZE=ON -DQUILLOMAR_WERROR=ON
FUZZ_SECONDS ?= 300

.PHONY: setup build run test bench fuzz tsan tidy install deb format clean

setup:
	@bash scripts/setup.sh

build:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The display is looked for before anything is installed or built, and asked again once the
# tool that asks it is installed. Escape ends the viewer with status 1, its normal end, and the
# window manager's close with 0: neither is make's error.
run:
	@bash scripts/check-display.sh
	@bash scripts/setup.sh
	@bash scripts/check-display.sh
	@$(MAKE) --no-print-directory build
	cd samples && { "$(abspath $(RELEASE_DIR))/quillomar"; status=$$?; [ $$status -le 1 ] || exit $$status; }

# The package test builds the Debian package, with the packaging tools. While iterating,
# `cd build-test && ctest -LE fuzz` leaves out the two 30 s fuzz runs.
test:
	@bash scripts/setup.sh --packaging
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target tga_bench viewer_bench bare_question quillomar
	$(RELEASE_DIR)/bench/tga_bench
	$(RELEASE_DIR)/bench/viewer_bench $(RELEASE_DIR)/quillomar $(RELEASE_DIR)/bench/bare_question

fuzz: setup
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS)
	bash fuzz/run.sh $(TEST_DIR) $(FUZZ_SECONDS)

# The reader's and writer's tests under ThreadSanitizer, every one; `make test` runs a short pass.
tsan: setup
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS) --target tga_tests_tsan tga_write_named_tests_tsan
	bash tests/tsan/run.sh $(TEST_DIR) all

# clang-tidy with .clang-tidy over every source of the test tree.
tidy: setup
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS)
	run-clang-tidy-14 -quiet -p $(TEST_DIR) -j $(JOBS) '$(CURDIR)/(src|tests|fuzz)/'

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
	rm -rf build $(TEST_DIR)
