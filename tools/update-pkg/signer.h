// Signing packages, on the build host: key pairs and the signature trailer. The device only verifies
// (package/sign/signature.h).
#pragma once

#include <string>

#include "package/sign/signature.h"

// Writes a new P-256 key pair: strBase + ".key" (PEM, mode 0600) and strBase + ".pub" (PEM). 0, or -1 with
// *pstrError.
int PKG_GenerateKey(const std::string& strBase, std::string* pstrError);

// Signs the package in place with the PEM private key pszKeyFile: drops an old trailer, appends the new
// one and writes the CRC of the data region, trailer included, into the head. 0, or -1 with *pstrError.
int PKG_SignPackage(const char* pszFile, const char* pszKeyFile, std::string* pstrError);

// Signs the package read from fdIn (pszFile names it in messages) into fdOut, an empty regular file: the
// same bytes PKG_SignPackage leaves in place, written from the one read that hashes them. The CRC of
// fdIn's data region as it stands (an old trailer included) goes into *pulDataCrc from that read, for the
// caller to hold against the head before it keeps the output. 0, or -1 with *pstrError.
int PKG_SignPackageInto(int fdIn, int fdOut, const char* pszFile, const char* pszKeyFile,
                        uint32_t* pulDataCrc, std::string* pstrError);

// The public half of the PEM private key pszKeyFile, as a key that verifies (its file name the key's). 0, or
// -1 with *pstrError.
int PKG_PublicKeyOfPrivate(const char* pszKeyFile, PKG_PUBKEY_S* pstKey, std::string* pstrError);
