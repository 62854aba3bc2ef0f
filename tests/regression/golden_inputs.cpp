// Inputs of the golden tables.
#include "golden_inputs.h"

#include "golden.h"
#include "shapemodel/pca.h"

#include <cmath>
#include <cstdlib>

// Computes the synthetic inputs from plain formulas. GoldenEllipse is the base: GoldenImage takes
// its positive points as the object, and GoldenTrainingShapes stacks K of them for GoldenModelOf
// to decompose. Noise comes only from the caller's seed and nothing is kept between calls. Outputs
// are compared bit for bit with the records, so even a reordered sum here can make replays differ.
std::vector<float> GoldenEllipse(size_t M, size_t N, double dCx, double dCy, double dA, double dB,
                                 double dAngle)
{
    std::vector<float> v(M * N);
    const double c = std::cos(dAngle), s = std::sin(dAngle);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            const double u = (x - dCx) * c + (y - dCy) * s;
            const double w = -(x - dCx) * s + (y - dCy) * c;
            const double q = std::sqrt((u / dA) * (u / dA) + (w / dB) * (w / dB));
            // With half-axes 8 and 5 this gives 6.32 at the centre (q = 0), 0 on the outline and
            // -6.32 at q = 2.
            v[y + x * M] = static_cast<float>((1.0 - q) * std::sqrt(dA * dB));
        }
    return v;
}

std::vector<float> GoldenImage(size_t M, size_t N, double dCx, double dCy, double dA, double dB,
                               double dAngle, size_t iBarFrom, size_t iBarWidth, double dNoise,
                               uint64_t iSeed)
{
    const std::vector<float> shape = GoldenEllipse(M, N, dCx, dCy, dA, dB, dAngle);
    GoldenRandom rnd(iSeed);
    std::vector<float> v(M * N);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            double g = 2.0 + static_cast<double>(x) / static_cast<double>(N);
            if (shape[y + x * M] > 0)
                g = 8.0;
            // Comes after the object so that the bar hides it. From 22 with width 3 it covers
            // columns 22, 23 and 24.
            if (x >= iBarFrom && x < iBarFrom + iBarWidth)
                g = 4.0;
            // Each pixel uses up three draws, also under the bar, so the noise depends on the loop
            // order but not on the shapes.
            const double n = (rnd.Uniform() + rnd.Uniform() + rnd.Uniform()) / 3.0;
            v[y + x * M] = static_cast<float>(g + dNoise * n);
        }
    return v;
}

std::vector<float> GoldenEdge(size_t M, size_t N, const std::vector<float> &image)
{
    std::vector<double> b(M * N);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            double s = 0;
            int n = 0;
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++) {
                    // Signed, so that the neighbour left of column 0 is -1 and gets skipped
                    // instead of wrapping.
                    const long xx = static_cast<long>(x) + dx, yy = static_cast<long>(y) + dy;
                    if (xx < 0 || yy < 0 || xx >= static_cast<long>(N) || yy >= static_cast<long>(M))
                        continue;
                    s += image[yy + xx * M];
                    n++;
                }
            // Divides by the neighbours actually inside the grid: 9 in the interior, 4 in a
            // corner.
            b[y + x * M] = s / n;
        }
    std::vector<float> g(M * N);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            // The span x1 - x0 is 2 inside and 1 at the border. M and N must be at least 2, as a
            // single column or row would give 0 / 0.
            const size_t x0 = x ? x - 1 : x, x1 = x + 1 < N ? x + 1 : x;
            const size_t y0 = y ? y - 1 : y, y1 = y + 1 < M ? y + 1 : y;
            const double gx = (b[y + x1 * M] - b[y + x0 * M]) / static_cast<double>(x1 - x0);
            const double gy = (b[y1 + x * M] - b[y0 + x * M]) / static_cast<double>(y1 - y0);
            // Flat ground gives 1, a slope of gx = 3 with gy = 0 gives 0.1.
            g[y + x * M] = static_cast<float>(1.0 / (1.0 + gx * gx + gy * gy));
        }
    return g;
}

std::vector<float> GoldenTrainingShapes(size_t M, size_t N, size_t K)
{
    std::vector<float> v;
    const double dCx = (N - 1) / 2.0, dCy = (M - 1) / 2.0;
    // Scales the axes with the shorter side: 1 for 26 points, about 0.69 for 18.
    const double dUnit = static_cast<double>(M < N ? M : N) / 26.0;
    for (size_t j = 0; j < K; j++) {
        const double dA = dUnit * (8.0 + 1.3 * std::sin(1.7 * j + 0.4));
        const double dB = dUnit * (5.5 + 0.9 * std::cos(2.3 * j));
        const std::vector<float> s = GoldenEllipse(M, N, dCx, dCy, dA, dB, 0.12 * (j % 3) - 0.1);
        v.insert(v.end(), s.begin(), s.end());
    }
    return v;
}

GoldenModel GoldenModelOf(size_t M, size_t N, size_t K, int iModes)
{
    const std::vector<float> shapes = GoldenTrainingShapes(M, N, K);
    int piDims3[3] = {static_cast<int>(M), static_cast<int>(N), static_cast<int>(K)};
    PcaWorkData sData = {};
    // Passed by address, so the mode count is read back after the call and sizes the basis, rather
    // than iModes.
    int iP = iModes;
    GoldenModel m;
    // Zero means failure; without a model there is no input to run, so the program stops.
    if (!iPcaDecomposition(shapes.data(), piDims3, 0.95f, &iP, &sData, 1)) {
        PcaWorkDataFree(&sData, piDims3);
        std::abort();
    }
    const size_t iMN = M * N;
    m.p = iP;
    m.basis.resize(iMN * iP);
    // The eigenvectors are indexed by pixel, then mode; the basis wants each mode contiguous. On a
    // 26 x 34 grid mode 1 starts at element 884.
    for (int k = 0; k < iP; k++)
        for (size_t i = 0; i < iMN; i++)
            m.basis[i + k * iMN] = sData.ppfEVecTemp[i][k];
    for (int k = 0; k < iP; k++)
        m.eigenvalues.push_back(sData.ppfEValTem[k][0]);
    for (size_t i = 0; i < iMN; i++)
        m.mean.push_back(sData.ppfMeanValueTemp[i][0]);
    // Only after the basis, eigenvalues and mean have been copied out of the work data.
    PcaWorkDataFree(&sData, piDims3);
    return m;
}
