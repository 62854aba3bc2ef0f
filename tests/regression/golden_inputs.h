// Realistic inputs of the golden tables: level sets of ellipses, a noisy image of an object with
// an occluding bar, its edge indicator, and a shape model decomposed by the project's own PCA.
// Pixel (x, y) is element y + x*M (x the column, y the row, both 0-based).
#ifndef OSTREL_TESTS_GOLDEN_INPUTS_H
#define OSTREL_TESTS_GOLDEN_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// (1 - q) * sqrt(a*b) with q the ellipse's normalised radius: positive inside, about the signed
// distance near the outline. Centre (fCx, fCy) 0-based, half-axes fA along the rotated x axis.
std::vector<float> GoldenEllipse(size_t M, size_t N, double dCx, double dCy, double dA, double dB,
                                 double dAngle);

// Grey levels: background 2 rising to 3 from left to right, the ellipse 8, a bar of 4 across it
// (columns from iBarFrom, width iBarWidth; 0 width: no bar), plus noise of amplitude dNoise.
std::vector<float> GoldenImage(size_t M, size_t N, double dCx, double dCy, double dA, double dB,
                               double dAngle, size_t iBarFrom, size_t iBarWidth, double dNoise,
                               uint64_t iSeed);

// 1 / (1 + |grad(box3 * I)|^2) by central differences (one-sided at the border).
std::vector<float> GoldenEdge(size_t M, size_t N, const std::vector<float> &image);

// K training ellipses centred on the grid, with varied axes and angles (pixel i of shape j at
// i + j*M*N).
std::vector<float> GoldenTrainingShapes(size_t M, size_t N, size_t K);

// Model of the training shapes by the PCA decomposition: iModes leading modes.
struct GoldenModel {
    std::vector<float> basis; // M x N x p
    std::vector<float> eigenvalues;
    std::vector<float> mean;
    int p = 0;
};
GoldenModel GoldenModelOf(size_t M, size_t N, size_t K, int iModes);

#endif
