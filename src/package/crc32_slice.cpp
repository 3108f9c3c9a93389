// CRC-32/MPEG-2 by tables: the byte-wise definition and slicing by 8 and by 16 bytes.
#include "package/crc32_paths.h"

namespace {

struct Tables {
    uint32_t t[16][256];
};

constexpr Tables MakeTables() {
    Tables tab{};
    for (uint32_t i = 0; i < 256; i++) {
        // The byte enters at the top and is shifted out bit by bit. For i = 1, seven shifts give
        // 0x80000000 and the eighth drops that bit and leaves the polynomial, so t[0][1] is
        // 0x04C11DB7.
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++) {
            c = (c & 0x80000000U) != 0 ? (c << 1) ^ kCrc32Poly : (c << 1);
        }
        tab.t[0][i] = c;
    }
    // t[k][i]: the contribution of byte i followed by k zero bytes.
    for (int k = 1; k < 16; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = tab.t[k - 1][i];
            tab.t[k][i] = (prev << 8) ^ tab.t[0][prev >> 24];
        }
    }
    return tab;
}

// Being constexpr, the tables are built at compile time and need no initialisation at run time.
constexpr Tables kTab = MakeTables();

inline uint32_t LoadBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The top byte of w is followed by three more bytes of the word and the k bytes after it, hence
// table k + 3; the lowest byte is followed by k alone.
inline uint32_t Slice4(uint32_t w, int k) {
    return kTab.t[k + 3][w >> 24] ^ kTab.t[k + 2][(w >> 16) & 0xff] ^ kTab.t[k + 1][(w >> 8) & 0xff] ^
           kTab.t[k][w & 0xff];
}

}  // namespace

uint32_t CRC32_Bytewise(const unsigned char* p, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; i++) {
        crc = (crc << 8) ^ kTab.t[0][(crc >> 24) ^ p[i]];
    }
    return crc;
}

uint32_t CRC32_Slice8(const unsigned char* p, size_t n, uint32_t crc) {
    while (n >= 8) {
        // The running value overlaps only the first four bytes. Their word has four bytes behind
        // it in this step, so it takes k = 4 and the second word k = 0.
        crc = Slice4(LoadBe32(p) ^ crc, 4) ^ Slice4(LoadBe32(p + 4), 0);
        p += 8;
        n -= 8;
    }
    return CRC32_Bytewise(p, n, crc);
}

uint32_t CRC32_Slice16(const unsigned char* p, size_t n, uint32_t crc) {
    while (n >= 16) {
        crc = Slice4(LoadBe32(p) ^ crc, 12) ^ Slice4(LoadBe32(p + 4), 8) ^ Slice4(LoadBe32(p + 8), 4) ^
              Slice4(LoadBe32(p + 12), 0);
        p += 16;
        n -= 16;
    }
    return CRC32_Bytewise(p, n, crc);
}

// Works through b from its highest bit: r is multiplied by x and reduced, then a is added where
// the bit is set. With b = 2, r becomes a at bit 1 and a * x modulo P at bit 0.
uint32_t CRC32_MulMod(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int i = 31; i >= 0; i--) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ kCrc32Poly : (r << 1);
        if (((b >> i) & 1U) != 0) {
            r ^= a;
        }
    }
    return r;
}
