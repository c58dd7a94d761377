"""The stated error figures of coherence and transfer functions against
Monte Carlo at few averages: K = 2, 4, 8, 16, 32 independent segments of a
Gaussian input and an output of coherence 0.05 to 0.95 with it.

For each K and coherence the table shows, over `count` realisations:
  |H| z2  the mean of |H^ - H|^2 / (2 |H^|^2 sd^2), the squared error of the
          transfer function over two components in units of its stated
          relative sd (1 where the stated sd is right), for the published
          (exact, F-law) sd and for the first-order one
  2 sd    the fraction of |H| errors within 2 stated sd (0.954 for a normal
          law)
  coh     rms of the stated coherence sd over the spread of the sample
          coherence: the first-order sd the estimates publish, and the exact
          law's sd at the true coherence (1 by construction; a check of the
          law)
  cover   coverage of the 90 % coherence interval and of the 95 % circle of H

Run: python3 examples/small_sample_errors.py [count]  (default 20000)
"""

import sys

import numpy as np

from kovrel import _kovrel as k


def main(count: int) -> None:
    rng = np.random.default_rng(2)
    print(f"{count} realisations each")
    print(" K   coh |  |H| z2 exact  first |  2 sd exact first | coh sd first  law "
          "| cover coh90  H95")
    for n in (2, 4, 8, 16, 32):
        for g2 in (0.05, 0.1, 0.3, 0.5, 0.7, 0.9, 0.95):
            a = rng.standard_normal((count, n)) + 1j * rng.standard_normal((count, n))
            e = rng.standard_normal((count, n)) + 1j * rng.standard_normal((count, n))
            b = np.sqrt(g2) * a + np.sqrt(1 - g2) * e
            saa = (abs(a) ** 2).sum(1)
            sbb = (abs(b) ** 2).sum(1)
            sab = (b * a.conj()).sum(1)
            c = abs(sab) ** 2 / (saa * sbb)
            H = sab / saa
            Ht = np.sqrt(g2)
            exact = k.stats_transfer_sd(c, float(n))
            first = np.sqrt((1 - c) / (2 * c * n))
            w = abs(H - Ht) ** 2 / abs(H) ** 2 / 2
            zm = (abs(H) - Ht) / abs(H)
            coh_first = np.sqrt(2) * (1 - c) * np.sqrt(c) / np.sqrt(n)
            law = float(k.stats_coherence_moments(g2, float(n))[1])
            spread = c.std()
            lo, hi = k.stats_coherence_limits(c, float(n), 0.9)
            rho = k.stats_transfer_radius(c, float(n), 0.95)
            print(f"{n:2d} {g2:5.2f} | {np.mean(w / exact ** 2):12.3f} "
                  f"{np.mean(w / first ** 2):6.3f} "
                  f"| {np.mean(abs(zm / exact) < 2):10.3f} {np.mean(abs(zm / first) < 2):5.3f} "
                  f"| {np.sqrt(np.mean(coh_first ** 2)) / spread:12.3f} {law / spread:4.2f} "
                  f"| {np.mean((lo <= g2) & (g2 <= hi)):11.3f} "
                  f"{np.mean(abs(H - Ht) <= rho * abs(H)):5.3f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20000)
