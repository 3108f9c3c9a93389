// A shared library opened by its versioned name when a run first needs it, and its calls looked up.
#pragma once

// Opens the library at construction (the reason logged when it is missing) and closes it again at
// destruction unless Keep() was called: a library whose calls were all found serves the rest of the run.
class UPDATE_Library {
  public:
    explicit UPDATE_Library(const char* pszName);
    ~UPDATE_Library();
    UPDATE_Library(const UPDATE_Library&) = delete;
    UPDATE_Library& operator=(const UPDATE_Library&) = delete;

    bool IsOpen() const { return m_pLib != nullptr; }
    // The call pszCall into *ppfn; false (logged) when the library is not open or lacks it.
    template <typename T>
    bool Find(const char* pszCall, T* ppfn) const {
        *ppfn = reinterpret_cast<T>(FindAddress(pszCall));
        return *ppfn != nullptr;
    }
    // Leaves the library open until the process ends.
    void Keep() { m_pLib = nullptr; }

  private:
    void* FindAddress(const char* pszCall) const;

    const char* m_pszName;
    void* m_pLib;
};
