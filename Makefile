# The two commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
STATION ?= $(or $(VESPERA_STATION_ROOT),$(HOME)/.local/share/vespera-station)

.PHONY: run test build deps configure clean

deps:
	@tools/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run-station "$(BUILD)/bin" "$(STATION)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
