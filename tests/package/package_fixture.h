// A temporary directory with helpers to build, read and patch packages, and to catch log and console text.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "support/test_files.h"
#include "update-pkg/builder.h"

// Gives each test a temporary directory with an open log file in it, and the helpers that turn
// patterns into packages there. A test usually makes bytes with Pattern, packs them with Build,
// damages the file with Patch or PatchU32 and then reads back files or the log. SetUp has to run
// before anything else, since it opens the log and fills dir_; a derived fixture that overrides it
// must call it first.
class PackageDir : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        ASSERT_NE(nullptr, UPDATE_OpenLog(Path("update.log").c_str()));
    }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Path(const std::string& name) const { return tmp_ / name; }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(WriteFileText(path, bytes)) << path;
    }
    static std::string ReadBytes(const std::string& path) { return ReadFileText(path); }
    static void Patch(const std::string& path, long offset, const std::string& bytes) {
        // Without O_CREAT or O_TRUNC a missing file is an error and the bytes around the patch
        // stay as they are.
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), offset));
        close(fd);
    }
    static void PatchU32(const std::string& path, long offset, uint32_t value) {
        // The value is written in the byte order of the host.
        Patch(path, offset, std::string(reinterpret_cast<const char*>(&value), sizeof(value)));
    }
    // The same seed gives the same bytes on each call, so a test can rebuild its expected data
    // instead of keeping it.
    static std::string Pattern(size_t n, unsigned seed) {
        std::string s(n, '\0');
        uint32_t x = seed * 2654435761U + 1;
        for (char& c : s) {
            x = x * 1103515245U + 12345U;
            // The top byte is used because the low bits of such a generator repeat after very few
            // steps.
            c = static_cast<char>(x >> 24);
        }
        return s;
    }
    // Builds a package from (index, bytes) pairs with the example's versions and one board type.
    std::string Build(const std::vector<std::pair<uint32_t, std::string>>& images,
                      const std::string& name = "Program.bin", uint32_t count = UPDATE_PKG_MAX_HEAD_ENTRIES) {
        PKG_RECIPE_S recipe;
        recipe.strInnerVersion = "I1";
        recipe.strPubVersion = "B0117";
        recipe.vecBoards = {"NVR-TEST-BOARD"};
        recipe.ulCount = count;
        for (const auto& image : images) {
            // The file is named after the index and stays in the directory, so tests can compare
            // an extracted sub-image with it; a later Build with the same index overwrites it.
            std::string file = Path("image" + std::to_string(image.first));
            WriteBytes(file, image.second);
            PKG_IMAGE_S st;
            st.ulIndex = image.first;
            st.strFile = file;
            st.strName = "image" + std::to_string(image.first);
            recipe.vecImages.push_back(st);
        }
        std::string out = Path(name);
        std::string error;
        std::vector<std::string> warnings;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(0, PKG_Build(recipe, out.c_str(), &error, &warnings)) << error;
        return out;
    }
    std::string Log() const { return ReadBytes(Path("update.log")); }

    TempDir tmp_{"package_test"};
    std::string dir_;  // the directory of tmp_
};
