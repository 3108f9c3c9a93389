// A run context of the test's own for the life of the scope; the one before it comes back afterwards.
#pragma once

#include "flash/layout.h"
#include "runtime/run_context.h"

class RunContextScope {
  public:
    RunContextScope() : m_stPrevious(g_stRunContext) {}
    explicit RunContextScope(const UPDATE_PROGRESS_FILES_S& stFiles) : RunContextScope() {
        SetProgressFiles(stFiles);
    }
    ~RunContextScope() { g_stRunContext = m_stPrevious; }
    RunContextScope(const RunContextScope&) = delete;
    RunContextScope& operator=(const RunContextScope&) = delete;

    // The run's progress goes to stFiles (whose texts must outlive the scope).
    void SetProgressFiles(const UPDATE_PROGRESS_FILES_S& stFiles) {
        g_stRunContext.stProgressFiles = stFiles;
    }
    // pstLayout is the layout in force.
    void SetLayout(const FLASH_LAYOUT_S* pstLayout) { g_stRunContext.pstLayout = pstLayout; }
    // The layout in force is one that supports the component bits ulMask and has no partitions.
    void SetSupportMask(uint32_t ulMask) {
        m_stMaskLayout.ulSupportMask = ulMask;
        SetLayout(&m_stMaskLayout);
    }
    // An HTTP download gives up after lSeconds without data.
    void SetHttpStallSeconds(long lSeconds) { g_stRunContext.lHttpStallSeconds = lSeconds; }
    // A watch that did not stall waits uiSeconds for the worker to end.
    void SetWorkerEndWaitSeconds(unsigned int uiSeconds) {
        g_stRunContext.uiWorkerEndWaitSeconds = uiSeconds;
    }

  private:
    UPDATE_RUN_CONTEXT_S m_stPrevious;
    FLASH_LAYOUT_S m_stMaskLayout{};
};
