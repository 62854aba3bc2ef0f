// SDF_FM against a plain march on the same inputs: every pass over every point, the ring points
// burnt and in the band, D filled with the sign values first, the output written everywhere. The
// point formulas are those of the routine; what is compared is which points are set up, read,
// marched and written back.
#include "distance/sdf_fm.h"
#include "kernel/heap.h"
#include "support/capture_print.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

float Abs(float k) { return k >= 0 ? k : -k; }
// On a tie or with a NaN the comparison is false and a is returned, so the order of the arguments
// decides the result. Max behaves the same way.
float Min(float a, float b) { return b < a ? b : a; }
float Max(float a, float b) { return a < b ? b : a; }
// Zero of either sign counts as positive, NaN as negative.
float Sign(float v) { return v >= 0 ? 1024.0f : -1024.0f; }

template <typename T>
void Upwind(T p0, T e, T w, T s, T n, T *pGx, T *pGy)
{
    const T dxp = e - p0, dxm = p0 - w, dyp = s - p0, dym = p0 - n, z = 0;
    auto mx = [](T a, T b) { return a < b ? b : a; };
    auto mn = [](T a, T b) { return b < a ? b : a; };
    // Takes the larger slope towards neighbours below p0 when p0 >= 0, above it otherwise, and 0
    // if there are none. With p0 = 1, e = 3 and w = 0.5, dxp is 2 and dxm is 0.5, so Gx is 0.5.
    if (p0 >= 0) {
        *pGx = mx(mx(dxm, z), -mn(dxp, z));
        *pGy = mx(mx(dym, z), -mn(dyp, z));
    } else {
        *pGx = mx(mx(dxp, z), -mn(dxm, z));
        *pGy = mx(mx(dyp, z), -mn(dym, z));
    }
}

// Reads only P, so the caller decides when a new value becomes visible to its neighbours. k +- R
// steps along x, k +- 1 along y. With p0 = 1 and G = 2, s is 1 / sqrt(5) = 0.447 and the result 1
// - 0.6 * 0.447 = 0.732.
float Step(const std::vector<float> &P, size_t k, size_t R)
{
    const float p0 = P[k];
    float gx, gy;
    Upwind(p0, P[k + R], P[k - R], P[k + 1], P[k - 1], &gx, &gy);
    const float G = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
    const float fDen = p0 * p0 + G * G;
    float fNew;
    // An infinite or NaN sum fails this test and takes the double path, which forms the
    // differences again because the float ones may have overflowed.
    if (fDen <= FLT_MAX) {
        const float s = fDen > 0 ? static_cast<float>(p0 / std::sqrt(static_cast<double>(fDen))) : 0.0f;
        fNew = p0 - 0.6f * s * (G - 1.0f);
    } else {
        double dGx, dGy;
        Upwind<double>(p0, P[k + R], P[k - R], P[k + 1], P[k - 1], &dGx, &dGy);
        const double dG = std::sqrt(dGx * dGx + dGy * dGy);
        const double dS = p0 / std::sqrt(static_cast<double>(p0) * p0 + dG * dG);
        fNew = static_cast<float>(p0 - 0.6f * dS * (dG - 1.0));
    }
    // Written as !(fNew > 0) so that NaN is caught along with 0 and a crossed sign.
    if (p0 > 0 && !(fNew > 0))
        return FLT_TRUE_MIN;
    if (p0 < 0 && !(fNew < 0))
        return -FLT_TRUE_MIN;
    return fNew;
}

float MarchValue(const std::vector<float> &D, size_t k, size_t R)
{
    const float v = D[k];
    float a, b;
    if (v > 0) {
        a = Min(D[k + R], D[k - R]);
        b = Min(D[k + 1], D[k - 1]);
    } else {
        a = Min(Abs(D[k + R]), Abs(D[k - R]));
        b = Min(Abs(D[k + 1]), Abs(D[k - 1]));
    }
    // The one-sided value stays if an axis has only far neighbours or q reaches 2: a = 3, b = 1
    // gives q = 4 and u = 2, while a = b = 1 gives (2 + sqrt(2)) / 2 = 1.707.
    float u = Min(a, b) + 1.0f;
    if (a != 1024.0f && b != 1024.0f) {
        const float q = (a - b) * (a - b);
        if (q < 2.0f) {
            const float fSum = a + b;
            const double dSum = fSum <= FLT_MAX ? fSum : static_cast<double>(a) + b;
            u = static_cast<float>((dSum + std::sqrt(2.0 - static_cast<double>(q))) * 0.5);
        }
    }
    return v > 0 ? u : -u;
}

