#pragma once
// Moved to platform/posix/unique_fd.h: a descriptor owner is POSIX-only.
// This forwarder remains only until state/ reaches the file through the
// platform's file interface; nothing new includes it.
#include "platform/posix/unique_fd.h"
