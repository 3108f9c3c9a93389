// Stand-ins for the flash's device nodes: nodes that open on /dev/null and answer only the geometry
// request (FakeMtdNodes), and nodes that are files of the test (FileMtdNodes).
#pragma once

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "support/test_files.h"

// Every node opens (on /dev/null) and answers the geometry request with one geometry; any other request
// fails as it would on a plain file.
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

// The flash's nodes as files of the test: each node a file of its own, erased to 0xff by MEMERASE,
// with NAND blocks of 128 KiB, pages of 2048 bytes and 64 spare bytes, and a size per node.
class FileMtdNodes : public FLASH_DeviceNodes {
  public:
    explicit FileMtdNodes(const TempDir& dir) : m_dir(dir) {}
    std::map<std::string, uint32_t> sizes;  // node -> bytes; 8 MiB when not named
    std::string File(const std::string& node) const { return m_dir / node.substr(node.rfind('/') + 1); }

    int Open(const char* path, int flags) override {
        int fd = open(File(path).c_str(), (flags & O_ACCMODE) | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_nodes[fd] = path;
        }
        return fd;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        const std::string node = m_nodes[fd];
        if (request == MEMGETINFO) {
            auto* info = static_cast<mtd_info_user*>(arg);
            *info = mtd_info_user{};
            info->size = sizes.count(node) != 0 ? sizes[node] : 0x800000;
            info->erasesize = 0x20000;
            info->writesize = 2048;
            info->oobsize = 64;
            return 0;
        }
        if (request == MEMERASE) {
            const auto* erase = static_cast<const erase_info_user*>(arg);
            std::vector<uint8_t> ff(erase->length, 0xff);
            return pwrite(fd, ff.data(), ff.size(), erase->start) == static_cast<ssize_t>(ff.size()) ? 0 : -1;
        }
        if (request == MEMGETBADBLOCK) {
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }

  private:
    const TempDir& m_dir;
    std::map<int, std::string> m_nodes;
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
