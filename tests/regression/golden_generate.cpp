// Writes the golden records of one plug-in's table: golden_generate_<plug-in> <record file>.
#include "golden.h"

#include <cstdio>

// Runs the whole table of the plug-in it is linked with, gathers the records in memory and writes
// them in a single call at the end. It exits with 2 on wrong usage and 1 when the file can't be
// written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <record file>\n", argv[0]);
        return 2;
    }
    std::vector<GoldenRecord> records;
    long iFailures = 0;
    for (const GoldenCase &c : GoldenCases()) {
        for (GoldenRecord &r : GoldenRecordsOf(c)) {
            // iFailAt is 0 for a normal run, otherwise the number of the allocation request made
            // to fail.
            if (r.iFailAt)
                iFailures++;
            records.push_back(std::move(r));
        }
    }
    if (!bGoldenWrite(argv[1], records)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu cases, %zu records (%ld with a failing allocation) in %s\n", GoldenPlugin(),
                GoldenCases().size(), records.size(), iFailures, argv[1]);
    return 0;
}
