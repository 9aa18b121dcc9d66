#include "applier/check_old_file.h"

#include <cstdio>

#include "common/crc32.h"

namespace delta {

namespace {

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

void PrintImageDetails(RunContext* context, const ImageRecord& image, const std::string& storedName,
                       uint32_t oldCrc, uint32_t oldLength, const char* oldName) {
    SayOnErrorStream(context,
                     "\t * BEFORE CRC = 0x%08X, LNG=%7lu, FILE=%s\n"
                     "\t * AFTER  CRC = 0x%08X, LNG=%7lu\n"
                     "\t * SOURCE CRC = 0x%08X, LNG=%7lu, FILE=%s\n",
                     image.beforeCrc, Ul(image.beforeLength), storedName.c_str(), image.afterCrc,
                     Ul(image.afterLength), oldCrc, Ul(oldLength), oldName);
}

}  // namespace

Status LoadAndCheckOldFile(RunContext* context, const char* oldName, const ImageRecord& image,
                           const std::string& storedName, EarlyOldFile* early, FileImage* old) {
    Say(context, "Loading the OLD file \"%s\"", oldName);
    uint32_t crc;
    if (early == nullptr || !TakeEarlyOldFile(early, oldName, old, &crc)) {
        const Status loaded = LoadSummed(context, old, oldName, &crc);
        if (loaded != 0)
            return loaded;
    }
    char count[kCountTextSize];
    Say(context, " (%s bytes).\n", FormatByteCount(count, old->length));
    return CompareOldImage(context, *old, crc, oldName, image, storedName);
}

Status CheckOldImage(RunContext* context, const FileImage& old, const char* oldName,
                     const ImageRecord& image, const std::string& storedName) {
    return CompareOldImage(context, old, Crc32Block(old.base, old.length), oldName, image,
                           storedName);
}

Status CompareOldImage(RunContext* context, const FileImage& old, uint32_t crc, const char* oldName,
                       const ImageRecord& image, const std::string& storedName) {
    // BEFORE first: when OLD and NEW were identical the target is produced again.
    if (old.length == image.beforeLength && crc == image.beforeCrc)
        return 0;
    Status status;
    if (old.length == image.afterLength && crc == image.afterCrc) {
        SayOnErrorStream(context,
                         "\nWARNING: This file is already up to date (patching not required)\n");
        status = kAlreadyUpToDate;
    } else {
        Report(context, 276,
               "Old file does not the match BEFORE image used to create the build file");
        status = kOldMatchesNeitherImage;
    }
    PrintImageDetails(context, image, storedName, crc, old.length, oldName);
    return status;
}

}  // namespace delta
