"""Confidence limits: the laws they rest on against scipy.stats and
scipy.special, and their coverage measured from generated samples."""

import numpy as np
import pytest
import scipy.integrate as integrate
import scipy.special as special
import scipy.stats as stats

import kovrel
from kovrel import _kovrel


def gaussian_pairs(rng, n, g2, count):
    """`count` sets of n segment transforms (complex Gaussian) of an input a
    and an output b = a + noise at true coherence g2."""
    a = rng.standard_normal((count, n)) + 1j * rng.standard_normal((count, n))
    e = rng.standard_normal((count, n)) + 1j * rng.standard_normal((count, n))
    b = np.sqrt(g2) * a + np.sqrt(1 - g2) * e
    return a, b


def sample_coherence(a, b):
    sab = (a * b.conj()).sum(axis=1)
    return np.abs(sab) ** 2 / ((np.abs(a) ** 2).sum(axis=1) * (np.abs(b) ** 2).sum(axis=1))


@pytest.mark.parametrize("nu, rtol", [(0.3, 1e-12), (1.0, 1e-13), (2.0, 1e-13), (4.5, 1e-13),
                                      (7.0, 1e-13), (59.0, 1e-13), (61.0, 1e-13),
                                      (200.0, 1e-13), (2e4, 1e-12), (2e6, 1e-8)])
def test_chi2_quantiles_are_scipys(nu, rtol):
    p = np.array([1e-9, 1e-4, 0.025, 0.16, 0.5, 0.84, 0.975, 1 - 1e-4, 1 - 1e-9])
    np.testing.assert_allclose(_kovrel.stats_chi2_quantile(p, nu), stats.chi2.ppf(p, nu),
                               rtol=rtol)


def test_incomplete_gamma_is_scipys():
    a = np.array([0.05, 0.5, 1.0, 3.3, 29.9, 30.1, 400.0, 1e5])
    for scale in (0.01, 0.5, 0.9, 1.0, 1.1, 2.0, 10.0):
        x = a * scale
        np.testing.assert_allclose(_kovrel.stats_gamma_p(a, x), special.gammainc(a, x),
                                   rtol=1e-11, atol=1e-300)


def test_f_quantiles_of_two_degrees_are_scipys():
    p = np.array([0.01, 0.1, 0.5, 0.9, 0.95, 0.99, 0.999])
    for m in (1.0, 2.0, 6.0, 17.5, 58.0, 2000.0):
        np.testing.assert_allclose(_kovrel.stats_f2_quantile(p, m), stats.f.ppf(p, 2, m),
                                   rtol=1e-9)


def test_laws_refuse_arguments_outside_their_domain():
    bad = [_kovrel.stats_chi2_quantile(0.0, 2.0), _kovrel.stats_chi2_quantile(1.0, 2.0),
           _kovrel.stats_chi2_quantile(0.5, 0.0), _kovrel.stats_chi2_quantile(np.nan, 2.0),
           _kovrel.stats_f2_quantile(0.5, -1.0), _kovrel.stats_coherence_cdf(0.5, 1.0, 4.0),
           _kovrel.stats_coherence_cdf(0.5, 0.5, 1.0), _kovrel.stats_coherence_cdf(1.5, 0.5, 4.0)]
    assert np.all(np.isnan(bad))


def test_coherence_law_is_goodmans_density_integrated():
    # Independent oracle: the density (n - 1) (1 - g2)^n (1 - x)^(n - 2)
    # 2F1(n, n; 1; g2 x) integrated numerically, at real n too.
    for n in (2.0, 3.5, 8.0, 30.0):
        for g2 in (0.0, 0.05, 0.3, 0.7, 0.95):
            def density(x):
                return ((n - 1) * (1 - g2) ** n * (1 - x) ** (n - 2)
                        * special.hyp2f1(n, n, 1, g2 * x))
            for x in (0.02, 0.2, 0.5, 0.8, 0.97):
                want = integrate.quad(density, 0, x, epsabs=1e-13, epsrel=1e-11, limit=200)[0]
                got = _kovrel.stats_coherence_cdf(x, g2, n)
                assert got == pytest.approx(want, abs=2e-9), (n, g2, x)
    x = np.linspace(0, 1, 41)
    np.testing.assert_allclose(_kovrel.stats_coherence_cdf(x, 0.0, 9.0),
                               stats.beta.cdf(x, 1, 8), atol=1e-15)


