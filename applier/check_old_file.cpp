/*
 * Brings OLD into memory with its CRC-32 and sorts it, by length and CRC together, into the BEFORE
 * image, the AFTER image or neither. The load takes over the early read where there is one to
 * take, and otherwise reads the file in turn. Both routes end in one comparison, which also serves
 * an image that is already in memory. Only a match with BEFORE gives 0; the other two outcomes add
 * the detail lines on stderr.
 */
#include "applier/check_old_file.h"

#include <cstdio>

#include "common/crc32.h"

namespace {

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

void PrintImageDetails(const ImageRecord& image, const std::string& storedName, uint32_t oldCrc,
                       uint32_t oldLength, const char* oldName) {
    fprintf(stderr,
            "\t * BEFORE CRC = 0x%08X, LNG=%7lu, FILE=%s\n"
            "\t * AFTER  CRC = 0x%08X, LNG=%7lu\n"
            "\t * SOURCE CRC = 0x%08X, LNG=%7lu, FILE=%s\n",
            image.beforeCrc, Ul(image.beforeLength), storedName.c_str(), image.afterCrc,
            Ul(image.afterLength), oldCrc, Ul(oldLength), oldName);
}

// A view whose file was cut while it was summed holds zeros where the cut part was, so OLD is
// read again, as a copy this time: the check and its report then see the file as it stands.
Status LoadOldInTurn(const char* oldName, FileImage* old, uint32_t* crc) {
    Status loaded = LoadFile(old, oldName, OnFailure::Report, {}, Holding::ViewWhenLarge);
    if (loaded != 0)
        return loaded;
    *crc = Crc32Block(old->base, old->length);
    // Asked after the sum, because the file may be cut while it is being summed; asked earlier, a
    // CRC taken over zeros could pass for the file's own.
    if (!ImageWasCut(*old))
        return 0;
    FreeFile(old);
    loaded = LoadFile(old, oldName);
    if (loaded == 0)
        *crc = Crc32Block(old->base, old->length);
    return loaded;
}

}  // namespace

Status LoadAndCheckOldFile(const char* oldName, const ImageRecord& image,
                           const std::string& storedName, EarlyOldFile* early, FileImage* old) {
    printf("Loading the OLD file \"%s\"", oldName);
    // The line has no newline yet, so without the flush it might not show until the load is over.
    fflush(stdout);
    uint32_t crc;
    if (early == nullptr || !TakeEarlyOldFile(early, oldName, old, &crc)) {
        const Status loaded = LoadOldInTurn(oldName, old, &crc);
        if (loaded != 0)
            return loaded;
    }
    char count[kCountTextSize];
    printf(" (%s bytes).\n", FormatByteCount(count, old->length));
    return CompareOldImage(*old, crc, oldName, image, storedName);
}

Status CheckOldImage(const FileImage& old, const char* oldName, const ImageRecord& image,
                     const std::string& storedName) {
    return CompareOldImage(old, Crc32Block(old.base, old.length), oldName, image, storedName);
}

Status CompareOldImage(const FileImage& old, uint32_t crc, const char* oldName,
                       const ImageRecord& image, const std::string& storedName) {
    // BEFORE first: when OLD and NEW were identical the target is produced again.
    if (old.length == image.beforeLength && crc == image.beforeCrc)
        return 0;
    Status status;
    if (old.length == image.afterLength && crc == image.afterCrc) {
        // Stdout has its own buffer; flushing it keeps the loading line ahead of the warning on
        // stderr.
        fflush(stdout);
        fprintf(stderr, "\nWARNING: This file is already up to date (patching not required)\n");
        status = kAlreadyUpToDate;
    } else {
        ReportError(276, "Old file does not the match BEFORE image used to create the build file");
        status = kOldMatchesNeitherImage;
    }
    PrintImageDetails(image, storedName, crc, old.length, oldName);
    return status;
}
