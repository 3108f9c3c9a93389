// A stand-in for the flash's device nodes: every node opens (on /dev/null) and answers the geometry
// request with one geometry; any other request fails as it would on a plain file.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/process.h"

class FakeMtdNodes : public FLASH_DeviceNodes {
  public:
    // Room for every image: 256 MiB of 2048-byte pages with 64 spare bytes.
    FakeMtdNodes() {
        geometry.size = 0x10000000;
        geometry.writesize = 2048;
        geometry.oobsize = 64;
    }
    mtd_info_user geometry{};

    int Open(const char*, int) override { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
    int Ioctl(int, unsigned long request, void* arg) override {
        if (request == MEMGETINFO) {
            *static_cast<mtd_info_user*>(arg) = geometry;
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

// A stand-in board (processes, clock and files in one object) with FakeMtdNodes, in place while the
// scope lives.
template <class Board>
class FakeBoardScope {
  public:
    explicit FakeBoardScope(Board& board)
        : m_processes(board), m_clock(board), m_files(board), m_nodes(m_mtd) {}

  private:
    UPDATE_ProcessesScope m_processes;
    UPDATE_ClockScope m_clock;
    UPDATE_FilesScope m_files;
    FakeMtdNodes m_mtd;
    FLASH_DeviceNodesScope m_nodes;
};
