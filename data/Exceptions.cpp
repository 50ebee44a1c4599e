/*
 * Keeps the process-wide error plumbing: one replaceable handler slot and a list of pending notes,
 * both function-local statics. HandleException merges the notes into the error, then passes it to
 * the installed handler or, when none is installed, writes it to the debug output. ErrorMessage
 * and ErrorClassName rethrow an exception_ptr to recover its message and kind name.
 */
#include "Exceptions.h"

#include <QDebug>
#include <QStringList>

// m_utf8 is built from m_message, which is declared first; what returns these bytes for as long as
// the exception lives.
Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

EDatabaseError DatabaseError(const QString& message, const QString& componentName) {
    if (componentName.isEmpty())
        return EDatabaseError(message);
    return EDatabaseError(QStringLiteral("%1: %2").arg(componentName, message));
}

namespace {
ExceptionHandler& handlerSlot() {
    static ExceptionHandler handler;
    return handler;
}

QStringList& notes() {
    static QStringList pending;
    return pending;
}

// The error with the pending notes below its message.
std::exception_ptr WithNotes(std::exception_ptr error) {
    if (notes().isEmpty())
        return error;
    QStringList lines = notes();
    notes().clear();
    const QString message = ErrorMessage(error);
    if (!message.isEmpty())
        lines.prepend(message);
    // The notes are taken once and cleared, and the result is an EDatabaseError whatever the
    // original kind: message "X" with notes "A" and "B" becomes "X\nA\nB".
    return std::make_exception_ptr(EDatabaseError(lines.join(QLatin1Char('\n'))));
}
}  // namespace

void AddErrorNote(const QString& note) {
    notes().append(note);
}

void SetExceptionHandler(ExceptionHandler handler) {
    handlerSlot() = std::move(handler);
}

void HandleException(std::exception_ptr error) {
    error = WithNotes(error);
    if (auto& handler = handlerSlot()) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (...) {
        qWarning().noquote() << "unhandled error:" << ErrorMessage(error);
    }
}

QString ErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString ErrorClassName(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return QString::fromLatin1(e.ClassName());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("EOutOfMemory");
    } catch (const std::exception&) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}
