#include "applier/deltaply_cli.h"

// The host keeps only the low 8 bits of the status.
int main(int argc, char** argv) {
    return static_cast<int>(DeltaplyMain(argc, argv));
}
