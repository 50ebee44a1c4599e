#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

// The modules of the program (its windows and the data module), found by name, and the
// references between them that a window names before the module it names exists. Such a
// reference waits here until that module has been built.
class Modules {
public:
    static void Add(QObject* module);
    static void Remove(QObject* module);
    static QObject* Find(const QString& name);  // the name is compared without letter case
    static const std::vector<QPointer<QObject>>& All();

    // The owner's property names `component` of module `module`; `assign` sets it.
    static void AddPendingReference(QObject* owner, const QString& module, const QString& component,
                                    std::function<void(QObject*)> assign);
    // Resolves every pending reference whose module can now be found.
    static void ResolvePending();
    static int PendingCount();
    static void Reset();  // forgets every module and reference (between tests)
};
