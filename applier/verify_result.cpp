/*
 * Decides whether a replay succeeded by comparing its finished tally with the AFTER image's length
 * and CRC. A match returns 0 and prints nothing; a mismatch goes on to the report, which does no
 * comparing itself and so fails whatever values it is given.
 */
#include "applier/verify_result.h"

namespace delta {

Status ReportInvalidResult(RunContext* context, const ImageRecord& image, uint32_t actualCrc,
                           uint64_t actualLength) {
    Report(context, 596, "We built the new file however its length or CRC is invalid!");
    // The casts make both lengths fit %lu, since variadic arguments are not converted to the
    // format's types.
    SayOnErrorStream(context,
                     "\t * EXPECTED CRC = 0x%08X, LNG=%7lu\n"
                     "\t * ACTUAL   CRC = 0x%08X, LNG=%7lu\n"
                     "\n"
                     "Possible Reasons\n"
                     "~~~~~~~~~~~~~~~~\n"
                     "\t1. You have a different version of the file you are trying\n"
                     "\t   to update than the one you expected.\n"
                     "\t2. Build file has been corrupted.\n"
                     "\t3. The file you are trying to update has been corrupted.\n"
                     "\t4. The version of DELTAGEN.EXE is incompatible with your DELTAPLY.EXE\n"
                     "\t5. Dare I say it?  Either DELTAGEN.EXE or DELTAPLY.EXE bug...\n",
                     image.afterCrc, static_cast<unsigned long>(image.afterLength), actualCrc,
                     static_cast<unsigned long>(actualLength));
    return kResultInvalid;
}

Status VerifyResult(RunContext* context, const ImageRecord& image, OutputTally finished) {
    // Both must agree: 100 bytes written for a 100-byte image still fail if the CRCs differ. The
    // CRC must already be finished, as an in-progress value would not match.
    if (finished.written == image.afterLength && finished.crc == image.afterCrc)
        return 0;
    return ReportInvalidResult(context, image, finished.crc, finished.written);
}

}  // namespace delta
