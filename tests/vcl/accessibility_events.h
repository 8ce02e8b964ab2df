// Plays the bridge to assistive tools: switches the platform's accessibility on for the scope, as
// a screen reader coming up does, and records every event the bridge would pass on.
#pragma once

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <utility>
#include <vector>

class AccessibilityEvents {
public:
    AccessibilityEvents() {
        caught = &events;
        QAccessible::installUpdateHandler(
            [](QAccessibleEvent* Event) { caught->emplace_back(Event->object(), Event->type()); });
        // Events reach the handler only while the platform's accessibility is on.
        platform()->setActive(true);
    }
    ~AccessibilityEvents() {
        platform()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        caught = nullptr;
    }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    int count(const QObject* Object, QAccessible::Event Type) const {
        int n = 0;
        for (const auto& [object, type] : events)
            n += object == Object && type == Type;
        return n;
    }

private:
    static QPlatformAccessibility* platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }

    static inline std::vector<std::pair<QObject*, QAccessible::Event>>* caught = nullptr;
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
};
