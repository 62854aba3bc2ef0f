// Running, recording and reading golden runs.
#include "golden.h"

#include "support/fault_alloc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <zlib.h>

namespace {

// Eight characters with no terminating zero, so sizeof is both the tag's length and the offset at
// which bGoldenRead finds the body length.
constexpr char kacMagic[8] = {'O', 'S', 'G', 'O', 'L', 'D', '0', '4'};

// Double elements count 8 bytes and those of every other class 4, so the contents of an output are
// always a whole number of 32-bit words, which PutWords relies on.
size_t ElementBytes(mxClassID eClass) { return eClass == mxDOUBLE_CLASS ? 8 : 4; }

GoldenOutput OutputOf(const mxArray *pa)
{
    // A null output keeps the defaults: not present, class 0, no dimensions and no bytes. It is
    // still recorded, so the later outputs keep their positions.
    GoldenOutput o;
    if (!pa)
        return o;
    o.bPresent = true;
    o.iClass = static_cast<uint32_t>(mxGetClassID(pa));
    const mwSize *pDims = mxGetDimensions(pa);
    for (mwSize d = 0; d < mxGetNumberOfDimensions(pa); d++)
        o.dims.push_back(pDims[d]);
    const size_t iBytes = mxGetNumberOfElements(pa) * ElementBytes(mxGetClassID(pa));
    const unsigned char *pc = static_cast<const unsigned char *>(mxGetData(pa));
    o.bytes.assign(pc, pc + iBytes);
    return o;
}

// OSTREL_NUM_THREADS for the length of one call, restored afterwards.
class ThreadsVariable {
  public:
    explicit ThreadsVariable(const char *pcValue)
    {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid once setenv or unsetenv has run. bHad keeps a variable that was unset apart from
        // one that was set but empty.
        const char *pcOld = std::getenv("OSTREL_NUM_THREADS");
        bHad = pcOld != nullptr;
        if (bHad)
            sOld = pcOld;
        if (pcValue)
            setenv("OSTREL_NUM_THREADS", pcValue, 1);
        else
            unsetenv("OSTREL_NUM_THREADS");
    }
    ~ThreadsVariable()
    {
        if (bHad)
            setenv("OSTREL_NUM_THREADS", sOld.c_str(), 1);
        else
            unsetenv("OSTREL_NUM_THREADS");
    }

  private:
    bool bHad = false;
    std::string sOld;
};

// --- file coding -------------------------------------------------------------------------------

void PutU32(std::string *ps, uint32_t v)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int b = 0; b < 4; b++)
        ps->push_back(static_cast<char>((v >> (8 * b)) & 0xff));
}
void PutU64(std::string *ps, uint64_t v)
{
    // The low half goes first; Reader::U64 reads the halves in the same order.
    PutU32(ps, static_cast<uint32_t>(v));
    PutU32(ps, static_cast<uint32_t>(v >> 32));
}
void PutString(std::string *ps, const std::string &s)
{
    // The length goes before the characters, so the text may contain newlines or zero bytes and
    // needs no terminator.
    PutU64(ps, s.size());
    ps->append(s);
}

// Words as blocks: a header n < 2^31 is followed by n literal words, a header 2^31 + n by one
// word repeated n times.
void PutWords(std::string *ps, const std::vector<unsigned char> &bytes)
{
    const size_t iWords = bytes.size() / 4;
    std::vector<uint32_t> w(iWords);
    if (iWords)
        std::memcpy(w.data(), bytes.data(), iWords * 4);
    // The length is stored in bytes, not words; Reader::Words keeps taking blocks until it has
    // that many. The words 7 7 7 5 6 become the length 20, the header 0x80000003, the word 7, the
    // header 2 and the words 5 6.
    PutU64(ps, bytes.size());
    size_t i = 0;
    while (i < iWords) {
        size_t j = i;
        while (j < iWords && w[j] == w[i])
            j++;
        // A repeat is worth coding from three words on, as it then takes two; a pair would take
        // two either way and stays among the literals.
        if (j - i >= 3) {
            PutU32(ps, 0x80000000u | static_cast<uint32_t>(j - i));
            PutU32(ps, w[i]);
            i = j;
            continue;
        }
        // literals up to the next run of three
        j = i;
        // The test for three equal words matches the threshold above. Position i has just failed
        // it, so the literal block holds at least one word and the outer loop always advances. The
        // check on j + 2 keeps the look-ahead inside the vector.
        while (j < iWords && !(j + 2 < iWords && w[j] == w[j + 1] && w[j] == w[j + 2]))
            j++;
        PutU32(ps, static_cast<uint32_t>(j - i));
        for (size_t k = i; k < j; k++)
            PutU32(ps, w[k]);
        i = j;
    }
}