@pytest.mark.parametrize("n", [2, 4, 8, 16, 32])
def test_coherence_law_and_moments_match_generated_samples(n):
    rng = np.random.default_rng(100 + n)
    count = 20000
    for g2 in (0.05, 0.3, 0.5, 0.8, 0.95):
        c = sample_coherence(*gaussian_pairs(rng, n, g2, count))
        xs = np.quantile(c, [0.05, 0.25, 0.5, 0.75, 0.95])
        F = _kovrel.stats_coherence_cdf(xs, g2, float(n))
        want = np.array([0.05, 0.25, 0.5, 0.75, 0.95])
        assert np.all(np.abs(F - want) < 5 * np.sqrt(want * (1 - want) / count)), (n, g2, F)
        mean, sd = _kovrel.stats_coherence_moments(g2, float(n))
        assert abs(c.mean() - mean) < 5 * c.std() / np.sqrt(count), (n, g2)
        assert c.std() == pytest.approx(float(sd), rel=0.05), (n, g2)


def binomial_ok(hits, count, p, z=4.5):
    return abs(hits - count * p) <= z * np.sqrt(count * p * (1 - p)) + 1


@pytest.mark.parametrize("n", [2, 4, 8, 16, 32, 80])
def test_coherence_limits_cover_the_truth_at_their_level(n):
    # Exact up to 24 averages, Fisher's z beyond: both hold their level.
    rng = np.random.default_rng(7 * n)
    count = 600
    for g2 in (0.05, 0.5, 0.95):
        c = sample_coherence(*gaussian_pairs(rng, n, g2, count))
        lo, hi = _kovrel.stats_coherence_limits(c, float(n), 0.9)
        # A sample this low may be unlikely even at g2 = 0: hi = lo = 0.
        assert np.all(lo <= hi) and np.all(lo <= c + 1e-12)
        assert binomial_ok(np.sum(lo > g2), count, 0.05), (n, g2, np.sum(lo > g2))
        assert binomial_ok(np.sum(hi < g2), count, 0.05), (n, g2, np.sum(hi < g2))


@pytest.mark.parametrize("n", [2, 4, 8, 32])
def test_transfer_circle_covers_the_truth_at_its_level(n):
    rng = np.random.default_rng(11 * n)
    count = 4000
    for g2 in (0.1, 0.5, 0.9):
        a, b = gaussian_pairs(rng, n, g2, count)
        H = np.sqrt(g2)
        saa = (np.abs(a) ** 2).sum(axis=1)
        Hhat = (b * a.conj()).sum(axis=1) / saa
        c = sample_coherence(a, b)
        rho = _kovrel.stats_transfer_radius(c, float(n), 0.95)
        inside = np.abs(Hhat - H) <= rho * np.abs(Hhat)
        assert binomial_ok(np.sum(~inside), count, 0.05), (n, g2, np.mean(inside))


def white_runs(count, N, fs, **options):
    rng = np.random.default_rng(5)
    results = [kovrel.lpsd(rng.standard_normal(N), fs, **options) for _ in range(count)]
    return results, 2.0 / fs  # white noise of variance 1 reads 2 / fs


def test_spectrum_limits_cover_the_true_density_where_few_segments_are_averaged():
    runs, truth = white_runs(300, 2048, 10.0, jdes=20, kdes=6, window="Hanning")
    r = runs[0]
    few = r.K <= 8
    assert few.sum() >= 3
    low = np.array([x.lo > truth for x in runs])[:, few]
    high = np.array([x.hi < truth for x in runs])[:, few]
    count = low.size
    # Each tail holds 2.5 % at the default level; a symmetric sd band
    # would not (it misses low much more often than high at few averages).
    assert binomial_ok(low.sum(), count, 0.025), low.mean()
    assert binomial_ok(high.sum(), count, 0.025), high.mean()
    assert runs[0].conf == 0.95


