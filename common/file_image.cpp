/*
 * Loads whole files into memory, either as a mapped view or as a block filled by one read, and
 * gives back whichever it was. LoadFile opens the file and ReadWhole gets its size, tries TakeView
 * when the caller allows it and otherwise reads a copy; the handle is closed before the image is
 * handed out. The image's `viewed` flag then decides whether ReleaseFile unmaps or frees, and
 * whether ImageWasCut has anything to ask.
 */
#include "common/file_image.h"

#include <cerrno>
#include <cstring>

#include "common/allocate_block.h"
#include "common/crc32.h"
#include "common/dos.h"

namespace delta {

namespace {

// Maps the open file whole. True when that settled the load: the view is in `image`, or the
// status says why there is none. False when the file system gives no view, and a copy is to be
// read instead.
bool TakeView(RunContext* context, HFILE handle, uint32_t size, const char* path, bool report,
              OnceTaken onceTaken, FileImage* image, Status* status) {
    const uint8_t* view;
    const APIRET rc = MapFileView(handle, size, &view);
    if (rc == ENOMEM) {
        if (report)
            ReportNoRoomForFile(context, size, path, rc);
        *status = rc;
        return true;
    }
    // Any other code, such as EMFILE when the view slots are full, sends ReadWhole on to the copy,
    // with nothing reported and `*status` left unset.
    if (rc != 0)
        return false;
    // The work starts at most once per load: every false return comes before this point, so
    // ReadWhole reaches its own start only when this one was passed by.
    if (onceTaken.start != nullptr)
        onceTaken.start(onceTaken.state);
    *image = {const_cast<uint8_t*>(view), size, true};
    *status = 0;
    return true;
}

// Reads the open file whole into a block of its exact size, or, when `holding` allows, maps it.
Status ReadWhole(RunContext* context, HFILE handle, const char* path, bool report,
                 OnceTaken onceTaken, Holding holding, FileImage* image) {
    uint32_t size;
    APIRET rc = DosQueryFileInfo(handle, &size);
    if (rc != 0) {
        if (report)
            Report(context, 70, "Can't get file information for \"%s\" (DosRc = %lu)", path,
                   static_cast<unsigned long>(rc));
        return rc;
    }
    Status viewed;
    // A file of 1048575 bytes is copied, one of 1048576 tries the view first. An empty file thus
    // never gets to MapFileView, which refuses size 0.
    if (holding == Holding::ViewWhenLarge && size >= kSmallestViewedFile &&
        TakeView(context, handle, size, path, report, onceTaken, image, &viewed))
        return viewed;
    void* block;
    rc = TakeBlock(context, &block, size);
    if (rc != 0) {
        if (report)
            ReportNoRoomForFile(context, size, path, rc);
        return rc;
    }
    // The read can still fail after this, so a failed load does not tell the caller that the work
    // was never started.
    if (onceTaken.start != nullptr)
        onceTaken.start(onceTaken.state);
    uint32_t got;
    rc = DosRead(handle, block, size, &got);
    if (rc != 0 || got != size) {
        if (report)
            Report(context, 87, "Tried to read %lu bytes of \"%s\", got %lu (DosRc = %lu)",
                   static_cast<unsigned long>(size), path, static_cast<unsigned long>(got),
                   static_cast<unsigned long>(rc));
        DosFreeMem(block);
        return rc != 0 ? rc : EIO;  // a file that shrank while being read
    }
    *image = {static_cast<uint8_t*>(block), size, false};
    return 0;
}

}  // namespace

Status LoadFile(RunContext* context, FileImage* image, const char* path, OnFailure onFailure,
                OnceTaken onceTaken, Holding holding) {
    *image = {nullptr, 0, false};
    const bool report = onFailure == OnFailure::Report;
    HFILE handle;
    APIRET rc = DosOpen(path, &handle);
    if (rc != 0) {
        if (report)
            Report(context, 62, "Can't open the file \"%s\" (DosRc = %lu)", path,
                   static_cast<unsigned long>(rc));
        return rc;
    }
    // Kept apart from `*image` until the close has succeeded, so that every failure leaves the
    // caller's image empty.
    FileImage loaded = {nullptr, 0, false};
    const Status status = ReadWhole(context, handle, path, report, onceTaken, holding, &loaded);
    if (status != 0) {
        DosClose(handle);
        return status;
    }
    // A view outlives this handle: the mapping stays, and its slot holds a duplicate descriptor
    // for the size check.
    rc = DosClose(handle);
    if (rc != 0) {
        if (report)
            Report(context, 96, "Tried to close \"%s\", but could not! (DosRc = %lu)", path,
                   static_cast<unsigned long>(rc));
        ReleaseFile(&loaded);
        return rc;
    }
    *image = loaded;
    return 0;
}

void ReportNoRoomForFile(RunContext* context, uint64_t size, const char* path, Status rc) {
    Report(context, 79, "Could not allocate %lu bytes to hold the file \"%s\" (DosRc = %lu)",
           static_cast<unsigned long>(size), path, static_cast<unsigned long>(rc));
}

Status CopyIntoImage(RunContext* context, const uint8_t* bytes, uint32_t length, const char* name,
                     FileImage* image, bool emptyIsNothing) {
    *image = {nullptr, 0, false};
    if (length == 0 && emptyIsNothing)
        return 0;
    void* block;
    const Status rc = TakeBlock(context, &block, length);
    if (rc != 0) {
        ReportNoRoomForFile(context, length, name, rc);
        return rc;
    }
    memcpy(block, bytes, length);
    *image = {static_cast<uint8_t*>(block), length, false};
    return 0;
}

// Ask before ReleaseFile: the view is looked up by its address, and one no longer registered
// counts as not cut.
bool ImageWasCut(const FileImage& image) {
    return image.viewed && FileViewWasCut(image.base);
}

Status LoadSummed(RunContext* context, FileImage* image, const char* path, uint32_t* crc) {
    Status status = LoadFile(context, image, path, OnFailure::Report, {}, Holding::ViewWhenLarge);
    if (status != 0)
        return status;
    *crc = Crc32Block(image->base, image->length);
    // Asked after the sum, so that a cut made while the bytes were being read is seen too.
    if (!ImageWasCut(*image))
        return 0;
    ReleaseFile(image);
    // The default holding is a copy, so one retry is enough. If it fails, `*crc` still has the sum
    // of the cut view, and only the status tells.
    status = LoadFile(context, image, path);
    if (status == 0)
        *crc = Crc32Block(image->base, image->length);
    return status;
}

// Emptying the image at the end makes a second call do nothing.
void ReleaseFile(FileImage* image) {
    if (image->viewed)
        UnmapFileView(image->base, image->length);
    else if (image->base)
        DosFreeMem(image->base);
    *image = {nullptr, 0, false};
}

}  // namespace delta
