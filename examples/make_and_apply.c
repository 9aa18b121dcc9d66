/*
 * make_and_apply: the delta library in a few steps, through delta.h alone.
 *
 *     make_and_apply [OLD NEW]
 *
 * Reads OLD and NEW (examples/old.txt and examples/new.txt when none are given), makes a build
 * file in memory that turns OLD into NEW, reads it back with delta_inspect, applies it in memory
 * to OLD and checks that the result is NEW byte for byte. Exits 0 when it is, 1 otherwise.
 *
 * Build it against an installed library with
 *     cc make_and_apply.c $(pkg-config --cflags --libs delta)
 * or with CMake: find_package(delta CONFIG REQUIRED) and link delta::delta (see CMakeLists.txt).
 */
#include <delta.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole file at `path` into a block from malloc; returns 0 on success. */
static int read_file(const char* path, uint8_t** bytes, size_t* length) {
    FILE* file = fopen(path, "rb");
    uint8_t* block = NULL;
    size_t size = 0;
    size_t capacity = 0;

    if (file == NULL) {
        perror(path);
        return -1;
    }
    for (;;) {
        if (size == capacity) {
            size_t new_capacity = capacity ? capacity * 2 : 4096;
            uint8_t* grown = realloc(block, new_capacity);
            if (grown == NULL) {
                fprintf(stderr, "%s: out of memory\n", path);
                free(block);
                fclose(file);
                return -1;
            }
            block = grown;
            capacity = new_capacity;
        }
        size_t got = fread(block + size, 1, capacity - size, file);
        size += got;
        if (got == 0) {
            break;
        }
    }
    if (ferror(file)) {
        perror(path);
        free(block);
        fclose(file);
        return -1;
    }
    fclose(file);
    *bytes = block;
    *length = size;
    return 0;
}

/* Prints why a call of the library failed: its status, and the report deltagen or deltaply
 * would have printed. */
static void print_failure(const char* call, delta_status status, const delta_result* result) {
    fprintf(stderr, "make_and_apply: %s failed with status %lu", call, (unsigned long)status);
    if (result->report != 0) {
        fprintf(stderr, ": ERROR(@%d): %s", result->report, result->text);
    }
    fprintf(stderr, "\n");
}

int main(int argc, char** argv) {
    const char* old_path = "examples/old.txt";
    const char* new_path = "examples/new.txt";
    uint8_t* old_bytes = NULL;
    uint8_t* new_bytes = NULL;
    size_t old_length = 0;
    size_t new_length = 0;
    uint8_t* build = NULL;
    size_t build_length = 0;
    delta_build_info* info = NULL;
    uint8_t* restored = NULL;
    size_t restored_length = 0;
    delta_options options;
    delta_result result;
    delta_status status;
    int exit_code = 1;

    if (argc == 3) {
        old_path = argv[1];
        new_path = argv[2];
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [OLD NEW]\n", argv[0]);
        return 1;
    }
    printf("delta library %s (built with delta.h %s)\n", delta_version_string(),
           DELTA_VERSION_STRING);

    if (read_file(old_path, &old_bytes, &old_length) != 0 ||
        read_file(new_path, &new_bytes, &new_length) != 0) {
        goto done;
    }

    /* The defaults: as many threads as pay, no memory limit, no callbacks. */
    delta_options_init(&options);

    /* 1. Make the build file. NEW's name is stored in it as given; its date is left unknown. */
    status = delta_make(old_bytes, old_length, new_bytes, new_length, new_path, NULL, &options,
                        &build, &build_length, &result);
    if (status != DELTA_OK) {
        print_failure("delta_make", status, &result);
        goto done;
    }

    /* 2. Read back what it holds, without OLD. */
    status = delta_inspect(build, build_length, &options, &info, NULL, NULL, &result);
    if (status != DELTA_OK) {
        print_failure("delta_inspect", status, &result);
        goto done;
    }
    printf("build file: level %u, made by %lu.%03lu, stores \"%s\"\n", (unsigned)info->level,
           (unsigned long)(info->maker_version / 1000), (unsigned long)(info->maker_version % 1000),
           info->stored_name);
    printf("  OLD %lu bytes, NEW %lu bytes (CRC-32 %08lx), commands %scompressed\n",
           (unsigned long)info->before_length, (unsigned long)info->after_length,
           (unsigned long)info->after_crc, info->compressed ? "" : "not ");
    printf("  %lu DATA commands (%lu bytes), %lu MATCH commands (%lu bytes)\n",
           (unsigned long)info->data_commands, (unsigned long)info->data_bytes,
           (unsigned long)info->match_commands, (unsigned long)info->match_bytes);

    /* 3. Apply it to OLD, and check that the result is NEW. */
    status = delta_apply(build, build_length, old_bytes, old_length, &options, &restored,
                         &restored_length, &result);
    if (status != DELTA_OK) {
        print_failure("delta_apply", status, &result);
        goto done;
    }
    if (restored_length != new_length ||
        (new_length != 0 && memcmp(restored, new_bytes, new_length) != 0)) {
        fprintf(stderr, "make_and_apply: the result (%lu bytes) differs from NEW (%lu bytes)\n",
                (unsigned long)restored_length, (unsigned long)new_length);
        goto done;
    }
    printf("made a build file of %lu bytes; applied it: NEW restored (%lu bytes)\n",
           (unsigned long)build_length, (unsigned long)restored_length);
    exit_code = 0;

done:
    /* Blocks the library returned go back with delta_free; the program's own with free. */
    delta_free(restored);
    delta_free(info);
    delta_free(build);
    free(new_bytes);
    free(old_bytes);
    return exit_code;
}
