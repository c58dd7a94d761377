"""The Monte Carlo of the multiple-input estimates' stated standard
deviations with 1000 realisations (the tests run 300):

    PYTHONPATH=build/python /usr/bin/python3 tests/python/mimo_monte_carlo.py [realisations]

Prints, per quantity, the measured spread over the mean stated sd at the
frequencies with K_eff from 50 up (mean averaging, then the median), and
the multiple coherence's mean error over its stated bias, for a system of
two partly coherent inputs (mimo_reference.system), and again where the
output's noise swamps them."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kovrel  # noqa: E402
import mimo_reference as mr  # noqa: E402


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    for average in ("mean",):
        ratios, keff, f, bias = mr.monte_carlo(kovrel, n, n=2 ** 13, jdes=30, kdes=60,
                                               average=average)
        print(f"{average}: {n} realisations, {f.size} frequencies {f[0]:.3g} .. {f[-1]:.3g} Hz, "
              f"K_eff {keff.min():.0f} .. {keff.max():.0f}")
        print(f"  {'quantity':10s} {'mean':>6s} {'min':>6s} {'max':>6s}   measured / stated sd")
        for k, v in ratios.items():
            print(f"  {k:10s} {np.mean(v):6.3f} {np.min(v):6.3f} {np.max(v):6.3f}")
        low = keff < 100
        print(f"  multiple coherence: mean error / stated bias at K_eff < 100: "
              f"{np.mean(bias[low]):.2f} (median over frequencies {np.median(bias[low]):.2f}; "
              "the bias is some 1e-3 here, below the smoothing of the responses)")
    # Where the inputs explain nothing the bias is what matters: q / K_eff.
    _, keff, f, bias = mr.monte_carlo(kovrel, n, n=2 ** 13, jdes=30, kdes=60, noise=30.0)
    low = keff < 100
    print(f"incoherent output (multiple coherence about 0.01): mean error / stated bias at "
          f"K_eff {keff[low].min():.0f} .. {keff[low].max():.0f}: {np.mean(bias[low]):.3f} "
          f"(from {np.min(bias[low]):.3f} to {np.max(bias[low]):.3f})")


if __name__ == "__main__":
    main()
