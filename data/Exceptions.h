#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

// The error classes of the program. Every failure is an exception; handlers do not catch
// them, the place that dispatched the event does (see Guarded) and shows the message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const { return m_message; }
    // The kind name shown by the start-up error box.
    virtual const char* ClassName() const { return "Exception"; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define ORLIVANT_EXCEPTION_CLASS(Name, Base)                     \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    }

// The silent kind: ends a handler and shows nothing.
ORLIVANT_EXCEPTION_CLASS(EAbort, Exception);
// Errors of the record cursor and of the store.
ORLIVANT_EXCEPTION_CLASS(EDatabaseError, Exception);
ORLIVANT_EXCEPTION_CLASS(EListError, Exception);
ORLIVANT_EXCEPTION_CLASS(EConvertError, Exception);

// "%s: %s" with the component's name in front, as errors raised by a component read.
EDatabaseError DatabaseError(const QString& message, const QString& componentName = {});

// Where an error that escapes an event handler goes. The application object installs its
// error box here; until then errors are written to the debug output.
using ExceptionHandler = std::function<void(std::exception_ptr)>;
void SetExceptionHandler(ExceptionHandler handler);
void HandleException(std::exception_ptr error);
// Adds a line to the error that is on its way to the error box: the next HandleException shows
// it below the error's own message (a second failure met while the first one was leaving a
// handler, for instance).
void AddErrorNote(const QString& note);

// Runs one event handler and hands any error that escapes it to the exception handler.
template <class F>
void Guarded(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// The message and kind name of any error, whatever its type.
QString ErrorMessage(std::exception_ptr error);
QString ErrorClassName(std::exception_ptr error);
