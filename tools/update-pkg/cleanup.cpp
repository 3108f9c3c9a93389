// Temporary files removed when a signal ends the tool: a fixed table the handler reads without locks.
#include "cleanup.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace {

struct Slot {
    volatile sig_atomic_t iUsed;
    bool bFolder;
    char szPath[PATH_MAX];
};

Slot g_astSlots[PKG_CLEANUP_SLOTS];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int iSig) {
    // Files first, then the folders that held them.
    for (int iPass = 0; iPass < 2; iPass++) {
        for (int i = 0; i < PKG_CLEANUP_SLOTS; i++) {
            if (g_astSlots[i].iUsed != 0 && g_astSlots[i].bFolder == (iPass == 1)) {
                if (g_astSlots[i].bFolder) {
                    rmdir(g_astSlots[i].szPath);
                } else {
                    unlink(g_astSlots[i].szPath);
                }
            }
        }
    }
    signal(iSig, SIG_DFL);
    raise(iSig);
}

void InstallOnce() {
    static bool bInstalled = false;
    if (bInstalled) {
        return;
    }
    bInstalled = true;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int iSig : kSignals) {
        sigaddset(&sa.sa_mask, iSig);
    }
    for (int iSig : kSignals) {
        struct sigaction old {};
        // A signal ignored by the caller (nohup) stays ignored.
        if (sigaction(iSig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(iSig, &sa, nullptr);
        }
    }
}

}  // namespace

void PKG_RemoveOnSignal::Hold(const std::string& strPath, bool bFolder) {
    Release();
    if (strPath.size() >= PATH_MAX) {
        return;
    }
    InstallOnce();
    for (int i = 0; i < PKG_CLEANUP_SLOTS; i++) {
        if (g_astSlots[i].iUsed == 0) {
            memcpy(g_astSlots[i].szPath, strPath.c_str(), strPath.size() + 1);
            g_astSlots[i].bFolder = bFolder;
            g_astSlots[i].iUsed = 1;
            m_iSlot = i;
            return;
        }
    }
}

void PKG_RemoveOnSignal::Release() {
    if (m_iSlot >= 0) {
        g_astSlots[m_iSlot].iUsed = 0;
        m_iSlot = -1;
    }
}

PKG_SignalsHeld::PKG_SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int iSig : kSignals) {
        sigaddset(&set, iSig);
    }
    sigprocmask(SIG_BLOCK, &set, &m_stOld);
}

PKG_SignalsHeld::~PKG_SignalsHeld() {
    sigprocmask(SIG_SETMASK, &m_stOld, nullptr);
}
