/*
 * delta.h: making and applying build files, in memory or on files.
 *
 * A build file describes NEW as copies from OLD plus literal bytes, zlib-compressed. Making one
 * needs OLD and NEW; applying one needs the build file and OLD, and checks that OLD is exactly the
 * file the build file was made from before it gives NEW.
 *
 * Every call returns a status: DELTA_OK (0), or the same 32-bit status that deltagen and deltaply
 * end with for the same failure. A failure also fills the caller's delta_result, when one is
 * given, with the report's number and text. No call prints, ends the process or keeps state
 * between calls; whatever bytes a caller passes, a call ends with a status.
 *
 * Which calls may run at once: any number of calls, on any threads, each with its own
 * delta_result and output pointers. One delta_options may serve several calls at once when its
 * callbacks may be called from several threads at once. Two file-level applies to one target at
 * once are kept apart by the temporary file's claim: one of them fails, and the target holds one
 * complete file at every moment.
 *
 * Memory that a call returns is the caller's, to be given back with delta_free. Every call takes a
 * null `options` for the defaults, and a null `result` when the status is all the caller wants.
 *
 * The process is the caller's: the library sets no signal's action but SIGBUS, for which the first
 * file-level apply of a large OLD (which it maps) installs a handler that stays: a bus error on a
 * mapped file cut shorter meanwhile then reads as zeros and fails the result's check, and every
 * other bus error goes on to the action found before. A caller that writes near a file-size limit
 * (ulimit -f) should ignore SIGXFSZ, as the programs do, so that the write fails with EFBIG and is
 * reported instead of ending the process.
 */
#ifndef DELTA_H
#define DELTA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calls a shared library exports; everything else in it stays its own. */
#if defined(__GNUC__)
#define DELTA_API __attribute__((visibility("default")))
#else
#define DELTA_API
#endif

#define DELTA_VERSION_MAJOR 1
#define DELTA_VERSION_MINOR 2
#define DELTA_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as delta_version returns it. */
#define DELTA_VERSION 10200
#define DELTA_VERSION_STRING "1.2.0"

/* The format level of the build files this library makes, and the maker version they carry
 * (shown as "96.280"). */
#define DELTA_FORMAT_LEVEL 2
#define DELTA_MAKER_VERSION 96280
/* The other format level this library makes when asked, and reads as well as level 2. */
#define DELTA_SECTIONED_LEVEL 3

/* The library's version, as DELTA_VERSION and DELTA_VERSION_STRING have it: a program can tell
 * the library it runs with from the header it was built with. */
DELTA_API unsigned delta_version(void);
DELTA_API const char* delta_version_string(void);

typedef uint32_t delta_status;

#define DELTA_OK 0u
/* The run was cancelled through delta_options.cancel. A file-level apply has removed its
 * temporary file and left the target as it was; a file-level make has left no build file marked
 * complete. */
#define DELTA_CANCELLED 10999u

/* Statuses that a caller may want to tell apart; every other non-zero status is a failure too. */
#define DELTA_BUILD_FILE_TRUNCATED 10062u
#define DELTA_NOT_A_BUILD_FILE 10176u
#define DELTA_INCOMPLETE_BUILD_FILE 10181u
#define DELTA_OTHER_FORMAT_LEVEL 10190u
#define DELTA_DAMAGED_COMMANDS 10214u
#define DELTA_OLD_MATCHES_NEITHER_IMAGE 10277u
#define DELTA_UNKNOWN_CODE 10537u
#define DELTA_MATCH_BEYOND_OLD 10542u
#define DELTA_RESULT_INVALID 10613u
/* Level 3 only (see docs/format.md): a layout this reader does not know, a section that does not
 * uncompress to its length, a section overrun, a malformed command, a copy outside OLD, and
 * section bytes that no command uses. */
#define DELTA_UNKNOWN_LAYOUT 10218u
#define DELTA_DAMAGED_SECTION 10220u
#define DELTA_SECTION_OVERRUN 10224u
#define DELTA_MALFORMED_COMMAND 10226u
#define DELTA_UNUSED_SECTION_BYTES 10228u
#define DELTA_COPY_OUTSIDE_OLD 10544u
/* A make asked for a format level it does not write. */
#define DELTA_UNKNOWN_MAKE_LEVEL 10834u

/* Room for a report's text with its terminator; a longer text is cut. */
#define DELTA_REPORT_TEXT_SIZE 1000

