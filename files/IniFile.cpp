#include "IniFile.h"

#include "ini_text.h"

#include "AtomicFile.h"
#include "user_folders.h"

#include "gbk_text.h"
#include "system_reason.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace {

constexpr std::uintmax_t IniFileSizeLimit = 16 * 1024 * 1024;

std::string reasonOf(int Errno) {
    return utf8ToGbk(systemReasonText(Errno));
}

std::string reasonOf(std::errc Code) {
    return reasonOf(static_cast<int>(Code));
}

std::string reasonOf(const std::error_code& Code) {
    return reasonOf(Code.value());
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

std::string sourceOf(const TSettingsFiles& Files) {
    std::error_code ec;
    if (Files.Seed.empty() ||
        std::filesystem::status(Files.File, ec).type() != std::filesystem::file_type::not_found)
        return Files.File;
    return Files.Seed;
}

std::string folderOf(const std::string& Path) {
    return Path.substr(0, Path.rfind('/') + 1);
}

} // namespace

TIniFile::TIniFile(std::string FileName)
    : fileName_(std::move(FileName)), sourceName_(fileName_),
      text_(readAll(sourceName_, readFailure_)) {}

TIniFile::TIniFile(const TSettingsFiles& Files)
    : fileName_(Files.File), sourceName_(sourceOf(Files)), makeFolder_(Files.PerUser),
      text_(readAll(sourceName_, readFailure_)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    if (!text_)
        return Default;
    return iniLookup(*text_, Section, Ident).value_or(Default);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
    if (!text_)
        return {};
    return iniKeys(*text_, Section);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    const std::string failure = "Unable to write to " + pathText(fileName_);
    // A line break would end the name early and plant the rest as lines of their own; a value
    // is written without its line breaks.
    if (hasLineBreak(Section) || hasLineBreak(Ident))
        throw EIniFileException(failure, reasonOf(std::errc::invalid_argument));
    if (!text_)
        throw EIniFileException(failure, readFailure_);
    std::string updated = iniAssign(*text_, Section, Ident, Value);
    std::string error;
    if (makeFolder_ && !makePrivateFolders(folderOf(fileName_), error))
        throw EIniFileException(failure, utf8ToGbk(error));
    if (!saveFileAtomically(fileName_, updated, error))
        throw EIniFileException(failure, error);
    text_ = std::move(updated);
}
