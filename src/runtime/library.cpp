// A shared library opened by its versioned name when a run first needs it, and its calls looked up.
#include "runtime/library.h"

#include <dlfcn.h>

#include "runtime/report.h"

UPDATE_Library::UPDATE_Library(const char* pszName)
    : m_pszName(pszName), m_pLib(dlopen(pszName, RTLD_NOW | RTLD_LOCAL)) {
    if (m_pLib == nullptr) {
        const char* pszWhy = dlerror();
        UPDATE_LOG(MOD_UPDATE, "Fail to load %s: %s\n", pszName, pszWhy != nullptr ? pszWhy : "");
    }
}

UPDATE_Library::~UPDATE_Library() {
    if (m_pLib != nullptr) {
        dlclose(m_pLib);
    }
}

void* UPDATE_Library::FindAddress(const char* pszCall) const {
    if (m_pLib == nullptr) {
        return nullptr;
    }
    void* pv = dlsym(m_pLib, pszCall);
    if (pv == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "Fail to find %s in %s\n", pszCall, m_pszName);
    }
    return pv;
}
