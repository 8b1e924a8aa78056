# The two commands: `make run` and `make test`. Both set the machine up first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
ARGS       ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all setup configure build run test asan fuzz bench format clean interface install \
        uninstall deb attack

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: setup $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD) $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs the program as a desktop application into $(DESTDIR)$(PREFIX): the program, stripped,
# with what it keeps beside itself in lib/tarvo/, a link to it in bin/, the launcher entry, the
# icon, the software centre's description and the manual page (packaging/install says where).
install: build
	@packaging/install $(BUILD) "$(DESTDIR)" $(PREFIX)

uninstall:
	@packaging/install --remove "$(DESTDIR)" $(PREFIX)

# The Debian package, tarvo_VERSION_amd64.deb, and its debug symbols, in this folder, then
# lintian's word on them (an error fails; packaging/debian/tarvo.lintian-overrides gives the
# reasons for what it is told to pass over).
deb: build
	@packaging/deb $(BUILD) . | tee $(BUILD)/package/written
	@! command -v lintian >/dev/null || lintian --fail-on error $$(cat $(BUILD)/package/written)

# AddressSanitizer and UndefinedBehaviorSanitizer over the unit tests; not part of `make test`.
asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -L unit --output-on-failure -j $(JOBS)

# The web interface alone (also built, and embedded, by `make build`).
interface: setup
	@scripts/build-interface $(BUILD)

# libFuzzer: byte-exact note editing, the loopback server's reading of requests (through a real
# socket), the Connect envelope reader, the EPUB reader, the PDF text path and the agent
# endpoint's reading of a body (seeded with deep nesting); FUZZ_TIME seconds
# each (not part of `make test`).
FUZZ_TIME ?= 60
FUZZ_RUN = -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048
fuzz: setup
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target document_fuzz request_fuzz wire_fuzz epub_fuzz \
	  pdf_text_fuzz body_fuzz
	@mkdir -p $(FUZZ_BUILD)/corpus/document $(FUZZ_BUILD)/corpus/request $(FUZZ_BUILD)/corpus/wire \
	  $(FUZZ_BUILD)/corpus/epub $(FUZZ_BUILD)/corpus/pdf $(FUZZ_BUILD)/corpus/body
	@$(FUZZ_BUILD)/src/core/markdown/document_fuzz $(FUZZ_RUN) -max_len=4096 \
	  $(FUZZ_BUILD)/corpus/document build/corpora/markdown
	@$(FUZZ_BUILD)/src/base/http/request_fuzz $(FUZZ_RUN) -max_len=8192 \
	  -dict=src/base/http/request_fuzz.dict $(FUZZ_BUILD)/corpus/request
	@$(FUZZ_BUILD)/src/adapter/webui/connect/wire_fuzz $(FUZZ_RUN) -max_len=8192 \
	  $(FUZZ_BUILD)/corpus/wire
	@$(FUZZ_BUILD)/src/core/epub/epub_fuzz $(FUZZ_RUN) -max_len=65536 -timeout=20 \
	  $(FUZZ_BUILD)/corpus/epub src/core/epub/testdata/fuzz
	@$(FUZZ_BUILD)/src/adapter/pdf/pdf_text_fuzz $(FUZZ_RUN) -max_len=65536 -timeout=20 \
	  $(FUZZ_BUILD)/corpus/pdf src/adapter/pdf/testdata/fuzz
	@$(FUZZ_BUILD)/src/adapter/mcp/body_fuzz $(FUZZ_RUN) -max_len=65536 \
	  $(FUZZ_BUILD)/corpus/body src/adapter/mcp/testdata/fuzz

# The attacks of a hostile file, note or agent on the built program (gigabyte sparse files,
# thousands of sessions, slow readers), each with its verdict and peak memory; not part of
# `make test`. ATTACKS names some of them (see scripts/attack/attacks.py).
ATTACKS ?=
attack: build
	@scripts/attack/run $(BUILD)/src/app/tarvo $(ATTACKS)

# Benchmarks and side-by-side runs against peer programs (not part of `make test`).
bench: build
	@bench/run $(BUILD)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
