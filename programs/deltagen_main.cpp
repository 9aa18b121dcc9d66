#include "programs/deltagen_cli.h"
#include "programs/host_process.h"

// The host keeps only the low 8 bits of the status.
int main(int argc, char** argv) {
    PrepareHostProcess();
    return static_cast<int>(DeltagenMain(argc, argv));
}
