// Golden runs of a plug-in on the test host: a table of calls whose outputs and printed text an
// earlier build recorded (tests/regression/fixtures), replayed by the current build and compared
// bit for bit and line for line. A change of how something is computed must leave them equal.
#ifndef OSTREL_TESTS_GOLDEN_H
#define OSTREL_TESTS_GOLDEN_H

#include "testhost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One call of the table. build() creates fresh host inputs, which the runner destroys.
struct GoldenCase {
    std::string sName;
    std::function<std::vector<mxArray *>()> build;
    int nlhs = 1;
    const char *pcThreads = nullptr; // OSTREL_NUM_THREADS during the call; null: unset
    bool bFaults = false;            // also one run per allocation request, that request failing
};

// One output as the host received it; bPresent false where the gateway stored none.
struct GoldenOutput {
    bool bPresent = false;
    uint32_t iClass = 0;
    std::vector<uint64_t> dims;
    std::vector<unsigned char> bytes;
};

// One recorded run: the case name, the failing request (0: none), how the call ended, the
// printed text and the outputs.
struct GoldenRecord {
    std::string sName;
    long iFailAt = 0;
    bool bError = false;
    std::string sErrorId;
    std::string sPrinted;
    std::vector<GoldenOutput> outputs;
};

// Defined once per plug-in (golden_<plug-in>.cpp): its name and its table.
const char *GoldenPlugin();
std::vector<GoldenCase> GoldenCases();

// Runs one call: environment set, allocation request iFailAt failing (0: none), outputs copied
// into the record and released. *piRequests (when given) receives the requests the call made.
// A failure run, and a run that counts, refuse the reusable blocks (ZeroAllocReusable): the call
// then takes its per-call path throughout, whose requests are numbered as the recording build's.
GoldenRecord GoldenRun(const GoldenCase &c, long iFailAt, long *piRequests = nullptr);

// Every record of a case: the plain run, then (bFaults) one run per request of the plain run.
std::vector<GoldenRecord> GoldenRecordsOf(const GoldenCase &c);

// Whether a run reported an allocation failure in its printed text (an "Error in " line).
bool bGoldenReportsFailure(const std::string &sPrinted);

// The compact file of a plug-in's records: a tag, then deflated (zlib) little-endian data: the distinct output contents once each,
// run-length coded by 32-bit words, then the records referring to them (a failure run's
// text by its common start with the plain run's text). Return false on a file that cannot be written or read as such.
bool bGoldenWrite(const std::string &sPath, const std::vector<GoldenRecord> &records);
bool bGoldenRead(const std::string &sPath, std::vector<GoldenRecord> *pRecords);

// The printed text split into lines, every number followed by the word "sec" (a timing)
// replaced by "#".
std::vector<std::string> GoldenMaskedLines(const std::string &sPrinted);

// Fixed-seed generator for test inputs (xorshift64*), the same on every platform.
struct GoldenRandom {
    uint64_t iState;
    explicit GoldenRandom(uint64_t iSeed) : iState(iSeed ? iSeed : 1) {}
    uint64_t Next()
    {
        iState ^= iState >> 12;
        iState ^= iState << 25;
        iState ^= iState >> 27;
        return iState * 2685821657736338717ull;
    }
    // uniform in [-1, 1), 24 bits
    double Uniform() { return static_cast<double>(Next() >> 40) / 8388608.0 - 1.0; }
};

#endif
