#pragma once
// The error classes every layer raises. Messages are the system's own Spanish texts.
#include <QString>
#include <exception>
#include <string>

namespace morvik {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    QString m_message;
    std::string m_utf8;
};

// A rule of the system refused an operation.
class EMorvikError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EMorvikError"; }
};

// Ends an action without a message; the standard error display ignores it.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
    const char* ClassName() const noexcept override { return "EAbort"; }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EConvertError"; }
};

// Database, provider, connection and server failures, with the server's message.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

// File that cannot be opened or read.
class EInOutError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EInOutError"; }
};

// A silent abort, the platform's Abort.
[[noreturn]] void Abort();

} // namespace morvik
