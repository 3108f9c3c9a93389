// Streams owned by one scope: a FILE* closed with fclose, a pipe closed with pclose.
#pragma once

#include <cstdio>
#include <memory>

struct UPDATE_FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using UPDATE_File = std::unique_ptr<FILE, UPDATE_FileCloser>;

struct UPDATE_PipeCloser {
    void operator()(FILE* fp) const { pclose(fp); }
};
using UPDATE_Pipe = std::unique_ptr<FILE, UPDATE_PipeCloser>;