/* How a call ended. */
typedef struct delta_result {
    delta_status status;
    /* The number of the failure's report, as deltagen and deltaply print it in "ERROR(@n): ",
     * and its text as they print it after that; 0 and "" when there was none. */
    int report;
    char text[DELTA_REPORT_TEXT_SIZE];
    /* The errno value of the host call that failed, where the status is one; else 0. */
    int error;
    /* An apply found OLD to be the AFTER image already: the call succeeded, and its result is
     * OLD's bytes as they are. */
    int already_up_to_date;
} delta_result;

/* Stages of pass 1, for the progress callback. */
typedef enum delta_progress_stage {
    DELTA_PROGRESS_BEGIN = 0,  /* pass 1 starts; nothing searched yet */
    DELTA_PROGRESS_SEARCH = 1, /* `done` of `total` bytes of NEW searched; first with done 0 */
    DELTA_PROGRESS_END = 2     /* pass 1 has ended; done equals total */
} delta_progress_stage;

/* What a run tells as it goes. Every member may be null: what has no callback is not told, and a
 * run that lists no DEBUG lines works as fast as it can (an apply then replays the commands while
 * they uncompress). Texts are not NUL-terminated unless said; each callback gets its own
 * `context`. */
typedef struct delta_callbacks {
    void* context;
    /* What deltagen and deltaply print on standard output: "Loading ...", the statistics, the
     * "Created ..." line. */
    void (*output)(void* context, const char* text, size_t length);
    /* What they print on the error stream beside the reports: the warning that OLD is already up
     * to date, and the detail lines that follow some reports. */
    void (*notice)(void* context, const char* text, size_t length);
    /* Each ERROR report as it is made: its number and its NUL-terminated text, as printed after
     * "ERROR(@n): ". */
    void (*report)(void* context, int number, const char* text);
    /* One DEBUG line at a time, NUL-terminated, without its line end: a line per command. */
    void (*listing)(void* context, const char* line);
    /* The progress of pass 1 of a make. */
    void (*progress)(void* context, delta_progress_stage stage, uint64_t done, uint64_t total);
} delta_callbacks;

/* As many helper threads as pay, which is what deltagen and deltaply use. */
#define DELTA_THREADS_AUTO (-1)

typedef struct delta_options {
    /* DELTA_THREADS_AUTO, or 0 or 1 for none: every step on the calling thread, in one fixed
     * order. A larger number caps the threads a run uses at once, the caller's included. */
    int threads;
    /* The most memory a run may take in blocks, in bytes; 0 for no limit. A run that would need
     * more fails where it would take it, before taking it, with the report of a block that cannot
     * be had (status ENOMEM). */
    uint64_t memory_limit;
    /* When not null, a run ends with DELTA_CANCELLED soon after *cancel becomes non-zero. It may
     * be set from another thread or a signal handler (with an atomic store, or as a volatile
     * sig_atomic_t-sized int). */
    volatile int* cancel;
    delta_callbacks callbacks;
} delta_options;

/* Fills `options` with the defaults: threads as many as pay, no limit, no cancel flag, no
 * callbacks. */
DELTA_API void delta_options_init(delta_options* options);

/* NEW's last-write date and time in the packed FAT forms that build files store:
 * date = day | month << 5 | (year - 1980) << 9, time = seconds / 2 | minutes << 5 | hours << 11.
 * Zero in either means unknown. */
typedef struct delta_date_time {
    uint16_t date;
    uint16_t time;
} delta_date_time;

/* What a build file holds, as delta_inspect reads it without OLD. */
typedef struct delta_build_info {
    /* The header. */
    int complete;
    uint32_t maker_version;
    uint16_t level;
    uint32_t stored_length;   /* bytes of commands in the file, after the header */
    uint32_t commands_length; /* bytes of commands once uncompressed */
    int compressed;           /* the commands are one zlib stream */
    /* The image record, the stored name and the counts; image_read is 0 where the file was
     * refused before its image record could be read, and the fields below are then 0 and "". */
    int image_read;
    uint32_t before_length;
    uint32_t before_crc;
    uint32_t after_length;
    uint32_t after_crc;
    delta_date_time after_date_time;
    /* NEW's name as deltagen was given it, NUL-terminated, inside this block. */
    const char* stored_name;
    /* The commands, END not counted. */
    uint64_t data_commands;
    uint64_t data_bytes;
    uint64_t match_commands;
    uint64_t match_bytes;
    /* Since 1.2, for level 3 (see docs/format.md), 0 elsewhere. There, LITERAL commands count
     * among the DATA ones above and COPY commands among the MATCH ones, and stored_length,
     * commands_length and compressed tell of the file as at level 2 (commands_length is then the
     * commands section's plain length). */
    uint64_t add_commands;      /* copies with a difference added */
    uint64_t add_bytes;         /* which are also the difference bytes */
    uint64_t relative_commands; /* copies, with or without differences, addressed relatively */
    /* The section table: the commands, the differences, the literals. */
    struct delta_section_info {
        uint8_t method;   /* bit 0: LZMA2 (else stored as it is); bit 1: the differences as runs */
        uint8_t property; /* LZMA2's dictionary-size byte */
        uint64_t plain_length;
        uint64_t stored_length;
    } sections[3];
} delta_build_info;

