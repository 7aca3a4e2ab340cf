#include "ErrorBox.h"

#include "IETypes.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <new>

namespace {

// The innermost message of a chain built with std::throw_with_nested; an inner exception
// without a message (or not derived from std::exception) leaves the outer one's.
QString InnermostMessage(const std::exception& e) {
    QString inner;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& n) {
        inner = InnermostMessage(n);
    } catch (...) {
    }
    return inner.isEmpty() ? QString::fromUtf8(e.what()) : inner;
}

} // namespace

QString FormatErrorText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > QChar(u'.').unicode())
        return message + u'.';
    return message;
}

QString ExceptionMessage(const std::exception& e) {
    return FormatErrorText(InnermostMessage(e));
}

void ShowException(std::exception_ptr e) {
    if (!e) return;
    QString text;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        return;
    } catch (const std::bad_alloc&) {
        text = FormatErrorText(QStringLiteral("Out of memory"));
    } catch (const std::exception& ex) {
        text = ExceptionMessage(ex);
    } catch (...) {
        text = FormatErrorText(QStringLiteral("An unexpected error occurred"));
    }
    // The box runs its own event loop, so it is shown outside the handler above.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                              text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

void RunGuardedInPaint(const std::function<void()>& handler) {
    static bool reported = false;
    std::exception_ptr failure;
    try {
        handler();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        reported = false;
        return;
    }
    if (reported) return;
    reported = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [failure] {
        try {
            ShowException(failure);
        } catch (...) {
        }
    });
}

void RunGuarded(const std::function<void()>& handler) {
    std::exception_ptr failure;
    try {
        handler();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) return;
    try {
        ShowException(failure);
    } catch (...) {
        // Nothing is left to report a failure of the error box itself to.
    }
}
