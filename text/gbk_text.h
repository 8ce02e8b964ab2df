// Conversions between UTF-8 and the GBK code page (glibc iconv). Every text the tool shows or
// stores is GBK; only sources and widgets speak UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters GBK cannot hold become '?'.
std::string utf8ToGbk(std::string_view Utf8);
// Bytes that do not decode become U+FFFD, so nothing vanishes silently.
std::string gbkToUtf8(std::string_view Gbk);

// The length of the UTF-8 sequence of two to four bytes that starts at At, or 0 when none does
// (ASCII included).
std::size_t utf8SequenceLength(std::string_view Text, std::size_t At);

// A path in the file system's own bytes as GBK, for messages: a name that is not UTF-8 (a folder
// named in GBK under a UTF-8 locale) is shown as its own bytes, as GBK is the interface's text.
std::string pathText(const std::string& Path);
