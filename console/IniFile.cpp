#include "IniFile.h"

#include "ini_text.h"

#include "AtomicFile.h"
#include "gbk_text.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

constexpr std::uintmax_t IniFileSizeLimit = 16 * 1024 * 1024;

std::string reasonOf(std::errc Code) {
    return utf8ToGbk(std::make_error_code(Code).message());
}

std::string reasonOf(const std::error_code& Code) {
    return utf8ToGbk(Code.message());
}

// The file's bytes; an empty text when it does not exist, nothing when it exists but cannot be
// read (so that a write never replaces content it could not see), with the reason in Why.
std::optional<std::string> readAll(const std::string& path, std::string& Why) {
    const std::filesystem::path file(path);
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::string();
    if (ec) {
        Why = reasonOf(ec);
        return std::nullopt;
    }
    // Only a regular file of a settings file's size: a pipe or a device could block or never end.
    if (std::filesystem::is_directory(status)) {
        Why = reasonOf(std::errc::is_a_directory);
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        Why = "not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > IniFileSizeLimit) {
        Why = ec ? reasonOf(ec) : reasonOf(std::errc::file_too_large);
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Why = reasonOf(std::error_code(errno ? errno : EIO, std::generic_category()));
        return std::nullopt;
    }
    // The stream buffer raises on a read error (an I/O error).
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        Why = reasonOf(std::errc::io_error);
        return std::nullopt;
    }
}

bool hasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC2 ? 2
                                                  : 0;
        if (length == 0 || lead > 0xF4 || i + length > s.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Paths are the file system's bytes, UTF-8 as a rule; a folder named in GBK is shown as it is.
std::string pathAsShown(const std::string& Path) {
    return isUtf8(Path) ? utf8ToGbk(Path) : Path;
}

} // namespace

TIniFile::TIniFile(std::string FileName)
    : fileName_(std::move(FileName)), text_(readAll(fileName_, readFailure_)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    if (!text_)
        return Default;
    return iniLookup(*text_, Section, Ident).value_or(Default);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    const std::string failure = "Unable to write to " + pathAsShown(fileName_);
    // A line break would end the name early and plant the rest as lines of their own; a value
    // is written without its line breaks.
    if (hasLineBreak(Section) || hasLineBreak(Ident))
        throw EIniFileException(failure, reasonOf(std::errc::invalid_argument));
    if (!text_)
        throw EIniFileException(failure, readFailure_);
    std::string updated = iniAssign(*text_, Section, Ident, Value);
    std::string error;
    if (!saveFileAtomically(fileName_, updated, error))
        throw EIniFileException(failure, error);
    text_ = std::move(updated);
}
