#include "applier/background_crc.h"

#include <cstring>

#include "common/crc32.h"

namespace {

// A CRC call over a few dozen bytes is mostly set-up, and a list holds thousands of such blocks.
// They are gathered into one stretch first, which the CPU then folds at full speed; a block as
// long as the stretch is summed where it lies.
constexpr uint32_t kGatherSize = 32 * 1024;

uint32_t SumList(uint32_t crc, const SpanList& list) {
    alignas(64) uint8_t gathered[kGatherSize];
    uint32_t filled = 0;
    for (uint32_t i = 0; i < list.count; i++) {
        const CrcSpan& span = list.spans[i];
        if (filled + span.length > kGatherSize) {
            crc = Crc32Update(crc, gathered, filled);
            filled = 0;
        }
        if (span.length >= kGatherSize) {
            crc = Crc32Update(crc, span.bytes, span.length);
            continue;
        }
        memcpy(gathered + filled, span.bytes, span.length);
        filled += span.length;
    }
    return Crc32Update(crc, gathered, filled);
}

void* SumHandedOverLists(void* argument) {
    auto* sum = static_cast<BackgroundCrc*>(argument);
    pthread_mutex_lock(&sum->lock);
    for (;;) {
        while (!sum->handedOver && !sum->stopping)
            pthread_cond_wait(&sum->changed, &sum->lock);
        if (!sum->handedOver)
            break;
        // The loop touches neither the list nor the CRC until the hand-over is cleared.
        const SpanList& list = sum->lists[1 - sum->filling];
        const uint32_t crc = sum->crc;
        pthread_mutex_unlock(&sum->lock);
        const uint32_t summed = SumList(crc, list);
        pthread_mutex_lock(&sum->lock);
        sum->crc = summed;
        sum->handedOver = false;
        pthread_cond_broadcast(&sum->changed);
    }
    pthread_mutex_unlock(&sum->lock);
    return nullptr;
}

void WaitForWorker(BackgroundCrc* sum) {
    while (sum->handedOver)
        pthread_cond_wait(&sum->changed, &sum->lock);
}

// Gives the full list to the worker, once it is done with the other one, and fills that one next.
void HandOver(BackgroundCrc* sum) {
    pthread_mutex_lock(&sum->lock);
    WaitForWorker(sum);
    sum->handedOver = true;
    sum->filling = 1 - sum->filling;
    sum->lists[sum->filling].count = 0;
    pthread_cond_broadcast(&sum->changed);
    pthread_mutex_unlock(&sum->lock);
}

}  // namespace

void StartBackgroundCrc(BackgroundCrc* sum, uint32_t crc, bool useThread) {
    sum->crc = crc;
    sum->threaded = false;
    sum->filling = 0;
    sum->lists[0].count = 0;
    sum->handedOver = false;
    sum->stopping = false;
    if (!useThread)
        return;
    pthread_mutex_init(&sum->lock, nullptr);
    pthread_cond_init(&sum->changed, nullptr);
    sum->threaded = pthread_create(&sum->worker, nullptr, SumHandedOverLists, sum) == 0;
    if (!sum->threaded) {
        pthread_cond_destroy(&sum->changed);
        pthread_mutex_destroy(&sum->lock);
    }
}

void AddToCrc(BackgroundCrc* sum, const uint8_t* bytes, uint32_t length) {
    if (!sum->threaded) {
        sum->crc = Crc32Update(sum->crc, bytes, length);
        return;
    }
    SpanList& list = sum->lists[sum->filling];
    list.spans[list.count++] = {bytes, length};
    if (list.count == kSpansPerList)
        HandOver(sum);
}

uint32_t FinishBackgroundCrc(BackgroundCrc* sum) {
    if (!sum->threaded)
        return sum->crc;
    pthread_mutex_lock(&sum->lock);
    WaitForWorker(sum);
    sum->stopping = true;
    pthread_cond_broadcast(&sum->changed);
    pthread_mutex_unlock(&sum->lock);
    pthread_join(sum->worker, nullptr);
    pthread_cond_destroy(&sum->changed);
    pthread_mutex_destroy(&sum->lock);
    sum->threaded = false;
    // What the loop added since the last hand-over is summed here.
    sum->crc = SumList(sum->crc, sum->lists[sum->filling]);
    sum->lists[sum->filling].count = 0;
    return sum->crc;
}
