// A strict reader of JSON text (RFC 8259) for the tests of update-pkg's --json output: the text must be valid
// UTF-8, every value well formed, nothing after the document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pkgtest {

// Holds a JSON document as a tree of Json values and builds that tree from text by recursive
// descent. Parse first checks the whole text as UTF-8, then rewinds the shared cursor pos_ and
// lets Value call itself for nested arrays and objects, with String, Hex4 and Append decoding
// strings. The methods report failure by returning false and leave pos_ near the trouble, which is
// where Parse gets the byte offset of its message. The tests then walk the tree through type,
// members, items and Get.
struct Json {
    // Says which of the fields below carries the value; the others keep their defaults.
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    bool b = false;
    double number = 0;
    std::string text;                                   // UTF-8; a lone surrogate \udcXX kept as "\\udcXX"
    std::vector<Json> items;                            // array
    // A vector and not a map, since manual_test.cpp compares the order of the top-level keys with
    // the page.
    std::vector<std::pair<std::string, Json>> members;  // object, in order
    // Linear search giving a pointer into members, valid only while this Json lives and its
    // members do not change. A value that is not an object has no members and so yields nullptr.
    const Json* Get(const std::string& key) const {
        for (const auto& m : members) {
            if (m.first == key) {
                return &m.second;
            }
        }
        return nullptr;
    }
    static const char* TypeName(Type t) {
        // Indexed by the enum value, so the order must follow Type. The words matter too:
        // manual_test.cpp searches for them in the type column of the page.
        static const char* const kNames[] = {"null", "boolean", "number", "string", "array", "object"};
        return kNames[t];
    }
};

class JsonReader {
  public:
    // Parses text into *out; false with *error naming the byte offset.
    static bool Parse(const std::string& text, Json* out, std::string* error) {
        // The reader keeps only a reference to text, which is enough because it does not outlive
        // this call.
        JsonReader r(text);
        if (!r.ValidUtf8()) {
            *error = "not valid UTF-8 at byte " + std::to_string(r.pos_);
            return false;
        }
        // ValidUtf8 used the same cursor and left it at the end of the text.
        r.pos_ = 0;
        if (!r.Value(out, 0)) {
            *error = "bad JSON at byte " + std::to_string(r.pos_);
            return false;
        }
        // Blanks may follow the document; whatever else remains makes the parse fail, such as the
        // 1 of "01".
        r.Blank();
        if (r.pos_ != text.size()) {
            *error = "text after the document at byte " + std::to_string(r.pos_);
            return false;
        }
        return true;
    }

