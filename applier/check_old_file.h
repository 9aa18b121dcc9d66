// Loading OLD and telling whether it is the image the build file was made from.
#pragma once

#include <string>

#include "applier/early_old_file.h"
#include "common/build_format.h"
#include "common/file_image.h"

namespace delta {

// Not an error: OLD already is the AFTER image. The program ends with 0.
constexpr Status kAlreadyUpToDate = 9999;
constexpr Status kOldMatchesNeitherImage = 10277;

// Loads OLD into `old` and compares it with the BEFORE image; 0 when it is that image. Prints the
// "Loading" line; for an OLD that already is the AFTER image, or is neither, prints the warning or
// report and the detail lines, and returns kAlreadyUpToDate or kOldMatchesNeitherImage. OLD comes
// from `early` when that read it (null: there is no early load).
Status LoadAndCheckOldFile(RunContext* context, const char* oldName, const ImageRecord& image,
                           const std::string& storedName, EarlyOldFile* early, FileImage* old);

// The comparison of LoadAndCheckOldFile on an OLD already in memory, with the same reports and
// statuses; `oldName` only names the file in the detail lines.
Status CheckOldImage(RunContext* context, const FileImage& old, const char* oldName,
                     const ImageRecord& image, const std::string& storedName);

// CheckOldImage with OLD's CRC-32 already summed.
Status CompareOldImage(RunContext* context, const FileImage& old, uint32_t crc, const char* oldName,
                       const ImageRecord& image, const std::string& storedName);

}  // namespace delta
