#include "maker/difference_search.h"

void RunSearchLoop(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                   Progress* progress) {
    const uint8_t* const base = newImage.base;
    uint32_t start = 0;
    uint64_t done = 0;
    while (start < newImage.length) {
        Match match;
        if (!matcher.findNext(matcher.state, base, newImage.length, start, &match)) {
            AddDataCommand(buffer, base + start, newImage.length - start);
            break;
        }
        if (match.position > start) {
            AddDataCommand(buffer, base + start, match.position - start);
            done += match.position - start;
        }
        AddMatchCommand(buffer, match.offset, match.length);
        done += match.length;
        start = match.position + match.length;
        if (ProgressBarEnabled)
            ShowProgress(progress, done, newImage.length);
        // A failed append turns every later one into a no-op, so once per match is enough.
        if (buffer->overflow)
            break;
    }
}
