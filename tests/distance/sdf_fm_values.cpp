// SDF_FM on an image read from a file, for comparing the plug-in in the host with the core.
//
// Usage: sdf_fm_values <phi file> <result file> <M> <N> <band width> <reinitialisation steps>
// Both files hold M*N raw 32-bit floats in host order. Exit status 0 on success.
#include "distance/sdf_fm.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s phi result M N bandWidth nbReinitSteps\n", argv[0]);
        return 2;
    }
    const int piDims[2] = {std::atoi(argv[3]), std::atoi(argv[4])};
    const float fBandWidth = std::strtof(argv[5], nullptr);
    const int iNbReinitSteps = std::atoi(argv[6]);
    if (piDims[0] < 1 || piDims[1] < 1)
        return 2;
    const size_t n = static_cast<size_t>(piDims[0]) * static_cast<size_t>(piDims[1]);
    std::vector<float> phi(n), sdf(n);
    std::FILE *pIn = std::fopen(argv[1], "rb");
    if (!pIn || std::fread(phi.data(), sizeof(float), n, pIn) != n)
        return 3;
    std::fclose(pIn);
    if (!SDF_FM(phi.data(), sdf.data(), piDims, fBandWidth, iNbReinitSteps))
        return 4;
    std::FILE *pOut = std::fopen(argv[2], "wb");
    if (!pOut || std::fwrite(sdf.data(), sizeof(float), n, pOut) != n)
        return 5;
    return std::fclose(pOut) == 0 ? 0 : 5;
}
