// One read of a package feeding its CRC and the SHA-256 of its signed sub-images at the same time.
#include "package/sign/hash_pass.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "package/crc32_mpeg2.h"
#include "package/package_io.h"
#include "package/sign/crypto.h"

namespace {

constexpr size_t kChunk = 128U * 1024U;
constexpr size_t kChunks = PKG_HASH_PASS_MEMORY / kChunk;
// More threads than sub-images gain nothing; past a few the reader and the memory bus set the pace.
constexpr size_t kMaxHashers = 4;

struct Chunk {
    unsigned char* puc = nullptr;
    uint64_t ullPos = 0;
    size_t ulLen = 0;
    int iRefs = 0;  // holders: the reader while it folds the CRC, and each hasher it was queued for
};

// The spans one hasher owns (each span is hashed by one hasher alone, in file order) and its queue.
struct Hasher {
    std::vector<size_t> vecSpans;
    uint64_t ullBytes = 0;
    std::deque<Chunk*> queChunks;
    bool bThread = false;  // served by its own thread; else by the reader, chunk after chunk
};

class Pass {
  public:
    Pass(std::vector<PKG_HASH_SPAN_S>* pvecSpans, unsigned char* pucBuf);
    // Joins the hashers: every queued chunk is hashed first.
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Reads [ullFrom, ullTo) (pulCrc) or the spans' bytes in it, chunk by chunk.
    int Read(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError);
    // The digests, once every hasher is done.
    void Finish();

  private:
    void Start();
    void Stop();
    void Serve(Hasher* pstHasher);
    void Feed(const Hasher& stHasher, const Chunk& stChunk);
    bool Overlaps(const Hasher& stHasher, const Chunk& stChunk) const;
    Chunk* TakeFree();
    void Release(Chunk* pstChunk);
    int ReadRange(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError);

    std::vector<PKG_HASH_SPAN_S>& m_vecSpans;
    std::vector<std::unique_ptr<PKG_Sha256>> m_vecSha;
    Chunk m_astChunks[kChunks];
    std::vector<Chunk*> m_vecFree;
    std::vector<Hasher> m_vecHashers;
    std::vector<std::thread> m_vecThreads;
    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvFree;
    bool m_bStop = false;
};

Pass::Pass(std::vector<PKG_HASH_SPAN_S>* pvecSpans, unsigned char* pucBuf) : m_vecSpans(*pvecSpans) {
    for (size_t i = 0; i < kChunks; i++) {
        m_astChunks[i].puc = pucBuf + i * kChunk;
        m_vecFree.push_back(&m_astChunks[i]);
    }
    for (size_t i = 0; i < m_vecSpans.size(); i++) {
        m_vecSha.emplace_back(new PKG_Sha256);
    }
    // The spans, longest first, each to the hasher with the fewest bytes so far.
    unsigned uiCores = std::max(1U, std::thread::hardware_concurrency());
    size_t ulHashers =
        std::min({m_vecSpans.size(), kMaxHashers, static_cast<size_t>(std::max(1U, uiCores - 1))});
    m_vecHashers.resize(ulHashers);
    std::vector<size_t> vecOrder(m_vecSpans.size());
    for (size_t i = 0; i < vecOrder.size(); i++) {
        vecOrder[i] = i;
    }
    std::stable_sort(vecOrder.begin(), vecOrder.end(), [this](size_t a, size_t b) {
        return m_vecSpans[a].ullLength > m_vecSpans[b].ullLength;
    });
    for (size_t ulSpan : vecOrder) {
        Hasher& stLeast =
            *std::min_element(m_vecHashers.begin(), m_vecHashers.end(),
                              [](const Hasher& a, const Hasher& b) { return a.ullBytes < b.ullBytes; });
        stLeast.vecSpans.push_back(ulSpan);
        stLeast.ullBytes += m_vecSpans[ulSpan].ullLength;
    }
    if (uiCores > 1) {
        Start();
    }
}

Pass::~Pass() {
    Stop();
}

void Pass::Start() {
    for (Hasher& stHasher : m_vecHashers) {
        try {
            m_vecThreads.emplace_back(&Pass::Serve, this, &stHasher);
            stHasher.bThread = true;
        } catch (const std::system_error&) {
            // No thread for this one: the reader hashes its spans itself.
        }
    }
}

void Pass::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWork.notify_all();
    for (std::thread& th : m_vecThreads) {
        th.join();
    }
    m_vecThreads.clear();
}

void Pass::Serve(Hasher* pstHasher) {
    for (;;) {
        Chunk* pstChunk = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvWork.wait(lock, [&] { return !pstHasher->queChunks.empty() || m_bStop; });
            if (pstHasher->queChunks.empty()) {
                return;
            }
            pstChunk = pstHasher->queChunks.front();
            pstHasher->queChunks.pop_front();
        }
        Feed(*pstHasher, *pstChunk);
        Release(pstChunk);
    }
}

