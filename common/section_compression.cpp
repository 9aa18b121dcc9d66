#include "common/section_compression.h"

#include <lzma.h>

#include <cerrno>
#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {

void* TakeForLzma(void* opaque, size_t count, size_t size) {
    void* block = nullptr;
    if (TakeBlock(static_cast<RunContext*>(opaque), &block, uint64_t{count} * size) != 0)
        return nullptr;
    return block;
}

void GiveBackForLzma(void*, void* block) {
    if (block != nullptr)
        DosFreeMem(block);
}

uint32_t DictionaryFor(uint64_t length) {
    const uint64_t wanted = length < kLargestDictionary ? length : kLargestDictionary;
    return Lzma2DictionarySize(Lzma2PropertyFor(wanted));
}

}  // namespace

Status CompressSection(RunContext* context, const uint8_t* plain, uint64_t length,
                       SectionEntry* entry, const uint8_t** stored) {
    *entry = {static_cast<uint8_t>(SectionMethod::Plain), 0, length, length};
    *stored = plain;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = DictionaryFor(length);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Only a stream shorter than the section is kept, so no more room than that is needed; a
    // stream that would not fit is no shorter.
    if (length <= 1)
        return 0;
    void* block;
    Status status = AllocateBlock(context, &block, length, 117);
    if (status != 0)
        return status;
    auto* const out = static_cast<uint8_t*>(block);
    const lzma_allocator allocator = {TakeForLzma, GiveBackForLzma, context};
    size_t written = 0;
    const lzma_ret result =
        lzma_raw_buffer_encode(filters, &allocator, plain, length, out, &written, length - 1);
    if (result == LZMA_OK) {
        *entry = {static_cast<uint8_t>(SectionMethod::Lzma2), Lzma2PropertyFor(options.dict_size),
                  length, written};
        *stored = out;
        return 0;
    }
    DosFreeMem(block);
    if (result == LZMA_MEM_ERROR) {
        Report(context, 117,
               "Could not allocate the memory LZMA2 needs to compress %lu bytes (DosRc = %lu)",
               static_cast<unsigned long>(length), static_cast<unsigned long>(ENOMEM));
        return ENOMEM;
    }
    return 0;  // LZMA_BUF_ERROR: no shorter than the section
}

bool UncompressSection(RunContext* context, const SectionEntry& entry, const uint8_t* stored,
                       uint8_t* plain, int* code) {
    *code = 0;
    if (entry.method == static_cast<uint8_t>(SectionMethod::Plain)) {
        if (entry.plainLength != 0)
            memcpy(plain, stored, entry.plainLength);
        return true;
    }
    // No distance reaches further back than the section's start, so a dictionary of the section's
    // length decodes it whatever the property claims.
    lzma_options_lzma options = {};
    const uint64_t claimed = Lzma2DictionarySize(entry.property);
    const uint64_t needed = entry.plainLength < 4096 ? 4096 : entry.plainLength;
    options.dict_size = static_cast<uint32_t>(claimed < needed ? claimed : needed);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_allocator allocator = {TakeForLzma, GiveBackForLzma, context};
    size_t read = 0;
    size_t written = 0;
    const lzma_ret result = lzma_raw_buffer_decode(
        filters, &allocator, stored, &read, entry.storedLength, plain, &written, entry.plainLength);
    *code = result;
    return result == LZMA_OK && read == entry.storedLength && written == entry.plainLength;
}

}  // namespace delta
