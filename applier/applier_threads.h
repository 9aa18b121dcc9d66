// Whether deltaply may start threads: to read OLD while the commands are uncompressed, and to sync
// the temporary file while the commands are written. Tests that count host calls turn this off,
// so that every call comes in a fixed order.
#pragma once

extern bool ApplierUsesThreads;
