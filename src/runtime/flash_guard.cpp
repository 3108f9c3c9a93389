// The one rule between the run's reboot and its flash writes.
#include "runtime/flash_guard.h"

#include "runtime/report.h"

UPDATE_FlashGuard g_stFlashGuard;

int UPDATE_FlashGuard::Begin() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRebootDecided) {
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