def test_limits_follow_the_scaling_and_the_level():
    rng = np.random.default_rng(3)
    x = rng.standard_normal(5000)
    d = kovrel.lpsd(x, 4.0, jdes=30)
    a = kovrel.lpsd(x, 4.0, jdes=30, scaling="asd")
    s = kovrel.lpsd(x, 4.0, jdes=30, scaling="spectrum")
    np.testing.assert_allclose(a.lo, np.sqrt(d.lo), rtol=1e-14)
    np.testing.assert_allclose(s.hi / s.estimate, d.hi / d.estimate, rtol=1e-14)
    nu = 2 * d.K_eff
    np.testing.assert_allclose(d.lo, d.estimate * nu / stats.chi2.ppf(0.975, nu), rtol=1e-12)
    np.testing.assert_allclose(d.hi, d.estimate * nu / stats.chi2.ppf(0.025, nu), rtol=1e-12)
    narrow = kovrel.lpsd(x, 4.0, jdes=30, conf=0.5)
    assert np.all(narrow.lo > d.lo) and np.all(narrow.hi < d.hi)
    m = kovrel.lpsd(x, 4.0, jdes=30, average="median")
    nu_m = 2 / m.sd_rel ** 2
    np.testing.assert_allclose(m.lo, m.estimate * nu_m / stats.chi2.ppf(0.975, nu_m),
                               rtol=1e-12)


def test_cross_limits_of_coherence_and_transfer_function():
    rng = np.random.default_rng(4)
    x = rng.standard_normal(8000)
    y = np.convolve(x, [0.5, 0.3], "same") + 0.5 * rng.standard_normal(8000)
    c = kovrel.coherence(x, y, 2.0, jdes=40)
    lo, hi = _kovrel.stats_coherence_limits(c.estimate, c.K_eff, 0.95)
    np.testing.assert_array_equal(c.lo, lo)
    np.testing.assert_array_equal(c.hi, hi)
    t = kovrel.tfestimate(x, y, 2.0, jdes=40, conf=0.8)
    rho = _kovrel.stats_transfer_radius(t.coh, t.K_eff, 0.8)
    mag = np.abs(t.estimate)
    np.testing.assert_allclose(t.lo, mag * np.maximum(0, 1 - rho), rtol=1e-14)
    np.testing.assert_allclose(t.hi, mag * (1 + rho), rtol=1e-14)
    half = np.where(rho < 1, np.arcsin(np.minimum(rho, 1)), np.pi)
    np.testing.assert_allclose(t.phase_hi - np.angle(t.estimate), half, rtol=1e-12)
    # Shapes follow the estimate's, for matrices of channels too.
    m = kovrel.tfestimate(np.stack([x, y]), None, 2.0, jdes=40)
    assert m.lo.shape == m.estimate.shape == m.phase_lo.shape


@pytest.mark.parametrize("conf", [0.0, 1.0, -0.5, 1.5, np.nan, np.inf, "high"])
def test_a_level_outside_zero_to_one_is_refused(conf):
    x = np.random.default_rng(0).standard_normal(1000)
    for call in (lambda: kovrel.lpsd(x, 1.0, conf=conf),
                 lambda: kovrel.tfestimate(x, x[::-1].copy(), 1.0, conf=conf)):
        with pytest.raises((kovrel.KovrelError, TypeError)) as e:
            call()
        assert "conf" in str(e.value)


