// The numerical library against the reference implementations installed on the system: the
// mixed-radix FFT against FFTW, and LU, SVD and the symmetric eigensolver against reference
// LAPACK (dgetrf, dgesvd, dspev). Prints time per call side by side and the ratio ours/theirs.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "numeric/decomp.h"
#include "numeric/eigen.h"
#include "numeric/fft.h"

extern "C" {
// LAPACK follows the Fortran calling convention: a trailing underscore on the name, every argument
// passed by address and matrices stored by column.
void dgetrf_(int* m, int* n, double* a, int* lda, int* ipiv, int* info);
// The two size_t arguments at the end are the hidden lengths Fortran compilers add for character
// arguments, here jobu and jobvt; the calls pass 1 and 1.
void dgesvd_(const char* jobu, const char* jobvt, int* m, int* n, double* a, int* lda, double* s, double* u, int* ldu,
             double* vt, int* ldvt, double* work, int* lwork, int* info, size_t, size_t);
void dspev_(const char* jobz, const char* uplo, int* n, double* ap, double* w, double* z, int* ldz, double* work,
            int* info, size_t, size_t);
}

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call: the best of five rounds, each running the body for at least 50 ms.
double timePerCall(const std::function<void()>& setup, const std::function<void()>& body) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    int64_t calls = 0;
    double spent = 0;
    while (spent < 0.05) {
      // The bodies overwrite their input, so it is restored before every call. Only the body lies
      // between the clock readings, which means a round may last longer than its 50 ms of counted
      // time.
      setup();
      const auto t0 = Clock::now();
      body();
      spent += std::chrono::duration<double>(Clock::now() - t0).count();
      ++calls;
    }
    // Each round gives a mean; keeping the smallest drops rounds slowed by other work on the
    // machine.
    best = std::min(best, spent / calls);
  }
  return best;
}

// A linear congruential generator that relies on unsigned wrap-around at 32 bits. The upper 24
// bits are divided by 2^23 and shifted by 1, giving values from -1 up to but not including 1; an
// upper part of 8388608 gives 0. Equal seeds give equal data, so both sides get the same input.
std::vector<double> pseudoRandom(size_t count, uint32_t seed) {
  std::vector<double> v(count);
  for (double& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (seed >> 8) / 8388608.0 - 1;
  }
  return v;
}

void row(const char* what, int n, double ours, double theirs, const char* reference) {
  // Times arrive in seconds and are printed in microseconds. A ratio above 1 means the reference
  // is faster.
  std::printf("%-26s %6d %12.2f %12.2f  %-8s %8.2f\n", what, n, ours * 1e6, theirs * 1e6, reference, ours / theirs);
}

