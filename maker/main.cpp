#include "common/dos.h"
#include "maker/deltagen_cli.h"

// The host keeps only the low 8 bits of the status.
int main(int argc, char** argv) {
    PrepareHostProcess();
    return static_cast<int>(DeltagenMain(argc, argv));
}
