# Two commands for a fresh machine:
#   make demo   install what is missing, build the plugin and the render tool (nothing else)
#               and render the built-in scene through the plugin
#   make test   install what is missing, build and run every test
#   make test-windows   cross-build the Windows DLL and check it under Wine
#   make dist   the release archives in dist/, checked
#   make references     re-render the reference frames after an intended change of the picture
# Variants: make test SANITIZE=1 (AddressSanitizer + UBSan), make test-tsan.
SHELL := /bin/bash
JOBS ?= 2
SANITIZE ?= 0

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DGLYPHBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
BUILD ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test test-tsan test-windows dist fuzz demo bench bench-tracking budget references clean

all: build

deps:
	@tools/install-deps.sh $(DEPS_FLAGS)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build leaves out the second driver (its Vulkan stack is not built
# with the sanitizers); the plain build runs it.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900 $(if $(filter 1,$(SANITIZE)),-LE zink)

# The worker threads under ThreadSanitizer: the text atlas's, and the detector's (the
# vision tests and the show's edges, live frames and changing host threads included).
test-tsan: deps
	@cmake -S . -B build-tsan -DGLYPHBOX_TSAN=ON -DGLYPHBOX_BENCH=OFF -DGLYPHBOX_TOOLS=OFF > build-tsan.configure.log 2>&1 || (cat build-tsan.configure.log; exit 1)
	@cmake --build build-tsan -j $(JOBS) --target test_text test_vision test_show
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L '^(text|vision|show)$$' --timeout 900

# libFuzzer targets (clang), each run for FUZZ_SECONDS from its seed corpus. New inputs
# land in build-fuzz/corpus-*, crashes in build-fuzz/ (turn them into regression tests).
fuzz:
	@tools/install-deps.sh clang libclang-rt-14-dev
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DGLYPHBOX_FUZZ=ON -DGLYPHBOX_BENCH=OFF -DGLYPHBOX_TOOLS=OFF > build-fuzz.configure.log 2>&1 || (cat build-fuzz.configure.log; exit 1)
	@cmake --build build-fuzz -j $(JOBS) --target tag_text_fuzzer plugmain_fuzzer
	@for f in tag_text plugmain; do \
	  mkdir -p build-fuzz/corpus-$$f && \
	  (cd build-fuzz && LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	    ./tests/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
	      corpus-$$f $(CURDIR)/tests/fuzz/corpus/$$f) || exit 1; \
	done

# The product binary: ZorviGlyphbox.dll cross-built into build-win, its imports and
# exports checked, then run under Wine and compared with the Linux build's frames.
test-windows: configure
	@tools/install-deps-windows.sh
	@tools/test-windows.sh $(BUILD) build-win

# The release archives: the Linux library and the Windows DLL from the plain build and
# build-win (never a sanitizer build), stripped, packed with the user README, licences,
# notices and checksums into dist/, then unpacked and checked.
dist: deps
	@tools/install-deps-windows.sh zip unzip
	@tools/release/make-dist.sh build build-win dist
	@tools/release/test-dist.sh build build-win dist

bench: build
	@$(BUILD)/bench/glyphbox_bench
	@$(BUILD)/bench/glyphbox_instance_bench

# How well anchors stick to a subject, against OpenCV's pipeline, on footage with
# known motion (a few minutes: the peer takes tens of milliseconds a frame).
bench-tracking: build
	@$(BUILD)/bench/glyphbox_tracking_bench

# The frame-budget table of the README (draw calls, blocking calls, allocations, CPU
# and llvmpipe time per frame against a pass-through plugin, per pass, at 1280x720 and 1920x1080).
budget: build
	@$(BUILD)/tools/glyphbox-budget

# The reference frames of tests/reference/: every case rendered again and stored in
# place of the old frame, and an old | new | difference sheet of all cases to look at
# before committing. Only for an intended change of the picture; `make test` compares
# and never writes them. CASE=look_burn (a gtest pattern: CASE='look_*') redoes some.
CASE ?= *
references: configure
	@cmake --build $(BUILD) -j $(JOBS) --target test_reference > $(BUILD)/references-build.log 2>&1 || (cat $(BUILD)/references-build.log; exit 1)
	@cd $(BUILD) && GLYPHBOX_UPDATE_REFERENCES=1 ./tests/test_reference --gtest_brief=1 '--gtest_filter=ReferenceFrames.*/$(CASE)'

# The built-in scene through the plugin, as a video and a contact sheet. Builds only
# what that needs, the plugin library and the render tool (no test program, no
# benchmark), in the same folder as `make test`, which then builds the rest.
# It installs only the packages those two need; `make test` installs the rest.
DEMO_TARGETS := glyphbox glyphbox-render
demo: DEPS_FLAGS := --demo
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@mkdir -p out
	@$(BUILD)/tools/glyphbox-render --overwrite --bpm 124 --burst 2.5 --sheet out/demo-sheet.png out/demo.mp4
	@echo "demo video:    $(CURDIR)/out/demo.mp4"
	@echo "contact sheet: $(CURDIR)/out/demo-sheet.png"
	@echo "plugin:        $(CURDIR)/$(BUILD)/libglyphbox.so"

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win dist *.configure.log
