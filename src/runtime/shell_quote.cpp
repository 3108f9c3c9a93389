// The one way an outside word enters a shell command line.
#include "runtime/shell_quote.h"

#include <cstring>

// Lets a word through bare when its characters are on a short literal list; one character off the
// list gets the whole word quoted.
static bool IsPlainShellChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr would also match the terminating zero, hence the first test.
    return c != '\0' && strchr("_-./:@%+=,", c) != nullptr;
}

std::string FUNC_QuoteShellWord(const char* word) {
    if (word == nullptr || *word == '\0') {
        return "''";
    }
    bool plain = true;
    for (const char* p = word; *p != '\0'; ++p) {
        if (!IsPlainShellChar(*p)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (const char* p = word; *p != '\0'; ++p) {
        if (*p == '\'') {
            // Closes the quotes, adds an escaped quote and reopens: a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += *p;
        }
    }
    quoted += "'";
    return quoted;
}
