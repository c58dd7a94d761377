# Thin wrapper over CMake and ctest. Every target installs what is missing.
BUILD ?= build
BUILD_ASAN ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-asan test-robust demo python bench package clean

all: build

deps:
	@bash scripts/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the engine tests under AddressSanitizer and UBSan, short
# libFuzzer runs and a valgrind memcheck of the modules, then the whole ctest
# suite (C++ engine tests, Octave module tests, random-call fuzzing and the
# leak check of the modules).
test: build test-asan test-robust
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-robust: build
	bash scripts/ci_robust.sh

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DKOVREL_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L engine

# The main job: a calibrated spectrum of a synthetic signal, printed and
# plotted to lpsd_demo.png; the transfer function of a known system, its
# Bode plot in tf_bode.png; and the spectrum again from Python, with the
# package installed as a user installs it, plotted to lpsd_demo_python.png,
# and a spectrum of a file on disk streamed, alone and on a local Dask cluster.
demo: build python
	octave-cli --norc --no-history --quiet --eval \
	  "addpath('$(CURDIR)/$(BUILD)/mex'); addpath('$(CURDIR)/toolbox'); addpath('$(CURDIR)/examples'); demo_lpsd; demo_tfestimate"
	$(BUILD)/venv/bin/python examples/demo_lpsd.py lpsd_demo_python.png
	$(BUILD)/venv/bin/python examples/demo_stream.py
	$(BUILD)/venv/bin/python examples/demo_noise_budget.py noise_budget_python.png

# The Python package, installed offline into $(BUILD)/venv.
python: deps
	bash scripts/install_python_package.sh $(CURDIR)/$(BUILD)/venv

bench:
	@bash scripts/install_deps.sh bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DKOVREL_BENCH=ON -DKOVREL_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bash bench/run.sh $(BUILD)-bench

# The Octave package tarball (pkg install build/kovrel-1.0.0.tar.gz).
package: deps
	bash scripts/make_package.sh

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD)-bench build-libfuzzer build-memcheck build-pyasan