/* One command, for delta_inspect's listing. */
typedef enum delta_command_kind {
    DELTA_COMMAND_DATA = 1,  /* level 3: LITERAL */
    DELTA_COMMAND_MATCH = 2, /* level 3: COPY */
    DELTA_COMMAND_ADD = 3    /* level 3 only: a copy with a difference added */
} delta_command_kind;

typedef struct delta_command {
    delta_command_kind kind;
    uint8_t code;
    uint32_t length; /* bytes it adds to NEW */
    uint32_t offset; /* MATCH and ADD: where in OLD they come from */
    uint64_t at;     /* where in NEW they go */
    /* Since 1.2, level 3: the copy was addressed relative to the end of the previous one, by
     * `distance` bytes. */
    int relative;
    int64_t distance;
} delta_command;

/* Makes a build file from OLD's and NEW's bytes: exactly the bytes deltagen writes for the same
 * OLD, NEW, stored name and NEW's date and time (null for unknown). On success `*build` holds
 * `*build_length` bytes, to be given back with delta_free. An empty OLD or NEW is refused, as
 * deltagen refuses an empty file. */
DELTA_API delta_status delta_make(const uint8_t* old_bytes, size_t old_length,
                                  const uint8_t* new_bytes, size_t new_length,
                                  const char* stored_name, const delta_date_time* new_date_time,
                                  const delta_options* options, uint8_t** build,
                                  size_t* build_length, delta_result* result);

/* Applies a build file to OLD's bytes with every check deltaply makes: the header, the level, the
 * stream, the BEFORE image, every command, and the AFTER length and CRC-32. On success
 * `*result_bytes` holds NEW's `*result_length` bytes, to be given back with delta_free (null for an
 * empty NEW). OLD is compared with the BEFORE image first, so a build file of two identical files
 * is replayed as any other. An OLD that is not the BEFORE image but already is the AFTER image is
 * a success too: the result is a copy of OLD, and `result->already_up_to_date` is set. */
DELTA_API delta_status delta_apply(const uint8_t* build, size_t build_length,
                                   const uint8_t* old_bytes, size_t old_length,
                                   const delta_options* options, uint8_t** result_bytes,
                                   size_t* result_length, delta_result* result);

/* Reads a build file without OLD: its header, image record, stored name and the counts of its
 * commands. `*info` is one block, to be given back with delta_free. A file whose header is sound
 * but that is incomplete or of another level gets its header fields filled and the failure's
 * status. When `each_command` is given, it is called for every command in order; returning
 * non-zero stops the walk, and the call then succeeds with the counts so far. Every command is
 * checked as an apply would check it without OLD: a MATCH beyond the BEFORE length and commands
 * past the AFTER length fail. */
DELTA_API delta_status delta_inspect(const uint8_t* build, size_t build_length,
                                     const delta_options* options, delta_build_info** info,
                                     int (*each_command)(void* context,
                                                         const delta_command* command),
                                     void* each_context, delta_result* result);

/* delta_inspect on the file at `build_path`, loaded as deltaply loads it, whose reports then name
 * it; with `build_bytes` given, those are the file's (read from a pipe, say), and `build_path`
 * only names it. */
DELTA_API delta_status delta_inspect_file(const char* build_path, const uint8_t* build_bytes,
                                          size_t build_length, const delta_options* options,
                                          delta_build_info** info,
                                          int (*each_command)(void* context,
                                                              const delta_command* command),
                                          void* each_context, delta_result* result);

/* Makes the build file `build_path` from the files OLD and NEW, as deltagen does, with NEW's name
 * stored as `stored_name` (deltagen stores NEW's name as given). The build file is written with
 * its header marked incomplete first and complete last. */
