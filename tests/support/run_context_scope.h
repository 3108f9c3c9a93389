// A run context of the test's own for the life of the scope; the one before it comes back afterwards.
#pragma once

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
    // An HTTP download gives up after lSeconds without data.
    void SetHttpStallSeconds(long lSeconds) { g_stRunContext.lHttpStallSeconds = lSeconds; }
    // The board's identity is read from pstProbes (null: the device's own probes).
    void SetIdentity(const UPDATE_GATE_PROBES_S* pstProbes) { g_stRunContext.pstIdentity = pstProbes; }

  private:
    UPDATE_RUN_CONTEXT_S m_stPrevious;
};
