// One read of a package feeding its CRC and the SHA-256 of its signed sub-images at the same time.
#include "package/sign/hash_pass.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "package/crc32_mpeg2.h"
#include "package/package.h"
#include "package/package_io.h"
#include "package/sign/crypto.h"

namespace {

constexpr size_t kChunk = PKG_HASH_PASS_CHUNK;
constexpr size_t kChunks = PKG_HASH_PASS_MEMORY / kChunk;
// More threads than sub-images gain nothing; past a few the reader and the memory bus set the pace.
constexpr size_t kMaxHashers = 4;
// The hashers and the writer of a copy, each on a thread of its own.
constexpr size_t kMaxServed = kMaxHashers + 1;
// The spans a check hashes: at most one per table entry.
constexpr size_t kMaxSpans = PKG_HASH_PASS_SPANS;
// The stack of each thread of a pass: far more than a hasher or the copy's writer uses.
constexpr size_t kStackBytes = 256U * 1024U;

struct Chunk {
    unsigned char* puc = nullptr;
    uint64_t ullPos = 0;
    size_t ulLen = 0;
    int iRefs = 0;  // holders: the reader while it folds the CRC, and each hasher it was queued for
};

// The spans one hasher owns (each span is hashed by one hasher alone, in file order) and its queue.
struct Hasher {
    size_t aulSpans[kMaxSpans] = {};
    size_t ulSpans = 0;
    uint64_t ullBytes = 0;
    Chunk* apstQueue[kChunks] = {};  // a ring: every chunk is queued once at most
    size_t ulHead = 0;
    size_t ulQueued = 0;
    bool bThread = false;  // served by its own thread; else by the reader, chunk after chunk
    bool bCopy = false;    // writes every chunk into the copy instead of hashing spans
};

// A thread running Pass::Serve for one hasher, joined when it goes out of scope.
class Thread {
  public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // False when no thread could be made (the caller then does the work itself).
    bool Start(void* (*pfn)(void*), void* pArg) {
        pthread_attr_t stAttr;
        if (pthread_attr_init(&stAttr) != 0) {
            return false;
        }
        // A hasher's calls go a few frames deep. The default stack (8 MiB) holds whole 2 MiB-aligned
        // stretches, and where the kernel backs anonymous memory with huge pages the first touch of one
        // makes 2 MiB resident; a stack shorter than that never takes a huge page. Should the size be
        // refused, the attributes keep the default.
        (void)pthread_attr_setstacksize(&stAttr, kStackBytes);
        m_bRunning = pthread_create(&m_th, &stAttr, pfn, pArg) == 0;
        pthread_attr_destroy(&stAttr);
        return m_bRunning;
    }
    void Join() {
        if (m_bRunning) {
            pthread_join(m_th, nullptr);
            m_bRunning = false;
        }
    }