// Reads back what the Put functions wrote. A failure is sticky: once bOk is false, U32 returns 0
// and the position stays put, so callers may read several fields in a row and test bOk afterwards,
// but each loop driven by a count from the file has to test it too.
struct Reader {
    const std::string &s;
    size_t i = 0;
    bool bOk = true;
    bool Need(size_t n)
    {
        // Compares with the bytes that remain rather than computing i + n, which could wrap around
        // for a huge n taken from the file.
        if (!bOk || s.size() - i < n)
            bOk = false;
        return bOk;
    }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + b])) << (8 * b);
        i += 4;
        return v;
    }
    uint64_t U64()
    {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation, and two U32 calls in one expression could swap the halves.
        const uint64_t lo = U32();
        return lo | static_cast<uint64_t>(U32()) << 32;
    }
    std::string String()
    {
        const uint64_t n = U64();
        if (!Need(n))
            return std::string();
        std::string r = s.substr(i, n);
        i += n;
        return r;
    }
    std::vector<unsigned char> Words()
    {
        const uint64_t iBytes = U64();
        std::vector<uint32_t> w;
        // Each pass consumes at least a header or sets bOk to false, so the loop ends even on
        // headers with a count of zero.
        while (bOk && w.size() * 4 < iBytes) {
            const uint32_t h = U32();
            if (h & 0x80000000u) {
                const uint32_t v = U32();
                w.insert(w.end(), h & 0x7fffffffu, v);
            } else {
                for (uint32_t k = 0; k < h && bOk; k++)
                    w.push_back(U32());
            }
        }
        // Blocks that add up to more than the stated length, or a length that is not a multiple of
        // 4, mark the data as bad.
        if (w.size() * 4 != iBytes)
            bOk = false;
        std::vector<unsigned char> bytes(bOk ? iBytes : 0);
        if (bOk && iBytes)
            std::memcpy(bytes.data(), w.data(), iBytes);
        return bytes;
    }
};

} // namespace

GoldenRecord GoldenRun(const GoldenCase &c, long iFailAt, long *piRequests)
{
    // The inputs are built before a failure is armed, so the request chosen by iFailAt is counted
    // within the call and not within build().
    std::vector<mxArray *> inputs = c.build();
    GoldenRecord r;
    r.sName = c.sName;
    r.iFailAt = iFailAt;
    // The returned text is dropped, so that what is taken after the call belongs to this run
    // alone.
    TestHostTakePrinted();
    TestHostResult result;
    {
        ThreadsVariable threads(c.pcThreads);
        FaultAllocReset();
        // a failure run fails the request of the per-call path that the recording build made, so
        // the blocks a run obtains once and reuses are refused, as is the count of those requests
        FaultAllocRefuseReusable(iFailAt > 0 || piRequests ? 1 : 0);
        FaultAllocFailAt(iFailAt);
        result = TestHostCall(c.nlhs, std::vector<const mxArray *>(inputs.begin(), inputs.end()));
        // The count has to be read before the reset that ends the block.
        if (piRequests)
            *piRequests = FaultAllocRequests();
        FaultAllocRefuseReusable(0);
        FaultAllocReset();
    }
    r.sPrinted = TestHostTakePrinted();
    r.bError = result.bError;
    r.sErrorId = result.error.sId;
    // The outputs are copied into the record before TestHostRelease gives up the host arrays.
    for (const mxArray *pa : result.outputs)
        r.outputs.push_back(OutputOf(pa));
    TestHostRelease(result);
    for (mxArray *pa : inputs)
        mxDestroyArray(pa);
    return r;
}

std::vector<GoldenRecord> GoldenRecordsOf(const GoldenCase &c)
{
    long iRequests = 0;
    // The plain run comes first for two reasons: its request count sets the number of failure
    // runs, and bGoldenWrite and bGoldenRead need its text before theirs. With 3 requests and
    // bFaults set, the case yields 4 records.
    std::vector<GoldenRecord> records{GoldenRun(c, 0, &iRequests)};
    if (c.bFaults)
        for (long k = 1; k <= iRequests; k++)
            records.push_back(GoldenRun(c, k));
    return records;
}

