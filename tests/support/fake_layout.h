// A small flash layout for the worker's tests: every component of the request on a partition of its
// own, in force while the scope lives.
#pragma once

#include "flash/layout.h"
#include "package/package.h"

// The package's table entries of the layout's components.
enum : uint32_t {
    kTestKernelImage = 0,
    kTestProgramImage = 1,
    kTestUbootImage = 2,
    kTestActiveXImage = 3,
    kTestUpdaterImage = kTestActiveXImage + UPDATE_PKG_UPDATER_FROM_ACTIVEX,
    kTestTableEntries = 16,
};

class TestLayoutScope {
  public:
    TestLayoutScope() : m_pstInForce(g_pstFlashLayout) {
        m_stLayout.ulSupportMask = 0x7ff;
        m_stLayout.pstPartInfo = m_astPartInfo;
        m_stLayout.astPart[PART_SLOT_KERNEL] = {kTestKernelImage, "/dev/mtd4"};
        m_stLayout.astPart[PART_SLOT_PROGRAM] = {kTestProgramImage, "/dev/mtd5"};
        m_stLayout.astPart[PART_SLOT_UBOOT] = {kTestUbootImage, "/dev/mtd1"};
        m_stLayout.astPart[PART_SLOT_ACTIVEX] = {kTestActiveXImage, "/dev/mtd6"};
        g_pstFlashLayout = &m_stLayout;
    }
    ~TestLayoutScope() { g_pstFlashLayout = m_pstInForce; }
    TestLayoutScope(const TestLayoutScope&) = delete;
    TestLayoutScope& operator=(const TestLayoutScope&) = delete;

  private:
    PART_INFO_S m_astPartInfo[PART_INFO_COUNT]{};  // no slave board: every size 0
    FLASH_LAYOUT_S m_stLayout{};
    const FLASH_LAYOUT_S* m_pstInForce;
};
