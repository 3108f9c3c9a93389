// Fuzz target: version texts from outside through the grammar and the order.
// Input: image text, a newline, board text (no newline: the board text is empty).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "version/ver_cmp.h"

namespace {

// An exactly sized heap copy, so that any read past its NUL is caught.
std::unique_ptr<char[]> Text(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

bool EndsInT(const char* psz) {
    size_t len = strlen(psz);
    return len > 0 && psz[len - 1] == 'T';
}

struct Parsed {
    int valid;
    int c = 0;
    char* pszValue;
    char* pszType;
    std::unique_ptr<char[]> value{new char[VER_VALUE_LEN]};
    std::unique_ptr<char[]> type{new char[VER_TYPE_LEN]};

    explicit Parsed(const char* psz) {
        pszValue = value.get();
        pszType = type.get();
        valid = VER_ParseVersion(psz, pszValue, pszType, &c);
        if ((valid != 0 && valid != 1) || (c != 0 && c != 1) ||
            memchr(pszValue, '\0', VER_VALUE_LEN) == nullptr ||
            memchr(pszType, '\0', VER_TYPE_LEN) == nullptr) {
            abort();
        }
    }
};

void Widths(const Parsed& img, const Parsed& board, int* pType, int* pValue) {
    VER_ChooseWidths(board.pszValue, img.c, board.c, pType, pValue);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The comparison reports on the console; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* pSep = static_cast<const uint8_t*>(memchr(data, '\n', size));
    size_t imgLen = pSep != nullptr ? static_cast<size_t>(pSep - data) : size;
    std::unique_ptr<char[]> img = Text(data, imgLen);
    std::unique_ptr<char[]> board = pSep != nullptr ? Text(pSep + 1, size - imgLen - 1) : Text(data, 0);

    int ab = VER_CmpVersion(img.get(), board.get());
    int ba = VER_CmpVersion(board.get(), img.get());
    if (ab < -1 || ab > 1 || ba < -1 || ba > 1) {
        abort();
    }
    // A text compares with itself as equal, or lets itself through when it ends in 'T'.
    if (VER_CmpVersion(img.get(), img.get()) != (EndsInT(img.get()) ? 1 : 0)) {
        abort();
    }
    if (EndsInT(img.get()) || EndsInT(board.get())) {
        if (ab != 1 || ba != 1) {
            abort();
        }
        return 0;
    }

    Parsed pImg(img.get());
    Parsed pBoard(board.get());
    if (!pImg.valid || !pBoard.valid) {
        if (ab != 0 || ba != 0) {
            abort();
        }
        return 0;
    }
    int typeAb = 0;
    int valueAb = 0;
    int typeBa = 0;
    int valueBa = 0;
    Widths(pImg, pBoard, &typeAb, &valueAb);
    Widths(pBoard, pImg, &typeBa, &valueBa);
    if (typeAb != typeBa || valueAb != valueBa) {
        return 0;
    }
    if (strncmp(pImg.pszType, pBoard.pszType, static_cast<size_t>(typeAb)) != 0) {
        // Another type is refused both ways.
        if (ab != -1 || ba != -1) {
            abort();
        }
    } else if (ab != -ba) {
        abort();
    }
    return 0;
}