  private:
    pthread_t m_th{};
    bool m_bRunning = false;
};

// Writes ulLen bytes at ullOffset of fd, whole: 0, or -1 with errno set.
int WriteAt(int fd, uint64_t ullOffset, const unsigned char* puc, size_t ulLen) {
    while (ulLen > 0) {
        ssize_t lDone = pwrite(fd, puc, ulLen, static_cast<off_t>(ullOffset));
        if (lDone < 0 && errno == EINTR) {
            continue;
        }
        if (lDone <= 0) {
            errno = lDone == 0 ? EIO : errno;
            return -1;
        }
        puc += lDone;
        ulLen -= static_cast<size_t>(lDone);
        ullOffset += static_cast<uint64_t>(lDone);
    }
    return 0;
}

// Sorts the n values at p by less(a, b) (a handful: no need for more than insertion).
template <typename T, typename Less>
void SmallSort(T* p, size_t n, Less less) {
    for (size_t i = 1; i < n; i++) {
        T v = p[i];
        size_t j = i;
        for (; j > 0 && less(v, p[j - 1]); j--) {
            p[j] = p[j - 1];
        }
        p[j] = v;
    }
}

class Pass {
  public:
    Pass(PKG_HASH_SPAN_S* pastSpans, size_t ulSpans, unsigned char* pucBuf, int fdCopy);
    // Joins the hashers: every queued chunk is hashed first.
    ~Pass() { Stop(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Reads [ullFrom, ullTo) (pulCrc) or the spans' bytes in it, chunk by chunk.
    int Read(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError);
    // The digests, once every hasher is done.
    void Finish();
    // The errno of a failed write to the copy, once Finish has run; 0 when it is whole.
    int CopyErrno() const { return m_iCopyErrno; }

  private:
    void Stop();
    void Serve(Hasher* pstHasher);
    struct START_S {
        Pass* pPass;
        Hasher* pstHasher;
    };
    static void* Run(void* pArg) {
        START_S* pstStart = static_cast<START_S*>(pArg);
        pstStart->pPass->Serve(pstStart->pstHasher);
        return nullptr;
    }
    void Feed(const Hasher& stHasher, const Chunk& stChunk);
    bool Overlaps(const Hasher& stHasher, const Chunk& stChunk) const;
    Chunk* TakeFree();
    void Release(Chunk* pstChunk);
    int ReadRange(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError);

    PKG_HASH_SPAN_S* m_pastSpans;
    size_t m_ulSpans;
    int m_fdCopy;          // every chunk read is written there at its offset; -1: no copy
    int m_iCopyErrno = 0;  // of the first write to the copy that failed (under m_mutex)
    PKG_Sha256 m_aSha[kMaxSpans];
    Chunk m_astChunks[kChunks];
    Chunk* m_apstFree[kChunks] = {};
    size_t m_ulFree = 0;
    Hasher m_astHashers[kMaxServed];  // the hashers, then the copy's writer
    size_t m_ulHashers = 0;
    size_t m_ulServed = 0;  // the hashers and the copy's writer
    START_S m_astStarts[kMaxServed] = {};
    // Last, so that they are joined before the rest goes.
    Thread m_aThreads[kMaxServed];
    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvFree;
    bool m_bStop = false;
};

Pass::Pass(PKG_HASH_SPAN_S* pastSpans, size_t ulSpans, unsigned char* pucBuf, int fdCopy)
    : m_pastSpans(pastSpans), m_ulSpans(ulSpans), m_fdCopy(fdCopy) {
    for (size_t i = 0; i < kChunks; i++) {
        m_astChunks[i].puc = pucBuf + i * kChunk;
        m_apstFree[m_ulFree++] = &m_astChunks[i];
    }
    // The spans, longest first, each to the hasher with the fewest bytes so far.
    // A board of one core gains nothing from the threads but loses little: the reader then waits for
    // chunks while the hashers run.
    m_ulHashers = std::min(m_ulSpans, kMaxHashers);
    size_t aulOrder[kMaxSpans];
    for (size_t i = 0; i < m_ulSpans; i++) {
        aulOrder[i] = i;
    }
    SmallSort(aulOrder, m_ulSpans,
              [this](size_t a, size_t b) { return m_pastSpans[a].ullLength > m_pastSpans[b].ullLength; });
    for (size_t i = 0; i < m_ulSpans; i++) {
        Hasher* pstLeast = &m_astHashers[0];
        for (size_t h = 1; h < m_ulHashers; h++) {
            if (m_astHashers[h].ullBytes < pstLeast->ullBytes) {
                pstLeast = &m_astHashers[h];
            }
        }
        pstLeast->aulSpans[pstLeast->ulSpans++] = aulOrder[i];
        pstLeast->ullBytes += m_pastSpans[aulOrder[i]].ullLength;
    }
    m_ulServed = m_ulHashers;
    if (m_fdCopy >= 0) {
        // Writing the copy costs about what the reader's own read and CRC cost: a thread of its own.
        m_astHashers[m_ulServed++].bCopy = true;
    }
    for (size_t h = 0; h < m_ulServed; h++) {
        // Without a thread of its own, a hasher's spans are hashed (or the copy written) by the reader.
        m_astStarts[h] = {this, &m_astHashers[h]};
        m_astHashers[h].bThread = m_aThreads[h].Start(&Pass::Run, &m_astStarts[h]);
    }
}

void Pass::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWork.notify_all();
    for (Thread& th : m_aThreads) {
        th.Join();
    }
}

void Pass::Serve(Hasher* pstHasher) {
    for (;;) {
        Chunk* pstChunk = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvWork.wait(lock, [&] { return pstHasher->ulQueued > 0 || m_bStop; });
            if (pstHasher->ulQueued == 0) {
                return;
            }
            pstChunk = pstHasher->apstQueue[pstHasher->ulHead];
            pstHasher->ulHead = (pstHasher->ulHead + 1) % kChunks;
            pstHasher->ulQueued--;
        }
        Feed(*pstHasher, *pstChunk);
        Release(pstChunk);
    }
}

bool Pass::Overlaps(const Hasher& stHasher, const Chunk& stChunk) const {
    if (stHasher.bCopy) {
        return true;
    }
    for (size_t i = 0; i < stHasher.ulSpans; i++) {
        const PKG_HASH_SPAN_S& stSpan = m_pastSpans[stHasher.aulSpans[i]];
        if (std::max(stSpan.ullOffset, stChunk.ullPos) <
            std::min(stSpan.ullOffset + stSpan.ullLength, stChunk.ullPos + stChunk.ulLen)) {
            return true;
        }
    }
    return false;
}

void Pass::Feed(const Hasher& stHasher, const Chunk& stChunk) {
    if (stHasher.bCopy) {
        // After a failed write the rest is not written; the pass then fails.
        bool bFailed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bFailed = m_iCopyErrno != 0;
        }
        if (!bFailed && WriteAt(m_fdCopy, stChunk.ullPos, stChunk.puc, stChunk.ulLen) != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_iCopyErrno = errno != 0 ? errno : EIO;
        }
        return;
    }
    for (size_t i = 0; i < stHasher.ulSpans; i++) {
        const PKG_HASH_SPAN_S& stSpan = m_pastSpans[stHasher.aulSpans[i]];
        uint64_t ullFrom = std::max(stSpan.ullOffset, stChunk.ullPos);
        uint64_t ullTo = std::min(stSpan.ullOffset + stSpan.ullLength, stChunk.ullPos + stChunk.ulLen);
        if (ullFrom < ullTo) {
            m_aSha[stHasher.aulSpans[i]].Update(stChunk.puc + (ullFrom - stChunk.ullPos),
                                                static_cast<size_t>(ullTo - ullFrom));
        }
    }
}

