# Vorlinde: `make run` starts the program, `make test` runs every test. Both set up first:
# `setup` installs what building and running need, `setup-test` adds what the tests, benchmarks
# and fuzzing need (scripts/packages/test-*.txt); every test, bench or fuzz target depends on it.
SHELL := /bin/bash
# Compile jobs: one a core, as far as the free memory allows (scripts/jobs); `make JOBS=4 ...` sets it.
ifeq ($(origin JOBS), undefined)
JOBS := $(shell bash scripts/jobs)
endif
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: setup setup-test web program backend backend-asan backend-fuzz run test test-backend test-asan test-web test-e2e test-fuzz test-newcomer \
        fuzz test-setup bench clean

setup:
	bash scripts/setup

setup-test:
	bash scripts/setup --test

# The interface, rebuilt only when its inputs changed since the last build here.
web: setup
	bash scripts/build-web

backend: web
	cmake -S backend -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

backend-asan: web
	cmake -S backend -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVORLINDE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets (backend/fuzz/), built with clang in their own folder.
backend-fuzz: setup-test
	CC=clang CXX=clang++ cmake -S backend -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLINDE_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

# The program and its helpers, nothing else (no tests, no benchmarks).
program: web
	cmake -S backend -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target vorlinde vorlinde-netcap vorlinde-sshfetch

# The display is looked for first: without one nothing is installed, built or started.
run:
	@if [[ -z "$$DISPLAY" && -z "$$WAYLAND_DISPLAY" ]]; then \
	  echo "vorlinde: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so nothing was set up, built or started." >&2; \
	  echo "Start it from a desktop session, or under a virtual display: xvfb-run -a make run (make program only builds it)." >&2; \
	  exit 1; fi
	@$(MAKE) --no-print-directory program
	@bash scripts/grant-capabilities $(BUILD)/vorlinde-netcap
	$(BUILD)/vorlinde

test-backend: setup-test backend
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The backend's tests under the sanitizers, then the real window's bridge under load and what
# its memory keeps of the secrets a page handed over.
test-asan: setup-test backend-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) --timeout 300
	ASAN_OPTIONS=detect_leaks=0 bash e2e/bridge_load.sh $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=0 bash e2e/secrets_in_memory.sh $(ASAN_BUILD)

test-web: setup-test
	if [[ -f web/package.json ]]; then cd web && npm test; fi

test-e2e: setup-test backend
	if [[ -f e2e/run.sh ]]; then bash e2e/run.sh $(BUILD); fi

# What a newcomer meets before the program runs: make run without a display, the set-up without
# sudo, the interface's build stamp, the embedding of an unchanged interface.
test-newcomer: backend
	bash scripts/test-newcomer $(BUILD)

# Each fuzz target over its seeds once, so that none of them rots.
test-fuzz: backend-fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test: test-newcomer test-backend test-asan test-fuzz test-web test-e2e

# Fuzzing proper: each target for FUZZ_SECONDS (FUZZ_TARGETS picks some by name); not part of `make test`.
fuzz: backend-fuzz
	bash backend/fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Installs a small daemon for a moment to check that the set-up leaves the machine's services
# alone (needs root and the package mirror); not part of `make test`.
test-setup:
	bash scripts/test-setup

# Figures, not tests: each program prints its measurements (beside a peer tool where Debian has
# one) and takes a few seconds (scan_silent about five minutes: nmap spends 100 s a round on a
# silent host; sweep_lan about nine, quiet and beside a busy machine); a failing one is reported
# and the others still run.
# A folder bench/<name>/ with a run.sh is a benchmark of the real window, run under a virtual display.
BENCHES := dispatcher port_scan mtr_stats vault_crypto asset_serving syslog_flood tftp_download window bridge_load \
  mtr_rounds dns_lookup tls_report dhcp_offer ssh_pane ssh_window ssh_backup \
  sweep_lan sweep_silent port_scan_routed snmp_walk scan_silent syslog_page connections_page mtr_page
# The MTR page's trace runs PAGES_BENCH_MTR_MINUTES (15 unless set) minutes.
bench: setup-test backend
	@for b in $(BENCHES); do \
	  if [[ -f bench/$$b/run.sh ]]; then \
	    limit=900; [[ $$b == mtr_page ]] && limit=$$(( $${PAGES_BENCH_MTR_MINUTES:-15} * 60 + 600 )); \
	    timeout $$limit bash bench/$$b/run.sh $(BUILD) || echo "bench/$$b: ended with status $$?"; continue; fi; \
	  args=""; [[ $$b == asset_serving ]] && args="web/dist"; \
	  limit=300; [[ $$b == scan_silent ]] && limit=600; [[ $$b == sweep_lan ]] && limit=900; \
	  timeout $$limit $(BUILD)/bench_$$b $$args || echo "bench_$$b: ended with status $$?"; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) web/dist
