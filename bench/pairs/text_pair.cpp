// Text edited line by line, the way a new version of a document or a source file differs.
#include <algorithm>

#include "bench/pairs/kinds.h"
#include "bench/pairs/text_lines.h"

namespace {

// Where each line of `text` ends (one past its '\n').
std::vector<size_t> LineEnds(const Bytes& text) {
    std::vector<size_t> ends;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ends.push_back(i + 1);
        }
    }
    if (ends.empty() || ends.back() != text.size()) {
        ends.push_back(text.size());
    }
    return ends;
}

// Replaces one word-sized piece of the line: a small in-line edit.
void AppendEditedLine(const Bytes& text, size_t start, size_t end, Rng& rng, Bytes& out) {
    size_t cut = start + rng.Below(static_cast<uint32_t>(end - start));
    size_t cutEnd = std::min(end, cut + rng.Between(1, 8));
    out.insert(out.end(), text.begin() + start, text.begin() + cut);
    Bytes replacement;
    AppendTextLine(rng, replacement);
    replacement.resize(std::min<size_t>(replacement.size() - 1, rng.Between(1, 12)));
    out.insert(out.end(), replacement.begin(), replacement.end());
    out.insert(out.end(), text.begin() + cutEnd, text.begin() + end);
}

// NEW's version of one line of OLD: mostly the same, sometimes edited, deleted or followed by
// new lines.
void ReviseLine(const Bytes& text, size_t start, size_t end, Rng& rng, Bytes& out) {
    uint32_t roll = rng.Below(1000);
    if (roll < 15) {  // 1.5 %: edited
        AppendEditedLine(text, start, end, rng, out);
        return;
    }
    if (roll < 25) {  // 1 %: deleted
        return;
    }
    out.insert(out.end(), text.begin() + start, text.begin() + end);
    if (roll < 35) {  // 1 %: new lines follow it
        for (uint32_t lines = rng.Between(1, 5); lines > 0; --lines) {
            AppendTextLine(rng, out);
        }
    }
}

}  // namespace

FilePair MakeTextPair(size_t size) {
    FilePair pair;
    Rng rng(0x54455854 ^ size);
    AppendTextLines(size, rng, pair.oldBytes);
    pair.oldBytes.resize(size);

    size_t start = 0;
    for (size_t end : LineEnds(pair.oldBytes)) {
        ReviseLine(pair.oldBytes, start, end, rng, pair.newBytes);
        start = end;
    }
    return pair;
}