Chunk* Pass::TakeFree() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvFree.wait(lock, [this] { return m_ulFree > 0; });
    return m_apstFree[--m_ulFree];
}

void Pass::Release(Chunk* pstChunk) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--pstChunk->iRefs > 0) {
            return;
        }
        m_apstFree[m_ulFree++] = pstChunk;
    }
    // The reader alone waits here.
    m_cvFree.notify_all();
}

int Pass::ReadRange(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError) {
    for (uint64_t ullPos = ullFrom; ullPos < ullTo;) {
        Chunk* pstChunk = TakeFree();
        size_t ulLen = static_cast<size_t>(std::min<uint64_t>(kChunk, ullTo - ullPos));
        pstChunk->iRefs = 1;
        errno = 0;
        if (PKG_ReadAt(fd, ullPos, pstChunk->puc, ulLen) != 0) {
            *pstrError =
                std::string("cannot read the package: ") + (errno != 0 ? strerror(errno) : "it ends early");
            Release(pstChunk);
            return -1;
        }
        pstChunk->ullPos = ullPos;
        pstChunk->ulLen = ulLen;
        bool bQueued = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t h = 0; h < m_ulServed; h++) {
                Hasher& stHasher = m_astHashers[h];
                if (stHasher.bThread && Overlaps(stHasher, *pstChunk)) {
                    stHasher.apstQueue[(stHasher.ulHead + stHasher.ulQueued++) % kChunks] = pstChunk;
                    pstChunk->iRefs++;
                    bQueued = true;
                }
            }
        }
        if (bQueued) {
            m_cvWork.notify_all();
        }
        if (pulCrc != nullptr) {
            *pulCrc = CRC32_Mpeg2(pstChunk->puc, ulLen, *pulCrc);
        }
        for (size_t h = 0; h < m_ulServed; h++) {
            if (!m_astHashers[h].bThread) {
                Feed(m_astHashers[h], *pstChunk);
            }
        }
        Release(pstChunk);
        ullPos += ulLen;
    }
    return 0;
}

