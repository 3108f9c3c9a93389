// Test helpers: a temporary directory removed with its contents, and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// A fresh directory "<$TMPDIR or /tmp>/<prefix>_XXXXXX", removed with everything in it when the
// object goes. If it cannot be made, path() is empty, ok() is false and Join() gives empty paths, so
// that nothing lands outside it; fixtures check ok() in SetUp.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix) {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            path_ = buf.data();
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // "<path>/<name>"; name may hold further slashes.
    std::string Join(const std::string& name) const {
        return path_.empty() ? std::string() : path_ + "/" + name;
    }
    std::string operator/(const std::string& name) const { return Join(name); }

  private:
    std::string path_;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents; false if it cannot be written whole.
inline bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
    return WriteFileBytes(path, data.data(), data.size());
}

inline bool WriteFileText(const std::string& path, const std::string& text) {
    return WriteFileBytes(path, text.data(), text.size());
}
