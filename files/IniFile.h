// The settings file: a profile file of GBK text read and written key by key.
#pragma once

#include "SettingsFiles.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class EIniFileException : public std::runtime_error {
public:
    // Message: "Unable to write to <path>"; Reason: the system's account, GBK, e.g. "Permission
    // denied"; may be empty.
    explicit EIniFileException(const std::string& Message, std::string Reason = {})
        : std::runtime_error(Message), reason_(std::move(Reason)) {}

    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The file is read once, when the object is made (it lives inside one handler); each write
// then works on that text.
class TIniFile {
public:
    explicit TIniFile(std::string FileName);
    // Reads Files.Seed while Files.File does not exist; writes only Files.File, so the seed's lines
    // the program does not own carry over into it.
    explicit TIniFile(const TSettingsFiles& Files);

    // Default when the file, the section or the key is missing; an empty value reads as empty.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // The key names of the section, as written; none when the file or the section is missing.
    std::vector<std::string> ReadSection(const std::string& Section) const;
    // Each write replaces the whole file in one step, so a crash or a full disk never leaves a
    // half-written file. CRs and LFs in the value are left out. Raises EIniFileException
    // "Unable to write to <path>", with the system's reason, on failure.
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);

    const std::string& FileName() const { return fileName_; }
    // The file whose text was read: FileName, or the seed it starts from.
    const std::string& SourceFileName() const { return sourceName_; }

private:
    std::string fileName_;
    std::string sourceName_;
    // The folders up to the file are made when it is written.
    bool makeFolder_ = false;
    // Why the file could not be read; declared before text_, as the reading fills it.
    std::string readFailure_;
    // Nothing when the file exists but cannot be read: then it is never overwritten.
    std::optional<std::string> text_;
};
