# Thin front door over CMake. `make`, `make test`, `make demo`, `make bench`.
# SANITIZE=1 builds into build-san with AddressSanitizer and UndefinedBehaviorSanitizer.

BUILD_TYPE ?= Release
ifeq ($(SANITIZE),1)
BUILD ?= build-san
CMAKE_FLAGS += -DNORVA_SANITIZE=ON
else
BUILD ?= build
endif
NRV_ROCK_VERSION := 1.2.5-1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEB_PACKAGES := lua5.1 liblua5.1-0-dev luajit libluajit-5.1-dev lua-busted cmake g++ \
                libgtest-dev libbenchmark-dev libssl-dev libgmp-dev pkg-config luarocks

.PHONY: all build deps test demo bench clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "missing packages:$$missing"; \
	    echo "run: sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	LUA_CPATH="$(CURDIR)/$(BUILD)/?.so;;" LUA_PATH="$(CURDIR)/lua/?.lua;;" lua5.1 examples/demo.lua

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target norva_bench
	$(BUILD)/norva_bench --json=$(CURDIR)/$(BUILD)/bench.json

clean:
	rm -rf build build-san

PREFIX ?= /usr/local
.PHONY: install rock example-c
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Builds and installs the rock into a private tree and loads it from a fresh interpreter.
ROCK_TREE ?= $(CURDIR)/$(BUILD)/rocktree
rock:
	luarocks --lua-version=5.1 --tree=$(ROCK_TREE) make zazurade-$(NRV_ROCK_VERSION).rockspec
	eval "$$(luarocks --lua-version=5.1 --tree=$(ROCK_TREE) path)" && \
	  lua5.1 -e 'local z = require "zazurade"; local _, v = z.nrv_get_verstr(0); print("rock loads: " .. v)'

# Installs into a scratch prefix and builds the C example against it through pkg-config.
example-c: build
	rm -rf $(BUILD)/prefix
	cmake --install $(BUILD) --prefix $(CURDIR)/$(BUILD)/prefix
	PKG_CONFIG_PATH=$(CURDIR)/$(BUILD)/prefix/lib/pkgconfig \
	  sh -c 'cc -Wall -Wextra examples/hello_norva.c $$(pkg-config --cflags --libs norva) -o $(BUILD)/hello_norva'
	$(BUILD)/hello_norva