DELTA_API delta_status delta_make_file(const char* old_path, const char* new_path,
                                       const char* build_path, const char* stored_name,
                                       const delta_options* options, delta_result* result);

/* Applies the build file at `build_path` to a file, as deltaply does: OLD is `old_path`, or the
 * stored name when null (which must then stay within the current folder); the target is
 * `new_path`, or OLD when null. The result is written to a temporary file beside the target,
 * verified, put on disk and renamed over the target in one step; the target holds the old file or
 * the complete new one at every moment, and a failed or cancelled run leaves it as it was. */
DELTA_API delta_status delta_apply_file(const char* build_path, const char* old_path,
                                        const char* new_path, const delta_options* options,
                                        delta_result* result);

/* delta_make_file with the build file's bytes given back instead of written to a file (to go down
 * a pipe, say): `*build` holds `*build_length` bytes, header complete, to be given back with
 * delta_free. */
DELTA_API delta_status delta_make_file_to_memory(const char* old_path, const char* new_path,
                                                 const char* stored_name,
                                                 const delta_options* options, uint8_t** build,
                                                 size_t* build_length, delta_result* result);

/* How a build file is made, beside the run's options. Later versions may add fields at the end:
 * `size` tells the library which fields the caller's struct has, so fill it with
 * delta_make_choices_init before setting any. */
typedef struct delta_make_choices {
    size_t size; /* sizeof(delta_make_choices) as the caller was compiled with it */
    /* Non-zero: the smallest build file that any of several ways of making it gives (other
     * parses of NEW, and libdeflate's strongest zlib streams beside zlib's), of the same format
     * level, which every reader applies unchanged. Never larger than the default's build file,
     * which is one of them; it takes several times as long, each way on a thread of its own. */
    int best;
    /* The format level to write: 0 or DELTA_FORMAT_LEVEL (2) for the default, which every reader
     * of build files applies; DELTA_SECTIONED_LEVEL (3) for build files with copies that carry
     * differences, in sections compressed by LZMA2, which only a reader of level 3 applies. For
     * programs and libraries they are much smaller; their making takes longer. Any
     * other value fails with DELTA_UNKNOWN_MAKE_LEVEL. (Since 1.2.) */
    int level;
} delta_make_choices;

/* Fills `choices` with the defaults: deltagen's own build file, byte for byte. */
DELTA_API void delta_make_choices_init(delta_make_choices* choices);

/* delta_make, delta_make_file and delta_make_file_to_memory with choices (null: the defaults). */
DELTA_API delta_status delta_make_with(const uint8_t* old_bytes, size_t old_length,
                                       const uint8_t* new_bytes, size_t new_length,
                                       const char* stored_name,
                                       const delta_date_time* new_date_time,
                                       const delta_make_choices* choices,
                                       const delta_options* options, uint8_t** build,
                                       size_t* build_length, delta_result* result);
DELTA_API delta_status delta_make_file_with(const char* old_path, const char* new_path,
                                            const char* build_path, const char* stored_name,
                                            const delta_make_choices* choices,
                                            const delta_options* options, delta_result* result);
DELTA_API delta_status delta_make_file_to_memory_with(const char* old_path, const char* new_path,
                                                      const char* stored_name,
                                                      const delta_make_choices* choices,
                                                      const delta_options* options, uint8_t** build,
                                                      size_t* build_length, delta_result* result);

/* A file-level apply with more choices than delta_apply_file's: the build file's bytes read from
 * elsewhere (a pipe), the verified result held in memory instead of written, or a check that makes
 * every check of a run and writes nothing. */
typedef struct delta_file_apply {
    /* The build file; with build_bytes, only its name in the lines and reports. */
    const char* build_path;
    const uint8_t* build_bytes; /* when not null: the build file's build_length bytes */
    size_t build_length;
    const char* old_path; /* null: the stored name, which must stay within the current folder */
    const char* new_path; /* null: OLD; not used when the result is held or checked */
    int check_only;       /* every check of a run, nothing written */
    /* When not null (and not a check): the verified result is given here, to be given back with
     * delta_free, and nothing is written to disk. Where OLD already is the AFTER image, it is
     * OLD's bytes. */
    uint8_t** result_bytes;
    size_t* result_length;
} delta_file_apply;

DELTA_API delta_status delta_apply_files(const delta_file_apply* apply,
                                         const delta_options* options, delta_result* result);

/* Gives back memory that a call of this library returned; null is allowed. */
DELTA_API void delta_free(void* block);

#ifdef __cplusplus
}
#endif

#endif /* DELTA_H */