  private:
    explicit JsonReader(const std::string& text) : s_(text) {}
    bool ValidUtf8() {
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
        size_t n = s_.size();
        for (pos_ = 0; pos_ < n;) {
            unsigned char c = p[pos_];
            // The lead byte gives the sequence length. 0x80 to 0xc1 and 0xf5 upward get 0:
            // continuation bytes, leads of overlong two-byte forms and leads beyond U+10FFFF.
            size_t len = c < 0x80                 ? 1
                         : c >= 0xc2 && c <= 0xdf ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
            if (len == 0 || pos_ + len > n) {
                return false;
            }
            // Some leads narrow the range of the second byte: e0 and f0 raise the minimum to shut
            // out overlong forms, ed lowers the maximum to shut out surrogates, f4 to stop at
            // U+10FFFF. So ed a0 80 fails because a0 is above 9f.
            unsigned lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
            unsigned hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
            for (size_t i = 1; i < len; i++) {
                unsigned char d = p[pos_ + i];
                if (d < (i == 1 ? lo : 0x80) || d > (i == 1 ? hi : 0xbf)) {
                    return false;
                }
            }
            pos_ += len;
        }
        return true;
    }
    void Blank() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) {
            pos_++;
        }
    }
    // Moves the cursor only on a match, so callers can try alternatives one after another. At the
    // end of the text the comparison simply fails.
    bool Literal(const char* word) {
        std::string w = word;
        if (s_.compare(pos_, w.size(), w) != 0) {
            return false;
        }
        pos_ += w.size();
        return true;
    }
    static void Append(std::string* out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xc0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xe0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            *out += static_cast<char>(0xf0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    // Reads exactly four hex digits. On a bad digit the cursor is already past it, so a caller
    // that wants to go on must restore pos_ itself.
    bool Hex4(uint32_t* cp) {
        if (pos_ + 4 > s_.size()) {
            return false;
        }
        *cp = 0;
        for (int i = 0; i < 4; i++) {
            char c = s_[pos_++];
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (v < 0) {
                return false;
            }
            *cp = *cp * 16 + static_cast<uint32_t>(v);
        }
        return true;
    }
    bool String(std::string* out) {
        if (!Literal("\"")) {
            return false;
        }
        for (;;) {
            if (pos_ >= s_.size()) {
                return false;
            }
            unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') {
                return true;
            }
            // Control characters must be escaped in JSON. c is unsigned, so UTF-8 bytes from 0x80
            // up pass and are copied as they are.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) {
                return false;
            }
            char e = s_[pos_++];
            const char* simple = "\"\\/bfnrt";
            const char* mapped = "\"\\/\b\f\n\r\t";
            // simple and mapped run in parallel, position by position. strchr would also find the
            // terminating NUL, hence the test of e first.
            if (const char* at = e != '\0' ? strchr(simple, e) : nullptr) {
                *out += mapped[at - simple];
                continue;
            }
            uint32_t cp = 0;
            if (e != 'u' || !Hex4(&cp)) {
                return false;
            }
            if (cp >= 0xd800 && cp <= 0xdbff && s_.compare(pos_, 2, "\\u") == 0) {
                size_t keep = pos_;
                pos_ += 2;
                uint32_t lo = 0;
                if (Hex4(&lo) && lo >= 0xdc00 && lo <= 0xdfff) {
                    Append(out, 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00));
                    continue;
                }
                // Not a low surrogate: go back, so that the second escape is read again on its own
                // in the next round.
                pos_ = keep;
            }
            if (cp >= 0xd800 && cp <= 0xdfff) {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\u%04x", cp);
                *out += buf;  // a lone surrogate, kept visible
            } else {
                Append(out, cp);
            }
        }
    }
    bool Value(Json* v, int depth) {
        // Bounds the recursion. The document is at depth 0, so 33 nested arrays are accepted and a
        // 34th is refused.
        if (depth > 32) {
            return false;
        }
        Blank();
        if (pos_ >= s_.size()) {
            return false;
        }
        char c = s_[pos_];
        if (c == '{') {
            pos_++;
            v->type = Json::kObject;
            Blank();
            if (Literal("}")) {
                return true;
            }
            for (;;) {
                Blank();
                std::string key;
                Json item;
                if (!String(&key)) {
                    return false;
                }
                Blank();
                if (!Literal(":") || !Value(&item, depth + 1)) {
                    return false;
                }
                if (v->Get(key) != nullptr) {
                    return false;  // a key twice
                }
                v->members.emplace_back(key, item);
                Blank();
                if (Literal("}")) {
                    return true;
                }
                if (!Literal(",")) {
                    return false;
                }
            }
        }
        if (c == '[') {
            pos_++;
            v->type = Json::kArray;
            Blank();
            if (Literal("]")) {
                return true;
            }
            for (;;) {
                Json item;
                // A comma must be followed by a value: in "[1,]" the bracket reaches the number
                // branch of Value and fails there.
                if (!Value(&item, depth + 1)) {
                    return false;
                }
                v->items.push_back(item);
                Blank();
                if (Literal("]")) {
                    return true;
                }
                if (!Literal(",")) {
                    return false;
                }
            }
        }
        if (c == '"') {
            v->type = Json::kString;
            return String(&v->text);
        }
        if (Literal("true") || Literal("false")) {
            v->type = Json::kBool;
            // Both words end in e; four characters back stands the t of "true" but the a of
            // "false".
            v->b = s_[pos_ - 1] == 'e' && s_[pos_ - 4] == 't';
            return true;
        }
        if (Literal("null")) {
            v->type = Json::kNull;
            return true;
        }
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        size_t start = pos_;
        // Takes a run of digits and tells whether there was at least one, which rejects "-", "1."
        // and "1e".
        auto digits = [this] {
            size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                pos_++;
            }
            return pos_ > from;
        };
        Literal("-");
        // A leading 0 stands alone, so no further digits are taken here.
        if (Literal("0")) {
        } else if (!digits()) {
            return false;
        }
        if (Literal(".") && !digits()) {
            return false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            pos_++;
            // At most one sign: after a plus no minus is tried, and "1e+-5" fails for want of
            // digits.
            if (!Literal("+")) {
                Literal("-");
            }
            if (!digits()) {
                return false;
            }
        }
        v->type = Json::kNumber;
        v->number = std::stod(s_.substr(start, pos_ - start));
        return true;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace pkgtest