@pytest.mark.parametrize("n", [2, 4, 8, 16, 32])
def test_transfer_sd_is_the_small_sample_one(n):
    # Over both components the squared error of H in units of the stated
    # relative sd averages 1 (the F(2, 2 n - 2) law's mean); the first-order
    # sd understates it by sqrt(n / (n - 2)). Two averages leave no finite sd.
    rng = np.random.default_rng(31 * n)
    count = 3000
    for g2 in (0.05, 0.3, 0.5, 0.7, 0.95):
        a, b = gaussian_pairs(rng, n, g2, count)
        saa = (np.abs(a) ** 2).sum(axis=1)
        Hhat = (b * a.conj()).sum(axis=1) / saa
        c = sample_coherence(a, b)
        sd = _kovrel.stats_transfer_sd(c, float(n))
        if n == 2:
            assert np.all(np.isinf(sd))
            continue
        w = np.abs(Hhat - np.sqrt(g2)) ** 2 / (2 * np.abs(Hhat) ** 2 * sd ** 2)
        # F(2, 6) has a variance: the mean of `count` draws is near its mean.
        assert np.mean(w) == pytest.approx(1.0, abs=0.5 if n == 4 else 0.12), (n, g2)
        first = (1 - c) / (2 * c * n)
        if n <= 8:
            assert np.mean(w * sd ** 2 / first) > 1.2, (n, g2)


def test_published_transfer_sd_takes_the_small_sample_law():
    rng = np.random.default_rng(8)
    x = rng.standard_normal(6000)
    y = np.convolve(x, [0.4, 0.2], "same") + 0.4 * rng.standard_normal(6000)
    t = kovrel.tfestimate(x, y, 3.0, jdes=60, kdes=5)
    assert np.any(t.K_eff <= 8)
    np.testing.assert_array_equal(t.sd_phase, _kovrel.stats_transfer_sd(t.coh, t.K_eff))
    np.testing.assert_allclose(t.sd, np.abs(t.estimate) * t.sd_phase, rtol=1e-15)


def test_median_reads_low_next_to_the_alias_by_the_imbalance_of_the_power():
    # Bin 127.5 of a 256-sample Hanning segment: the power's real and
    # imaginary parts differ in variance (rho = 2/3), and a median over 101
    # segments divided by the chi-squared bias reads about 15.7 % low where
    # the mean is unbiased. The law of such a power gives the same factor.
    n, m, K, count = 256, 127.5, 101, 400
    t = np.arange(n)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * t / n)
    omega = 2 * np.pi * m / n
    rho = _kovrel.stats_power_imbalance(w, omega)
    assert rho == pytest.approx(2 / 3, rel=1e-12)
    want = abs(np.sum(w ** 2 * np.exp(-2j * omega * t))) / np.sum(w ** 2)
    assert rho == pytest.approx(want, rel=1e-12)
    rng = np.random.default_rng(12)
    x = rng.standard_normal((count, K, n))
    power = np.abs((x * w) @ np.exp(-1j * omega * t)) ** 2 / np.sum(w ** 2)
    bias = 1 + sum(1 / (2 * i + 1) - 1 / (2 * i) for i in range(1, (K - 1) // 2 + 1))
    median = np.median(power, axis=1) / bias
    factor = float(_kovrel.stats_median_alias_factor(rho))
    assert factor == pytest.approx(0.8426, abs=2e-3)
    assert np.mean(median) == pytest.approx(factor, abs=4 * median.std() / np.sqrt(count))
    assert abs(np.mean(power) - 1) < 4 * power.std() / np.sqrt(power.size)
    # Away from the alias the factor is 1; at rho = 1 the power has one
    # degree of freedom.
    assert float(_kovrel.stats_median_alias_factor(0.0)) == pytest.approx(1.0, abs=1e-12)
    assert float(_kovrel.stats_median_alias_factor(1.0)) == pytest.approx(
        stats.chi2.median(1) / np.log(2), rel=1e-12)
    for r in (0.2, 0.5, 0.9, 0.99):
        g = rng.standard_normal((2, 200000))
        p = (1 + r) / 2 * g[0] ** 2 + (1 - r) / 2 * g[1] ** 2
        assert float(_kovrel.stats_median_alias_factor(r)) == pytest.approx(
            np.median(p) / np.log(2), abs=0.01)
