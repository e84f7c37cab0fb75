// The formatting core that every log line with arguments goes through (fmt's `vformat_to` for
// `char`, with the integer, floating-point and text writers it pulls in) is compiled once, in the
// fmt library, which exports it: a source that logs refers to that copy instead of compiling its
// own. Declared for the fmt 9 series only, whose signature this is; other versions, and a
// header-only fmt, compile it in every source as before.
#pragma once

#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