bool bGoldenReportsFailure(const std::string &sPrinted)
{
    // The words count only at the start of a line: either the first 9 characters of the text or
    // directly after a newline.
    return sPrinted.compare(0, 9, "Error in ") == 0 || sPrinted.find("\nError in ") != std::string::npos;
}

bool bGoldenWrite(const std::string &sPath, const std::vector<GoldenRecord> &records)
{
    // equal output contents (frequent among the failure runs of one case) are stored once
    std::map<std::vector<unsigned char>, uint64_t> blobIndex;
    // Pointers into records, in order of first appearance. The map gives each content its position
    // here, and that position is what an output stores in place of its bytes.
    std::vector<const std::vector<unsigned char> *> blobs;
    for (const GoldenRecord &r : records)
        for (const GoldenOutput &o : r.outputs)
            if (blobIndex.emplace(o.bytes, blobs.size()).second)
                blobs.push_back(&o.bytes);
    std::string s;
    PutU64(&s, blobs.size());
    for (const std::vector<unsigned char> *pBlob : blobs)
        PutWords(&s, *pBlob);
    PutU64(&s, records.size());
    // a failure run's text is stored as the length of its common start with the plain run's
    // text (recorded before it) and the rest
    std::map<std::string, const std::string *> plainText;
    for (const GoldenRecord &r : records) {
        PutString(&s, r.sName);
        PutU64(&s, static_cast<uint64_t>(r.iFailAt));
        PutU32(&s, r.bError ? 1 : 0);
        PutString(&s, r.sErrorId);
        // With a plain text "abc" and a failure text "abX", 2 and "X" are stored. A plain run, or
        // a failure run with no plain run before it, stores 0 and its whole text.
        size_t iCommon = 0;
        if (r.iFailAt == 0) {
            plainText[r.sName] = &r.sPrinted;
        } else if (plainText.count(r.sName)) {
            const std::string &sPlain = *plainText[r.sName];
            while (iCommon < sPlain.size() && iCommon < r.sPrinted.size() &&
                   sPlain[iCommon] == r.sPrinted[iCommon])
                iCommon++;
        }
        PutU64(&s, iCommon);
        PutString(&s, r.sPrinted.substr(iCommon));
        PutU64(&s, r.outputs.size());
        for (const GoldenOutput &o : r.outputs) {
            PutU32(&s, o.bPresent ? 1 : 0);
            PutU32(&s, o.iClass);
            PutU64(&s, o.dims.size());
            for (uint64_t d : o.dims)
                PutU64(&s, d);
            PutU64(&s, blobIndex[o.bytes]);
        }
    }
    // the whole coded body deflated, after the tag and the body's length
    uLongf iPacked = compressBound(s.size());
    std::string sPacked(iPacked, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&sPacked[0]), &iPacked,
                  reinterpret_cast<const Bytef *>(s.data()), s.size(), 9) != Z_OK)
        return false;
    sPacked.resize(iPacked);
    std::string sFile(kacMagic, sizeof kacMagic);
    PutU64(&sFile, s.size());
    sFile += sPacked;
    std::FILE *pf = std::fopen(sPath.c_str(), "wb");
    if (!pf)
        return false;
    const bool bOk = std::fwrite(sFile.data(), 1, sFile.size(), pf) == sFile.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, since buffered data may only reach the disk at that point.
    return std::fclose(pf) == 0 && bOk;
}

