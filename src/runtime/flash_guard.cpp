// The one rule between the run's reboot and its flash writes.
#include "runtime/flash_guard.h"

#include "runtime/report.h"
#include "runtime/text.h"

UPDATE_FlashGuard g_stFlashGuard;

int UPDATE_FlashGuard::Begin() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRebootDecided || m_szIncompleteDev[0] != '\0') {
        return -1;
    }
    m_iWritesUnderWay++;
    return 0;
}

void UPDATE_FlashGuard::End() {
    // Notified under the lock: the reboot may follow at once, and the condition must no longer be in
    // use by this thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_iWritesUnderWay > 0) {
        m_iWritesUnderWay--;
    }
    m_Cond.notify_all();
}

void UPDATE_FlashGuard::DecideReboot(void (*pfnWaiting)()) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bRebootDecided = true;
    if (m_iWritesUnderWay > 0) {
        if (pfnWaiting != nullptr) {
            pfnWaiting();
        }
        m_Cond.wait(lock, [this] { return m_iWritesUnderWay == 0; });
    }
}

bool UPDATE_FlashGuard::IsRebootDecided() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bRebootDecided;
}

void UPDATE_FlashGuard::MarkIncomplete(const char* pszDev) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_szIncompleteDev[0] == '\0') {
        UPDATE_CopyText(m_szIncompleteDev, pszDev != nullptr && pszDev[0] != '\0' ? pszDev : "?");
    }
}

bool UPDATE_FlashGuard::IsIncomplete(char* pszDev, size_t ulSize) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (pszDev != nullptr) {
        UPDATE_CopyText(pszDev, ulSize, m_szIncompleteDev);
    }
    return m_szIncompleteDev[0] != '\0';
}

void UPDATE_FlashGuard::ClearIncomplete() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_szIncompleteDev[0] = '\0';
}

namespace {

void LogWaiting() {
    UPDATE_LOG(MOD_UPDATE, "the reboot waits for the flash write under way");
}

}  // namespace

int UPDATE_BeginFlashWrite() {
    return g_stFlashGuard.Begin();
}

void UPDATE_EndFlashWrite() {
    g_stFlashGuard.End();
}

void UPDATE_DecideReboot() {
    g_stFlashGuard.DecideReboot(LogWaiting);
}

int UPDATE_IsRebootDecided() {
    return g_stFlashGuard.IsRebootDecided() ? 1 : 0;
}

void UPDATE_MarkFlashIncomplete(const char* pszDev) {
    UPDATE_LOG(MOD_UPDATE, "%s is left without a whole image: no further erase, no reboot.\n",
               pszDev != nullptr ? pszDev : "?");
    g_stFlashGuard.MarkIncomplete(pszDev);
}

int UPDATE_IsFlashIncomplete() {
    return g_stFlashGuard.IsIncomplete(nullptr, 0) ? 1 : 0;
}

const char* UPDATE_FlashIncompleteDev() {
    static thread_local char s_szDev[UPDATE_FLASH_DEV_LEN];
    g_stFlashGuard.IsIncomplete(s_szDev, sizeof s_szDev);
    return s_szDev;
}

void UPDATE_ClearFlashIncomplete() {
    g_stFlashGuard.ClearIncomplete();
}
