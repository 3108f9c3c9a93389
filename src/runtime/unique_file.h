// Streams owned by one scope: a FILE* closed with fclose, a pipe closed with pclose.
#pragma once

#include <cstdio>
#include <memory>

struct UPDATE_FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using UPDATE_File = std::unique_ptr<FILE, UPDATE_FileCloser>;

// A pipe from popen is closed with pclose; a stand-in stream (a test's) names its own closing routine.
struct UPDATE_PipeCloser {
    int (*pfnClose)(FILE* fp) = pclose;
    void operator()(FILE* fp) const { pfnClose(fp); }
};
using UPDATE_Pipe = std::unique_ptr<FILE, UPDATE_PipeCloser>;
