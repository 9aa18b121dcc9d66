// Files' last-write dates and times, packed as the build file stores them.
#include <fcntl.h>

#include <ctime>

#include "common/dos.h"
#include "common/dos_shared.h"

namespace delta {

using namespace dos_layer;

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The packed fields hold values no day or time has (month 13, hour 31, the 62nd second); the
// library would carry them over into another date rather than refuse them.
bool IsRealStamp(FileDateTime stamp) {
    const int day = stamp.date & 0x1F;
    const int month = stamp.date >> 5 & 0x0F;
    const int year = (stamp.date >> 9) + kFirstYear;
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           (stamp.time & 0x1F) <= 29 && (stamp.time >> 5 & 0x3F) <= 59 && stamp.time >> 11 <= 23;
}

}  // namespace

APIRET DosQueryPathInfo(const char* path, FileDateTime* stamp) {
    *stamp = {0, 0};
    int code;
    if (Injected(HostCall::DosQueryPathInfo, &code))
        return code;
    struct stat st;
    if (stat(path, &st) != 0)
        return LastError();
    struct tm local;
    if (!localtime_r(&st.st_mtime, &local))
        return EOVERFLOW;
    const int year = local.tm_year + 1900;
    if (year < kFirstYear || year > kLastYear)
        return EOVERFLOW;
    // A leap second (tm_sec 60) would spill into the minutes field; it is held as :58.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    stamp->date =
        static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 | (year - kFirstYear) << 9);
    stamp->time = static_cast<uint16_t>(seconds / 2 | local.tm_min << 5 | local.tm_hour << 11);
    return 0;
}

APIRET DosSetPathInfo(const char* path, FileDateTime stamp) {
    int code;
    if (Injected(HostCall::DosSetPathInfo, &code))
        return code;
    if (!IsRealStamp(stamp))
        return EINVAL;
    struct tm local = {};
    local.tm_mday = stamp.date & 0x1F;
    local.tm_mon = (stamp.date >> 5 & 0x0F) - 1;
    local.tm_year = (stamp.date >> 9) + kFirstYear - 1900;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    local.tm_min = stamp.time >> 5 & 0x3F;
    local.tm_hour = stamp.time >> 11;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return EINVAL;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;  // the last access stays as it is
    times[0].tv_sec = 0;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : LastError();
}

}  // namespace delta
