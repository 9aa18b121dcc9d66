#include "applier/replace_target.h"

#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

void PrintDateTimeFailure(RunContext* context, const char* call, uint32_t rc) {
    Say(context, "Can't set original date/time on generated file - %s() failed, DosRc = %lu.\n",
        call, Ul(rc));
}

}  // namespace

Status CreateTemporaryFile(RunContext* context, TemporaryFile* temp, RunNames names,
                           AtTheName atTheName) {
    *temp = {};
    APIRET rc = DosEditName(names.target, names.old, &temp->name, names.build);
    if (rc != 0) {
        Report(context, 304, "Can't create Tmp filename from \"%s\" (DosRc = %lu)", names.target,
               Ul(rc));
        return rc;
    }
    const int error = StreamCreateExclusive(temp->name.c_str(), &temp->stream, &temp->claim,
                                            atTheName == AtTheName::RemoveALeftOver);
    if (error != 0) {
        Report(context, 314, "Can't open the 'temporary' file \"%s\" (Reason = #%lu - \"%s\")",
               temp->name.c_str(), Ul(error), strerror(error));
        return kTemporaryOpenFailed;
    }
    temp->exists = true;
    temp->claimed = true;
    void* block;
    rc = AllocateBlock(context, &block, kTemporaryBufferSize, 324);
    if (rc != 0)
        return rc;
    temp->buffer = static_cast<char*>(block);
    StreamSetBuffer(temp->stream, temp->buffer, kTemporaryBufferSize);
    return 0;
}

Status CloseTemporaryFile(RunContext* context, TemporaryFile* temp, RunNames names) {
    int error = StreamTakePermissions(temp->stream, names.target, names.old);
    if (error == 0)
        error = StreamSync(temp->stream);
    if (error == 0) {
        // The stream is gone whatever the close says.
        error = StreamClose(temp->stream);
        temp->stream = nullptr;
    }
    if (error == 0)
        return 0;
    Report(context, 586, "Error closing the temporary file (Reason = #%lu - \"%s\")", Ul(error),
           strerror(error));
    return kTemporaryCloseFailed;
}

uint32_t SetFileDateTime(RunContext* context, const char* path, uint16_t date, uint16_t time) {
    // Midnight packs as 0 too, and so counts as unknown.
    if (date == 0 || time == 0) {
        Say(context, "Can't set original date/time on generated file since it's unknown...\n");
        return kDateTimeUnknown;
    }
    FileDateTime stamp;
    APIRET rc = DosQueryPathInfo(path, &stamp);
    if (rc != 0) {
        PrintDateTimeFailure(context, "DosQueryPathInfo", rc);
        return rc;
    }
    stamp = {date, time};
    rc = DosSetPathInfo(path, stamp);
    if (rc != 0)
        PrintDateTimeFailure(context, "DosSetPathInfo", rc);
    return rc;
}

bool TemporaryFileIsIntact(const TemporaryFile& temp, uint32_t length) {
    return ClaimedFileSize(temp.claim, temp.name.c_str()) == length;
}

// The check and the rename are two steps, and a process that renames a file of its own over the
// temporary name in between has its file put in place. That is never told as a success: after
// the rename the target must hold this run's very file.
APIRET RenameIntoPlace(TemporaryFile* temp, const char* target, uint32_t length) {
    if (!TemporaryFileIsIntact(*temp, length))
        return EBUSY;
    const APIRET rc = DosMove(temp->name.c_str(), target);
    if (rc != 0)
        return rc;
    temp->exists = false;  // whatever now stands at the temporary name is not this run's
    return ClaimedFileSize(temp->claim, target) == length ? 0 : EBUSY;
}

Status PutInPlace(RunContext* context, TemporaryFile* temp, const char* target, uint32_t length) {
    const APIRET rc = RenameIntoPlace(temp, target, length);
    if (rc != 0) {
        Report(context, 632, "Could not rename the temporary file \"%s\" to \"%s\" (DosRc = %lu)",
               temp->name.c_str(), target, Ul(rc));
        return rc;
    }
    return 0;
}

void ReleaseTemporaryFile(TemporaryFile* temp) {
    if (temp->stream)
        StreamClose(temp->stream);
    temp->stream = nullptr;
    // A file that another process put at the name is its own.
    if (temp->exists && ClaimedFileSize(temp->claim, temp->name.c_str()) >= 0)
        DosDelete(temp->name.c_str());
    temp->exists = false;
    if (temp->claimed)
        ReleaseClaim(temp->claim);
    temp->claimed = false;
    if (temp->buffer)
        DosFreeMem(temp->buffer);
    temp->buffer = nullptr;
}

}  // namespace delta
