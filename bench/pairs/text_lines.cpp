#include "bench/pairs/text_lines.h"

#include <string>
#include <vector>

namespace {

// Words are built from syllables so that the vocabulary is large and its letters look like text.
const char* const kSyllables[] = {"al",  "be", "con", "de",  "ex", "for", "ge", "in",
                                  "ka",  "lo", "man", "ne",  "or", "pre", "qu", "re",
                                  "sta", "ti", "un",  "ver", "we", "xi",  "yo", "ze"};
constexpr uint32_t kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
constexpr uint32_t kVocabularySize = 4096;

std::vector<std::string> MakeVocabulary() {
    Rng rng(0x574F5244);
    std::vector<std::string> words(kVocabularySize);
    for (std::string& word : words) {
        uint32_t syllables = rng.Between(1, 4);
        for (uint32_t i = 0; i < syllables; ++i) {
            word += kSyllables[rng.Below(kSyllableCount)];
        }
    }
    return words;
}

const std::vector<std::string>& Vocabulary() {
    static const std::vector<std::string> words = MakeVocabulary();
    return words;
}

// Frequent words come up far more often than rare ones, as in real text: squaring a uniform
// draw skews it towards the start of the vocabulary.
const std::string& PickWord(Rng& rng) {
    uint64_t draw = rng.Below(kVocabularySize);
    return Vocabulary()[draw * draw / kVocabularySize];
}

}  // namespace

void AppendTextLine(Rng& rng, Bytes& out) {
    out.insert(out.end(), rng.Below(4) * 4, ' ');
    uint32_t words = rng.Between(2, 14);
    for (uint32_t i = 0; i < words; ++i) {
        const std::string& word = PickWord(rng);
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(i + 1 < words ? ' ' : (rng.Chance(300) ? ';' : '.'));
    }
    out.push_back('\n');
}

void AppendTextLines(size_t size, Rng& rng, Bytes& out) {
    size_t goal = out.size() + size;
    while (out.size() < goal) {
        AppendTextLine(rng, out);
    }
}
