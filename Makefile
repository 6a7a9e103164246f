# The two commands of the README; everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build bench install clean

run: build
	$(BUILD)/zolva

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE bench --timeout 600

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do $$b; done

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),$(HOME)/.local)

clean:
	rm -rf $(BUILD) build-*