int Pass::Read(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError) {
    if (pulCrc != nullptr) {
        return ReadRange(fd, ullFrom, ullTo, pulCrc, pstrError);
    }
    // Only the spans' bytes: their union, in file order, each byte read once.
    struct RANGE_S {
        uint64_t ullStart;
        uint64_t ullEnd;
    } astRanges[kMaxSpans];
    size_t ulRanges = 0;
    for (size_t i = 0; i < m_ulSpans; i++) {
        const PKG_HASH_SPAN_S& stSpan = m_pastSpans[i];
        uint64_t ullStart = std::max(stSpan.ullOffset, ullFrom);
        uint64_t ullEnd = std::min(stSpan.ullOffset + stSpan.ullLength, ullTo);
        if (ullStart < ullEnd) {
            astRanges[ulRanges++] = {ullStart, ullEnd};
        }
    }
    SmallSort(astRanges, ulRanges,
              [](const RANGE_S& a, const RANGE_S& b) { return a.ullStart < b.ullStart; });
    for (size_t i = 0; i < ulRanges;) {
        uint64_t ullStart = astRanges[i].ullStart;
        uint64_t ullEnd = astRanges[i].ullEnd;
        for (i++; i < ulRanges && astRanges[i].ullStart <= ullEnd; i++) {
            ullEnd = std::max(ullEnd, astRanges[i].ullEnd);
        }
        if (ReadRange(fd, ullStart, ullEnd, nullptr, pstrError) != 0) {
            return -1;
        }
    }
    return 0;
}

void Pass::Finish() {
    Stop();
    for (size_t i = 0; i < m_ulSpans; i++) {
        m_aSha[i].Finish(m_pastSpans[i].aucSha256);
    }
}

}  // namespace

int PKG_HashPass(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, PKG_HASH_SPAN_S* pastSpans,
                 size_t ulSpans, std::string* pstrError) {
    return PKG_HashPassCopy(fd, ullFrom, ullTo, pulCrc, pastSpans, ulSpans, -1, pstrError);
}

int PKG_HashPassCopy(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, PKG_HASH_SPAN_S* pastSpans,
                     size_t ulSpans, int fdCopy, std::string* pstrError) {
    if (fdCopy >= 0 && pulCrc == nullptr) {
        *pstrError = "a copy needs every byte read";
        return -1;
    }
    if (ulSpans > kMaxSpans) {
        *pstrError = "more sub-images to hash than a package holds";
        return -1;
    }
    PKG_Buffer buf(PKG_HASH_PASS_MEMORY);
    if (!buf.Valid()) {
        *pstrError = "no memory for the check";
        return -1;
    }
    for (size_t i = 0; i < ulSpans; i++) {
        memset(pastSpans[i].aucSha256, 0, sizeof(pastSpans[i].aucSha256));
    }
    Pass pass(pastSpans, ulSpans, buf.Data(), fdCopy);
    uint32_t ulCrc = pulCrc != nullptr ? *pulCrc : 0;
    if (pass.Read(fd, ullFrom, ullTo, pulCrc != nullptr ? &ulCrc : nullptr, pstrError) != 0) {
        return -1;
    }
    pass.Finish();
    if (pass.CopyErrno() != 0) {
        *pstrError = std::string("cannot write the copy: ") + strerror(pass.CopyErrno());
        return -1;
    }
    if (pulCrc != nullptr) {
        *pulCrc = ulCrc;
    }
    return 0;
}
