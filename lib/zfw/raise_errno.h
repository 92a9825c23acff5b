// Raising a zfw exception for a failed system call: the formatted context, ": " and the system's
// error text; the code is the error number.
#pragma once

#include "zfw/exception.h"

#define ZFW_THROW_ERRNO(Kind, error, ...)                                                    \
    do {                                                                                     \
        const int zfwErrno_ = (error);                                                       \
        throw Kind(                                                                          \
            __FILE__, __LINE__,                                                              \
            ::zfw::systemErrorMessage(zfwErrno_, ::zfw::formatMessage(__VA_ARGS__).c_str()), \
            zfwErrno_);                                                                      \
    } while (0)
