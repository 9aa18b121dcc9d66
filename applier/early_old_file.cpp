/*
 * Loads a file and sums its CRC-32 on a helper thread, then hands over the image if asked for the
 * same name. No lock guards EarlyOldFile: once started, it is the helper's until Join returns, so
 * peeking, taking and releasing all join first.
 */
#include "applier/early_old_file.h"

#include <cerrno>
#include <cstring>

#include "applier/applier_threads.h"
#include "common/crc32.h"

namespace delta {

namespace {

void* LoadEarly(void* argument) {
    auto* early = static_cast<EarlyOldFile*>(argument);
    early->status = LoadFile(early->context, &early->image, early->name, OnFailure::StayQuiet, {},
                             Holding::ViewWhenLarge);
    if (early->status != 0)
        return nullptr;
    early->crc = Crc32Block(early->image.base, early->image.length);
    // Cut while it was summed, the file is read again in its turn, as it then stands.
    if (ImageWasCut(early->image)) {
        ReleaseFile(&early->image);
        early->status = EIO;
    }
    return nullptr;
}

void Join(EarlyOldFile* early) {
    if (!early->started)
        return;
    // Clearing `started` lets peek, take and release follow one another while the thread is joined
    // only once.
    JoinThread(&early->thread);
    early->started = false;
}

}  // namespace

void StartEarlyOldFile(RunContext* context, EarlyOldFile* early, const char* name) {
    *early = {};
    // Set before the thread starts, since LoadEarly reads both; `name` is kept as a pointer and
    // compared again later.
    early->context = context;
    early->name = name;
    early->started = UsesThreads(context) && StartApplierHelper(ApplierHelper::EarlyOldRead,
                                                                &early->thread, LoadEarly, early);
}

const FileImage* PeekEarlyOldFile(EarlyOldFile* early, const char* name, uint32_t* crc) {
    Join(early);
    // With no thread started, status is still 0, so the null base is what refuses.
    if (early->image.base == nullptr || early->status != 0 || strcmp(early->name, name) != 0)
        return nullptr;
    *crc = early->crc;
    return &early->image;
}

bool TakeEarlyOldFile(EarlyOldFile* early, const char* name, FileImage* image, uint32_t* crc) {
    if (PeekEarlyOldFile(early, name, crc) == nullptr) {
        ReleaseEarlyOldFile(early);
        return false;
    }
    *image = early->image;
    // Ownership has moved to the caller; a later ReleaseEarlyOldFile must not release the same
    // image.
    early->image = {nullptr, 0, false};
    return true;
}

void ReleaseEarlyOldFile(EarlyOldFile* early) {
    Join(early);
    ReleaseFile(&early->image);
}

}  // namespace delta
