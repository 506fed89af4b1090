#pragma once

#include "common/LocalizedError.h"

#include <string>

namespace tessvane {

// The scripting command's failures: one text, already in the user's
// language, that the caller shows as is.
class ScriptCommandError : public LocalizedError {
public:
    explicit ScriptCommandError(std::string message) : LocalizedError(message), m_message(std::move(message)) {}
    const std::string& message() const { return m_message; }
    std::string localizedDescription() const override { return m_message; }

    static ScriptCommandError invalidDirectParameter();
    static ScriptCommandError noFiles();
    static ScriptCommandError missingOutputDirectory();

private:
    std::string m_message;
};

// The compress-files action's failures.
class EmptyFileListError : public LocalizedError {
public:
    EmptyFileListError();
    std::string localizedDescription() const override;
};

class MissingOutputDirectoryError : public LocalizedError {
public:
    MissingOutputDirectoryError();
    std::string localizedDescription() const override;
};

// The first file the action could not compress; the files before it stay
// in the folder.
class CompressionFailedError : public LocalizedError {
public:
    CompressionFailedError(std::string path, std::string reason);
    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }
    std::string localizedDescription() const override;

private:
    std::string m_path;
    std::string m_reason;
};

// A request the bus delivered but the automation cannot take as it is (an
// option it does not know, a value of the wrong kind, a relative path, a
// folder it cannot make, an answer too large for one message), with the
// text for the user.
class AutomationRequestError : public LocalizedError {
public:
    explicit AutomationRequestError(std::string message) : LocalizedError(message), m_message(std::move(message)) {}
    std::string localizedDescription() const override { return m_message; }

    static AutomationRequestError unknownOption(const std::string& key, const std::string& knownKeys);
    static AutomationRequestError invalidOptionType(const std::string& key);
    static AutomationRequestError invalidFormat(const std::string& value, const std::string& choices);
    static AutomationRequestError invalidQuality();
    static AutomationRequestError relativePath(const std::string& path);
    static AutomationRequestError folderNotCreated(const std::string& folder, const std::string& reason);
    static AutomationRequestError replyTooLarge(const std::string& folder, const std::string& limit);

private:
    std::string m_message;
};

}  // namespace tessvane