std::vector<float> PlainSdfFm(const std::vector<float> &phi, int M, int N, float fBand, int iSteps)
{
    // The work arrays carry a ring one point wide on each side. A 3 x 5 image has R = 5 and P =
    // 35, and its point (0, 0) lies at index 6.
    const size_t R = static_cast<size_t>(M) + 2, P = R * (N + 2);
    std::vector<float> Pv(P), D(P);
    std::vector<int> burnt(P), flag(P);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = (x + 1) * R + (y + 1);
            Pv[k] = phi[static_cast<size_t>(x) * M + y];
            D[k] = Sign(Pv[k]);
        }
    auto ring = [&](size_t k, float f) {
        flag[k] = burnt[k] = 1;
        Pv[k] = D[k] = Sign(f);
    };
    // This loop must run before the one over Y. At X = 0 and X = N + 1 it reads ring points not
    // yet set; the second loop then overwrites those corners from ring points filled here.
    for (int X = 0; X <= N + 1; X++) {
        ring(X * R, Pv[X * R + 1]);
        ring(X * R + M + 1, Pv[X * R + M]);
    }
    for (int Y = 0; Y <= M + 1; Y++) {
        ring(Y, Pv[R + Y]);
        ring((N + 1) * R + Y, Pv[N * R + Y]);
    }
    NarrowBand sMain, sTemp;
    EXPECT_EQ(iNarrowBandObtain(&sMain, P, P, static_cast<int>(R), "sNarBand"), 1);
    for (int X = 1; X <= N; X++)
        for (int Y = 1; Y <= M; Y++) {
            const size_t k = X * R + Y;
            const float h = Max(Max(Max(Pv[k], Pv[k + R]), Max(Pv[k - R], Pv[k + 1])), Pv[k - 1]);
            const float l = Min(Min(Min(Pv[k], Pv[k + R]), Min(Pv[k - R], Pv[k + 1])), Pv[k - 1]);
            if (!(h >= 0 && l < 0))
                continue;
            // Pv keeps the input during the scan, so a seed does not see the new values of seeds
            // found earlier. Marking it burnt stops the march from recomputing it.
            D[k] = Step(Pv, k, R);
            HeapInsert(&sMain, D[k], X, Y);
            flag[k] = burnt[k] = 1;
        }
    const int S = sMain.iNbEntries;
    EXPECT_EQ(iNarrowBandObtain(&sTemp, static_cast<size_t>(S), 0, static_cast<int>(R), "t"), 1);
    for (int i = 0; i < S; i++)
        Pv[sMain.pix[i] * R + sMain.piy[i]] = D[sMain.pix[i] * R + sMain.piy[i]];
    for (int t = 0; t < iSteps; t++) {
        // All seeds are computed from the old Pv before the next loop stores a new value there, so
        // the values do not depend on heap order. The root is read at index 0 before its removal.
        for (int i = 0; i < S; i++) {
            const int X = sMain.pix[0], Y = sMain.piy[0];
            HeapRemoveMin(&sMain);
            D[X * R + Y] = Step(Pv, X * R + Y, R);
            HeapInsert(&sTemp, D[X * R + Y], X, Y);
        }
        for (int i = 0; i < S; i++) {
            const int X = sTemp.pix[0], Y = sTemp.piy[0];
            const float f = sTemp.pfPhiValue[0];
            HeapRemoveMin(&sTemp);
            Pv[X * R + Y] = f;
            HeapInsert(&sMain, D[X * R + Y], X, Y);
        }
    }
    while (sMain.iNbEntries > 0) {
        const int X = sMain.pix[0], Y = sMain.piy[0];
        // Burnt before the neighbourhood is visited, so the accepted value is not recomputed from
        // its own neighbours.
        burnt[X * R + Y] = 1;
        HeapRemoveMin(&sMain);
        flag[X * R + Y] = 0;
        // X and Y lie in 1..N and 1..M, so the 3 x 3 block stays within the ring, whose points are
        // burnt and skipped.
        for (int i = X - 1; i <= X + 1; i++)
            for (int j = Y - 1; j <= Y + 1; j++) {
                const size_t k = i * R + j;
                if (burnt[k])
                    continue;
                // Stored even when it lies beyond the band: later updates read it and the output
                // shows it.
                D[k] = MarchValue(D, k, R);
                // Equality is admitted, and the negated form also turns NaN away.
                if (!(Abs(D[k]) <= fBand))
                    continue;
                if (!flag[k]) {
                    flag[k] = 1;
                    HeapInsert(&sMain, D[k], i, j);
                } else {
                    HeapUpdate(&sMain, D[k], i, j);
                }
            }
    }
    NarrowBandRelease(&sMain);
    NarrowBandRelease(&sTemp);
    std::vector<float> out(phi.size());
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = static_cast<size_t>(x) * M + y;
            const float d = D[(x + 1) * R + (y + 1)];
            // A magnitude of 1024 marks a point that the march left far; it gives back its input
            // value instead of the marker.
            out[k] = Abs(d) == 1024.0f ? phi[k] : d;
        }
    return out;
}

