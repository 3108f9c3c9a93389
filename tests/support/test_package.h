// A package for the worker's tests, made by the package tool's builder in the test's folder: the
// components of the test layout (fake_layout.h), each image a few bytes of its own.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_layout.h"
#include "support/test_files.h"
#include "update-pkg/builder.h"

struct TestPackageContents {
    std::string strInnerVersion = "V1.2.3";
    std::string strPubVersion = "B0117";
    std::string strBoard = "NVR-TEST";  // the one board the package is for
    bool bUboot = true;                 // it carries the boot loader
    bool bUpdater = true;               // and an updater
};

// The bytes of the image at table index ulIndex.
inline std::string TestImage(uint32_t ulIndex) {
    return std::string(64 + ulIndex, static_cast<char>('a' + ulIndex));
}

// Builds the package at strOut, its image files in strImageDir; true once it is there.
inline bool BuildTestPackage(const std::string& strImageDir, const std::string& strOut,
                             const TestPackageContents& stContents) {
    PKG_RECIPE_S stRecipe;
    stRecipe.strInnerVersion = stContents.strInnerVersion;
    stRecipe.strNote = "note";
    stRecipe.strPubVersion = stContents.strPubVersion;
    stRecipe.vecBoards = {stContents.strBoard};
    std::vector<uint32_t> vecIndexes = {kTestKernelImage, kTestProgramImage, kTestActiveXImage};
    if (stContents.bUboot) {
        vecIndexes.push_back(kTestUbootImage);
    }
    if (stContents.bUpdater) {
        vecIndexes.push_back(kTestUpdaterImage);
    }
    mkdir(strImageDir.c_str(), 0755);
    for (uint32_t ulIndex : vecIndexes) {
        PKG_IMAGE_S stImage;
        stImage.ulIndex = ulIndex;
        stImage.strFile = strImageDir + "/image" + std::to_string(ulIndex);
        if (!WriteFileText(stImage.strFile, TestImage(ulIndex))) {
            return false;
        }
        stRecipe.vecImages.push_back(stImage);
    }
    std::string strError;
    std::vector<std::string> vecWarnings;
    return PKG_Build(stRecipe, strOut.c_str(), &strError, &vecWarnings) == 0;
}
