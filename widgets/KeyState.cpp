/*
 * Remembers which keys are held by watching key events on their way through the application, and
 * answers queries from that list. The first query installs the event filter if nothing has yet, so
 * a key already held by then counts as up until its next press event. The filter passes events on,
 * and empties the list when the program loses the keyboard.
 */
#include "KeyState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace {

// Keys currently down, as Qt::Key values. Only a handful are ever down at once.
std::vector<int> g_down;

class KeyStateTracker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Auto-repeat sends further presses, and one press can pass here again for a parent
            // widget, so a key is added once.
            if (std::find(g_down.begin(), g_down.end(), key) == g_down.end()) g_down.push_back(key);
            break;
        }
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (!ke->isAutoRepeat()) std::erase(g_down, ke->key());
            break;
        }
        case QEvent::ApplicationStateChange:
            // Keys released while another program had the keyboard never reach us.
            if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
                Qt::ApplicationActive)
                g_down.clear();
            break;
        case QEvent::FocusOut:
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason &&
                !QGuiApplication::focusWindow())
                g_down.clear();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<KeyStateTracker> g_tracker;

int QtKeyFor(int vk) {
    return vk == VK_SPACE ? int(Qt::Key_Space) : vk;
}

} // namespace

void InstallKeyStateTracker() {
    QCoreApplication* app = QCoreApplication::instance();
    // The pointer turns null when the application deletes the tracker, so a later application gets
    // a new one and an empty list.
    if (!app || g_tracker) return;
    g_down.clear();
    g_tracker = new KeyStateTracker(app); // owned by the application
    app->installEventFilter(g_tracker);
}

int16_t GetKeyState(int vk) {
    InstallKeyStateTracker();
    const int key = QtKeyFor(vk);
    return std::find(g_down.begin(), g_down.end(), key) != g_down.end() ? int16_t(0x8000) : 0;
}
