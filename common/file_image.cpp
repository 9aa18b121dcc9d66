#include "common/file_image.h"

#include <cerrno>

#include "common/dos.h"

namespace {

// Reads the open file whole into a block of its exact size.
Status ReadWhole(HFILE handle, const char* path, bool report, OnceTaken onceTaken,
                 FileImage* image) {
    uint32_t size;
    APIRET rc = DosQueryFileInfo(handle, &size);
    if (rc != 0) {
        if (report)
            ReportError(70, "Can't get file information for \"%s\" (DosRc = %lu)", path,
                        static_cast<unsigned long>(rc));
        return rc;
    }
    void* block;
    rc = DosAllocMem(&block, size);
    if (rc != 0) {
        if (report)
            ReportError(79, "Could not allocate %lu bytes to hold the file \"%s\" (DosRc = %lu)",
                        static_cast<unsigned long>(size), path, static_cast<unsigned long>(rc));
        return rc;
    }
    if (onceTaken.start != nullptr)
        onceTaken.start(onceTaken.state);
    uint32_t got;
    rc = DosRead(handle, block, size, &got);
    if (rc != 0 || got != size) {
        if (report)
            ReportError(87, "Tried to read %lu bytes of \"%s\", got %lu (DosRc = %lu)",
                        static_cast<unsigned long>(size), path, static_cast<unsigned long>(got),
                        static_cast<unsigned long>(rc));
        DosFreeMem(block);
        return rc != 0 ? rc : EIO;  // a file that shrank while being read
    }
    image->base = static_cast<uint8_t*>(block);
    image->length = size;
    return 0;
}

}  // namespace

Status LoadFile(FileImage* image, const char* path, OnFailure onFailure, OnceTaken onceTaken) {
    *image = {nullptr, 0};
    const bool report = onFailure == OnFailure::Report;
    HFILE handle;
    APIRET rc = DosOpen(path, &handle);
    if (rc != 0) {
        if (report)
            ReportError(62, "Can't open the file \"%s\" (DosRc = %lu)", path,
                        static_cast<unsigned long>(rc));
        return rc;
    }
    FileImage loaded = {nullptr, 0};
    const Status status = ReadWhole(handle, path, report, onceTaken, &loaded);
    if (status != 0) {
        DosClose(handle);
        return status;
    }
    rc = DosClose(handle);
    if (rc != 0) {
        if (report)
            ReportError(96, "Tried to close \"%s\", but could not! (DosRc = %lu)", path,
                        static_cast<unsigned long>(rc));
        DosFreeMem(loaded.base);
        return rc;
    }
    *image = loaded;
    return 0;
}

void FreeFile(FileImage* image) {
    if (image->base)
        DosFreeMem(image->base);
    *image = {nullptr, 0};
}
