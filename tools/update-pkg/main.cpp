// update-pkg: builds, inspects, verifies and unpacks the updater's firmware packages (Program.bin).
#include "commands.h"

int main(int argc, char** argv) {
    return PKG_Main(argc, argv);
}
