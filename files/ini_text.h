// The text of a settings file: lookup and in-place assignment of one key, byte-exact for
// everything else (comments, unknown sections and keys, odd bytes, line endings).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// At most this many bytes of a value are taken, as the profile reader's buffer allows.
inline constexpr std::size_t IniValueLimit = 2047;

// The key's value (blanks around it dropped, then one pair of enclosing double quotes, then cut to
// IniValueLimit bytes without splitting a GBK character), or nothing when the section or key is
// missing. Names match without regard to ASCII case; the first matching section and key win.
// A leading UTF-8 byte-order mark is skipped; lines end at LF (CRs before it are part of the
// ending), or at CR in a text without LF.
std::optional<std::string> iniLookup(std::string_view Text, std::string_view Section,
                                     std::string_view Key);

// The names of the keys in the first section so named, as written, in file order.
std::vector<std::string> iniKeys(std::string_view Text, std::string_view Section);

// The text with Key set to Value (CRs and LFs left out; quoted when it has blanks at either end or
// is itself quoted, so that it reads back unchanged): its line replaced, else a line added to the
// section, else the section added at the end. New lines follow the ending of the file's first line
// (LF when none); a byte-order mark stays in front.
std::string iniAssign(std::string_view Text, std::string_view Section, std::string_view Key,
                      std::string_view Value);