bool bGoldenRead(const std::string &sPath, std::vector<GoldenRecord> *pRecords)
{
    std::FILE *pf = std::fopen(sPath.c_str(), "rb");
    if (!pf)
        return false;
    std::string sFile;
    char ac[65536];
    size_t n;
    while ((n = std::fread(ac, 1, sizeof ac, pf)) > 0)
        sFile.append(ac, n);
    std::fclose(pf);
    // The tag and the 8-byte body length must both be there before head may start reading behind
    // the tag.
    if (sFile.size() < sizeof kacMagic + 8 ||
        sFile.compare(0, sizeof kacMagic, kacMagic, sizeof kacMagic) != 0)
        return false;
    Reader head{sFile};
    head.i = sizeof kacMagic;
    const uint64_t iBody = head.U64();
    // The stated length is limited to 4 GiB before a buffer of that size is allocated.
    if (iBody > (uint64_t(1) << 32))
        return false;
    std::string s(iBody, '\0');
    uLongf iUnpacked = iBody;
    if (uncompress(reinterpret_cast<Bytef *>(&s[0]), &iUnpacked,
                   reinterpret_cast<const Bytef *>(sFile.data() + head.i), sFile.size() - head.i) != Z_OK ||
        iUnpacked != iBody)
        return false;
    Reader rd{s};
    const uint64_t iBlobs = rd.U64();
    std::vector<std::vector<unsigned char>> blobs;
    for (uint64_t k = 0; k < iBlobs && rd.bOk; k++)
        blobs.push_back(rd.Words());
    const uint64_t iCount = rd.U64();
    // The failures above leave the caller's vector untouched. From here on it is refilled, and
    // after a false result it may hold only part of the records, so its contents count only when
    // true is returned.
    pRecords->clear();
    std::map<std::string, std::string> plainText;
    for (uint64_t k = 0; k < iCount && rd.bOk; k++) {
        GoldenRecord r;
        r.sName = rd.String();
        r.iFailAt = static_cast<long>(rd.U64());
        r.bError = rd.U32() != 0;
        r.sErrorId = rd.String();
        const uint64_t iCommon = rd.U64();
        // A name without an earlier plain run gets an empty text here, so any common length but 0
        // is then rejected.
        const std::string &sPlain = plainText[r.sName];
        if (iCommon > sPlain.size()) {
            rd.bOk = false;
            break;
        }
        r.sPrinted = sPlain.substr(0, iCommon) + rd.String();
        if (r.iFailAt == 0)
            plainText[r.sName] = r.sPrinted;
        const uint64_t iOutputs = rd.U64();
        for (uint64_t j = 0; j < iOutputs && rd.bOk; j++) {
            GoldenOutput o;
            o.bPresent = rd.U32() != 0;
            o.iClass = rd.U32();
            const uint64_t iDims = rd.U64();
            for (uint64_t d = 0; d < iDims && rd.bOk; d++)
                o.dims.push_back(rd.U64());
            const uint64_t iBlob = rd.U64();
            // The position must lie within the contents read above; otherwise the whole file is
            // refused.
            if (iBlob >= blobs.size()) {
                rd.bOk = false;
                break;
            }
            o.bytes = blobs[iBlob];
            r.outputs.push_back(std::move(o));
        }
        pRecords->push_back(std::move(r));
    }
    // Bytes left over after the last record also make the file invalid.
    return rd.bOk && rd.i == s.size();
}

std::vector<std::string> GoldenMaskedLines(const std::string &sPrinted)
{
    auto bDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> lines;
    size_t i = 0;
    // The text after the last newline is a line too, even when empty: "a\n" gives "a" and "", and
    // an empty text gives one empty line.
    while (true) {
        size_t j = sPrinted.find('\n', i);
        if (j == std::string::npos)
            j = sPrinted.size();
        const std::string line = sPrinted.substr(i, j - i);
        std::string m;
        for (size_t k = 0; k < line.size();) {
            const bool bStart = bDigit(line[k]) && (k == 0 || !bDigit(line[k - 1]));
            if (!bStart) {
                m.push_back(line[k++]);
                continue;
            }
            size_t e = k;
            while (e < line.size() && (bDigit(line[e]) || line[e] == '.'))
                e++;
            size_t w = e;
            while (w < line.size() && line[w] == ' ')
                w++;
            // "sec" must end the line or be followed by something other than a letter: "took 1.25
            // sec" becomes "took # sec", while "3 sections" keeps its number. When w is at the end
            // of the line, compare sees an empty string and does not match.
            const bool bTiming = line.compare(w, 3, "sec") == 0 &&
                                 (w + 3 == line.size() || !std::isalpha(static_cast<unsigned char>(line[w + 3])));
            m += bTiming ? std::string("#") : line.substr(k, e - k);
            // Goes on from the end of the number, not from w, so the spaces before "sec" are kept
            // and still compared.
            k = e;
        }
        lines.push_back(m);
        if (j == sPrinted.size())
            break;
        i = j + 1;
    }
    return lines;
}