void fft(int n) {
  const std::vector<double> x = pseudoRandom(n, 1u + n);
  {
    std::vector<double> re(n), im(n);
    const double ours = timePerCall([&] { re = x; }, [&] { qtx::numFft(re.data(), im.data(), n, -1); });
    double* in = fftw_alloc_real(n);
    // The transform of real input is conjugate symmetric, so FFTW returns only n / 2 + 1 bins, 501
    // for n = 1000.
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    // FFTW_MEASURE tries out algorithms on the arrays and overwrites them, so the plan is made
    // before any input is copied in. Planning is not part of the timed call.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const double theirs = timePerCall([&] { std::copy(x.begin(), x.end(), in); }, [&] { fftw_execute(plan); });
    row("FFT real", n, ours, theirs, "FFTW");
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
  {
    const std::vector<double> y = pseudoRandom(n, 7u + n);
    std::vector<double> re(n), im(n);
    const double ours = timePerCall(
        [&] {
          re = x;
          im = y;
        },
        [&] { qtx::numFftComplex(re.data(), im.data(), n, n, n, -1); });
    fftw_complex* io = fftw_alloc_complex(n);
    // The same array is input and output, so every execution destroys the input and the setup has
    // to fill it again.
    fftw_plan plan = fftw_plan_dft_1d(n, io, io, FFTW_FORWARD, FFTW_MEASURE);
    const double theirs = timePerCall(
        [&] {
          for (int i = 0; i < n; ++i) {
            io[i][0] = x[i];
            io[i][1] = y[i];
          }
        },
        [&] { fftw_execute(plan); });
    row("FFT complex", n, ours, theirs, "FFTW");
    fftw_destroy_plan(plan);
    fftw_free(io);
  }
}

void lu(int n) {
  // The cast comes before the multiplication so that the element count is computed in size_t and
  // not in int.
  const std::vector<double> a = pseudoRandom(static_cast<size_t>(n) * n, 3u * n);
  std::vector<double> m(a.size()), work(qtx::numLuWorkSize(n) + 1);
  double det = 0;
  const double ours = timePerCall([&] { m = a; }, [&] { (void)qtx::numLuSolve(m.data(), &det, n, 1, work.data(), 2); });
  std::vector<int> pivots(n);
  int info = 0;
  // dgetrf leaves its factors in m, hence the fresh copy for each call; it only factors and solves
  // nothing.
  const double theirs = timePerCall([&] { m = a; }, [&] { dgetrf_(&n, &n, m.data(), &n, pivots.data(), &info); });
  row("LU factorisation", n, ours, theirs, "dgetrf");
}

void svd(int n) {
  const std::vector<double> a = pseudoRandom(static_cast<size_t>(n) * n, 5u * n);
  std::vector<double> m(a.size()), v(a.size()), w(n), work(n);
  const double ours =
      timePerCall([&] { m = a; }, [&] { (void)qtx::numSvd(n, n, m.data(), v.data(), w.data(), work.data()); });
  std::vector<double> u(a.size()), vt(a.size());
  int lwork = -1, info = 0;
  double query = 0;
  // With lwork = -1, dgesvd only reports its best workspace size in the first work element and
  // computes no decomposition. The real calls below then get a buffer of that size.
  dgesvd_("S", "S", &n, &n, m.data(), &n, w.data(), u.data(), &n, vt.data(), &n, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> lapackWork(lwork);
  const double theirs = timePerCall([&] { m = a; }, [&] {
    dgesvd_("S", "S", &n, &n, m.data(), &n, w.data(), u.data(), &n, vt.data(), &n, lapackWork.data(), &lwork, &info,
            1, 1);
  });
  row("SVD with U and V", n, ours, theirs, "dgesvd");
}

void eigen(int n) {
  // A symmetric matrix is held as one packed triangle of n(n + 1) / 2 values, 1,275 for n = 50.
  const std::vector<double> a = pseudoRandom(static_cast<size_t>(n) * (n + 1) / 2, 9u * n);
  std::vector<double> p(a.size()), tri(3 * n), w(n), z(static_cast<size_t>(n) * n), work(5 * n);
  std::vector<int32_t> ind(n);
  // The four steps depend on each other's output: reduction to tridiagonal form, eigenvalues by
  // bisection, vectors of the tridiagonal matrix, then the transform back to the original one. The
  // last step takes p as the reduction left it, so p must not be refilled in between. The count m
  // returned by the bisection sizes the last two steps.
  auto ours = [&](int count) {
    return timePerCall([&] { p = a; }, [&] {
      qtx::numSymTridiagonalize(n, p.data(), tri.data());
      const int32_t m = qtx::numTridiagBisection(n, count, 0, tri.data(), w.data(), ind.data(), work.data());
      (void)qtx::numSymEigenVectors(n, m, tri.data(), w.data(), ind.data(), z.data(), work.data());
      qtx::numSymEigenBackTransform(n, m, p.data(), z.data());
    });
  };
  const double all = ours(n), smallest = ours(-1);
  std::vector<double> lapackWork(3 * n);
  int info = 0;
  const double theirs = timePerCall([&] { p = a; }, [&] {
    dspev_("V", "L", &n, p.data(), w.data(), z.data(), &n, lapackWork.data(), &info, 1, 1);
  });
  row("Eigenpairs, all", n, all, theirs, "dspev");
  // dspev has no option for a subset, so the time for all pairs serves again; this ratio sets one
  // pair of ours against all of theirs.
  row("Eigenpair, smallest only", n, smallest, theirs, "dspev");
}

}  // namespace

int main() {
  std::printf("%-26s %6s %12s %12s  %-8s %8s\n", "operation", "n", "ours (us)", "theirs (us)", "theirs", "ratio");
  // 1000 is 2^3 times 5^3, which makes the FFTs use factors other than 2.
  for (int n : {1024, 4096, 1000}) fft(n);
  for (int n : {50, 200}) lu(n);
  for (int n : {50, 200}) svd(n);
  for (int n : {50, 200}) eigen(n);
  return 0;
}
