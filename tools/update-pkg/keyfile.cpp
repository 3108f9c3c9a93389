// The checks of a private key file before it signs, on its PEM text alone.
#include "keyfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "package/package_io.h"

int PKG_CheckPrivateKeyFile(const std::string& strFile, std::string* pstrError) {
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        *pstrError = "cannot open the key " + strFile + ": " + strerror(errno);
        return -1;
    }
    // A PEM key is a few hundred bytes; more than this is no key.
    std::vector<char> vec(65536);
    ssize_t lRead = UPDATE_ReadFull(fd.Get(), vec.data(), vec.size());
    if (lRead < 0) {
        *pstrError = "cannot read the key " + strFile + ": " + strerror(errno);
        return -1;
    }
    std::string strText(vec.data(), static_cast<size_t>(lRead));
    // PKCS#8 ("BEGIN ENCRYPTED PRIVATE KEY") and the older form's "Proc-Type: 4,ENCRYPTED" header.
    if (strText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        strText.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
        *pstrError = strFile +
                     " is an encrypted private key; update-pkg takes an unencrypted one (openssl ec -in " +
                     strFile + " -out PLAIN.key)";
        return -1;
    }
    if (strText.find("-----BEGIN ") == std::string::npos ||
        strText.find(" PRIVATE KEY-----") == std::string::npos) {
        *pstrError = strFile + " is not a PEM private key";
        return -1;
    }
    return 0;
}