bool Pass::Overlaps(const Hasher& stHasher, const Chunk& stChunk) const {
    for (size_t ulSpan : stHasher.vecSpans) {
        const PKG_HASH_SPAN_S& stSpan = m_vecSpans[ulSpan];
        if (std::max(stSpan.ullOffset, stChunk.ullPos) <
            std::min(stSpan.ullOffset + stSpan.ullLength, stChunk.ullPos + stChunk.ulLen)) {
            return true;
        }
    }
    return false;
}

void Pass::Feed(const Hasher& stHasher, const Chunk& stChunk) {
    for (size_t ulSpan : stHasher.vecSpans) {
        const PKG_HASH_SPAN_S& stSpan = m_vecSpans[ulSpan];
        uint64_t ullFrom = std::max(stSpan.ullOffset, stChunk.ullPos);
        uint64_t ullTo = std::min(stSpan.ullOffset + stSpan.ullLength, stChunk.ullPos + stChunk.ulLen);
        if (ullFrom < ullTo) {
            m_vecSha[ulSpan]->Update(stChunk.puc + (ullFrom - stChunk.ullPos),
                                     static_cast<size_t>(ullTo - ullFrom));
        }
    }
}

Chunk* Pass::TakeFree() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvFree.wait(lock, [this] { return !m_vecFree.empty(); });
    Chunk* pstChunk = m_vecFree.back();
    m_vecFree.pop_back();
    return pstChunk;
}

void Pass::Release(Chunk* pstChunk) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--pstChunk->iRefs > 0) {
            return;
        }
        m_vecFree.push_back(pstChunk);
    }
    m_cvFree.notify_one();
}

int Pass::ReadRange(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, std::string* pstrError) {
    for (uint64_t ullPos = ullFrom; ullPos < ullTo;) {
        Chunk* pstChunk = TakeFree();
        size_t ulLen = static_cast<size_t>(std::min<uint64_t>(kChunk, ullTo - ullPos));
        errno = 0;
        if (PKG_ReadAt(fd, ullPos, pstChunk->puc, ulLen) != 0) {
            *pstrError =
                std::string("cannot read the package: ") + (errno != 0 ? strerror(errno) : "it ends early");
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecFree.push_back(pstChunk);
            return -1;
        }
        pstChunk->ullPos = ullPos;
        pstChunk->ulLen = ulLen;
        pstChunk->iRefs = 1;
        bool bQueued = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Hasher& stHasher : m_vecHashers) {
                if (stHasher.bThread && Overlaps(stHasher, *pstChunk)) {
                    stHasher.queChunks.push_back(pstChunk);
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
        for (const Hasher& stHasher : m_vecHashers) {
            if (!stHasher.bThread) {
                Feed(stHasher, *pstChunk);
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
    std::vector<std::pair<uint64_t, uint64_t>> vecRanges;
    for (const PKG_HASH_SPAN_S& stSpan : m_vecSpans) {
        uint64_t ullStart = std::max(stSpan.ullOffset, ullFrom);
        uint64_t ullEnd = std::min(stSpan.ullOffset + stSpan.ullLength, ullTo);
        if (ullStart < ullEnd) {
            vecRanges.emplace_back(ullStart, ullEnd);
        }
    }
    std::sort(vecRanges.begin(), vecRanges.end());
    for (size_t i = 0; i < vecRanges.size();) {
        uint64_t ullStart = vecRanges[i].first;
        uint64_t ullEnd = vecRanges[i].second;
        for (i++; i < vecRanges.size() && vecRanges[i].first <= ullEnd; i++) {
            ullEnd = std::max(ullEnd, vecRanges[i].second);
        }
        if (ReadRange(fd, ullStart, ullEnd, nullptr, pstrError) != 0) {
            return -1;
        }
    }
    return 0;
}

void Pass::Finish() {
    Stop();
    for (size_t i = 0; i < m_vecSpans.size(); i++) {
        m_vecSha[i]->Finish(m_vecSpans[i].aucSha256);
    }
}

}  // namespace

int PKG_HashPass(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc,
                 std::vector<PKG_HASH_SPAN_S>* pvecSpans, std::string* pstrError) {
    PKG_Buffer buf(PKG_HASH_PASS_MEMORY);
    if (!buf.Valid()) {
        *pstrError = "no memory for the check";
        return -1;
    }
    for (PKG_HASH_SPAN_S& stSpan : *pvecSpans) {
        memset(stSpan.aucSha256, 0, sizeof(stSpan.aucSha256));
    }
    Pass pass(pvecSpans, buf.Data());
    uint32_t ulCrc = pulCrc != nullptr ? *pulCrc : 0;
    if (pass.Read(fd, ullFrom, ullTo, pulCrc != nullptr ? &ulCrc : nullptr, pstrError) != 0) {
        return -1;
    }
    pass.Finish();
    if (pulCrc != nullptr) {
        *pulCrc = ulCrc;
    }
    return 0;
}
