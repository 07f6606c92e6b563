// The code-page conversions the router needs: the support library's UTF-8
// helpers, bounded by the router's buffer sizes.
#ifndef QLROUTER_SRC_CHARSET_SEAM_H
#define QLROUTER_SRC_CHARSET_SEAM_H

#include <cstdint>

namespace qlr {

int32_t RtIsCharsetInitialized();
// 0 on success.
int32_t RtInitCharset(const char* module);
int32_t RtResetCharsetInitialized();
// Convert a terminated text into `destination`, which holds `capacity`
// bytes (the router sizes it three bytes per source byte plus one); the
// result is always terminated within the capacity. Answer the destination.
char* RtLocalToUtf8(char* destination, uint32_t capacity, const char* source);
char* RtUtf8ToLocal(char* destination, uint32_t capacity, const char* source);

}  // namespace qlr

#endif  // QLROUTER_SRC_CHARSET_SEAM_H
