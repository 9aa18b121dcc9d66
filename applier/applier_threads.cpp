/*
 * Defines the switch for helper threads, on unless cleared.
 */
#include "applier/applier_threads.h"

bool ApplierUsesThreads = true;
