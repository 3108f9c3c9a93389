// The one package file a run writes from: one that no other user can change while the run reads it.
#pragma once

#include <cstddef>

// Leaves pszBinFile as it is when no other user can change the file or replace it under its name
// (runtime/trusted_file.h); otherwise copies it, read through a descriptor that follows no link, into
// the run's directory and makes pszBinFile (ulSize bytes) name the copy. 0 when the path stands, 1
// when it names the copy now, -1 after a message.
int PKG_UseTrustedPackage(char* pszBinFile, size_t ulSize);
