// The CRC-32 of the output, summed on a second thread while the command loop goes on.
//
// Most commands of a binary patch are a few dozen bytes long, and a CRC over so few bytes is all
// set-up: it cost the command loop about as much as writing the bytes. The loop only notes where
// each block's bytes lie; every 4096 blocks the list goes to a worker, which gathers the short
// blocks into longer stretches and sums them in order while the loop fills a second list. The bytes
// must stay where they are until the CRC is finished: they are OLD's and the command stream's,
// which live until the run ends. Without a thread the CRC is summed in the loop, block by block, as
// before.
#pragma once

#include <pthread.h>

#include <cstdint>

struct CrcSpan {
    const uint8_t* bytes;
    uint32_t length;
};

constexpr uint32_t kSpansPerList = 4096;

struct SpanList {
    CrcSpan spans[kSpansPerList];
    uint32_t count;
};

struct BackgroundCrc {
    uint32_t crc;  // in progress; the loop's own when there is no worker, else the worker's
    bool threaded;
    SpanList lists[2];
    uint32_t filling;  // the list the loop adds to
    // Shared with the worker, under `lock`:
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool handedOver;  // the other list waits for, or is in, the worker
    bool stopping;
    pthread_t worker;
};

// Starts the sum at `crc` (a CRC in progress), with a worker when `useThread` and one can be had.
void StartBackgroundCrc(BackgroundCrc* sum, uint32_t crc, bool useThread);

// Adds the next block of output.
void AddToCrc(BackgroundCrc* sum, const uint8_t* bytes, uint32_t length);

// Waits until everything added is summed, stops the worker and returns the CRC in progress. The
// sum can go on afterwards without a worker.
uint32_t FinishBackgroundCrc(BackgroundCrc* sum);