std::vector<uint32_t> Bits(const std::vector<float> &v)
{
    std::vector<uint32_t> u(v.size());
    std::memcpy(u.data(), v.data(), v.size() * sizeof(float));
    return u;
}

} // namespace

// Circles, lines, random fields with zeros, values at the far value, huge and non-finite values,
// fields without a sign change, and signs alternating point by point (over the whole image and
// in a patch of a negative one), on sizes from 1 x 1 up; bands 0, 2 and one covering the image;
// 0 to 3 further steps (and a negative count); the output apart and in place.
TEST(SdfFmPlain, EqualsThePlainMarchBitForBit)
{
    const int aiSizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 5}, {5, 3}, {12, 9}, {30, 41}};
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> uni(-3.0f, 3.0f);
    const float afOdd[] = {0.0f, -0.0f, 1024.0f, -1024.0f, 1e30f, -1e30f, 3e38f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1e-40f};
    for (const auto &size : aiSizes) {
        const int M = size[0], N = size[1];
        const size_t P = static_cast<size_t>(M) * N;
        std::vector<std::vector<float>> fields;
        auto make = [&](auto f) {
            std::vector<float> v(P);
            for (int x = 0; x < N; x++)
                for (int y = 0; y < M; y++)
                    v[static_cast<size_t>(x) * M + y] = f(x, y);
            fields.push_back(v);
        };
        make([&](int x, int y) { return static_cast<float>(std::hypot(x - N / 2.0 + 0.3, y - M / 2.0) - M / 4.0); });
        make([&](int x, int) { return 2.0f * (x - N / 2.0f - 0.5f); });
        make([&](int, int) { return uni(gen); });
        make([&](int, int) { return uni(gen) > 1.5f ? -1.0f : 5.0f + uni(gen); });
        make([&](int, int) { return uni(gen) > 1.0f ? afOdd[gen() % 10] : uni(gen); });
        make([&](int, int) { return 2.0f; });
        make([&](int x, int y) { return ((x + y) % 2 ? 1.0f : -1.0f) * (2.0f + uni(gen)); });
        make([&](int x, int y) {
            // The patch is empty for fewer than three rows. The values around it stay between
            // about -1.8 and -1.2, so sign changes come only from the patch.
            const bool bPatch = x >= N / 4 && x < N / 2 + 1 && y >= 1 && y + 1 < M;
            return bPatch && (x + y) % 2 ? 1.5f : -1.5f - 0.1f * uni(gen);
        });
        int iField = 0;
        for (const std::vector<float> &phi : fields) {
            for (float fBand : {0.0f, 2.0f, 1.0e9f})
                for (int iSteps : {0, 1, 3, -2}) {
                    SCOPED_TRACE(testing::Message() << M << " x " << N << ", field " << iField
                                                    << ", band " << fBand << ", steps " << iSteps);
                    const std::vector<float> expected = PlainSdfFm(phi, M, N, fBand, iSteps);
                    const int piDims[2] = {M, N};
                    // The fill of 7 exposes a point that the routine fails to write.
                    std::vector<float> out(P, 7.0f), inPlace = phi;
                    ASSERT_EQ(SDF_FM(phi.data(), out.data(), piDims, fBand, iSteps), 1);
                    EXPECT_EQ(Bits(out), Bits(expected));
                    ASSERT_EQ(SDF_FM(inPlace.data(), inPlace.data(), piDims, fBand, iSteps), 1);
                    EXPECT_EQ(Bits(inPlace), Bits(expected));
                }
            iField++;
        }
    }
    EXPECT_EQ(CapturedText(), "");
}
