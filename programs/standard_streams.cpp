/*
 * Moves whole byte strings through the standard streams with plain read and write, starting again
 * after an interrupted call.
 */
#include "programs/standard_streams.h"

#include <unistd.h>

#include <cerrno>

int ReadStandardInput(std::vector<uint8_t>* bytes) {
    bytes->clear();
    uint8_t piece[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, piece, sizeof piece);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // What was read before the failure stays in `bytes`.
            return errno;
        }
        bytes->insert(bytes->end(), piece, piece + got);
    }
}

int WriteStandardOutput(const uint8_t* bytes, size_t length, size_t* written) {
    *written = 0;
    while (*written < length) {
        // A pipe may take fewer bytes than offered, so the loop goes on from `*written`.
        const ssize_t put = write(STDOUT_FILENO, bytes + *written, length - *written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        *written += static_cast<size_t>(put);
    }
    return 0;
}
