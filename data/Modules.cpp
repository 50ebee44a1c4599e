/*
 * Keeps a process-wide registry of modules, held by QPointer so that a destroyed module reads as
 * null, and a queue of references to components of modules not yet registered. ResolvePending
 * drops references whose owner is gone and keeps those whose module is still missing for a later
 * call. For a found module it assigns the direct child with that object name, then drops the
 * reference.
 */
#include "Modules.h"

namespace {
struct PendingReference {
    QPointer<QObject> owner;
    QString module;
    QString component;
    std::function<void(QObject*)> assign;
};

std::vector<QPointer<QObject>>& modules() {
    static std::vector<QPointer<QObject>> list;
    return list;
}

std::vector<PendingReference>& pending() {
    static std::vector<PendingReference> list;
    return list;
}
}  // namespace

void Modules::Add(QObject* module) {
    modules().push_back(module);
}

void Modules::Remove(QObject* module) {
    auto& list = modules();
    // Removing one module also sweeps out every entry whose module has been destroyed.
    std::erase_if(list, [module](const QPointer<QObject>& m) { return m.isNull() || m == module; });
}

QObject* Modules::Find(const QString& name) {
    // Names match regardless of case, and among duplicates the first one registered wins.
    for (const auto& module : modules())
        if (module && module->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return module;
    return nullptr;
}

const std::vector<QPointer<QObject>>& Modules::All() {
    return modules();
}

void Modules::AddPendingReference(QObject* owner, const QString& module, const QString& component,
                                  std::function<void(QObject*)> assign) {
    pending().push_back({owner, module, component, std::move(assign)});
}

void Modules::ResolvePending() {
    auto& list = pending();
    for (auto it = list.begin(); it != list.end();) {
        if (!it->owner) {
            it = list.erase(it);
            continue;
        }
        QObject* module = Find(it->module);
        if (!module) {
            ++it;
            continue;
        }
        QObject* component = module->findChild<QObject*>(it->component, Qt::FindDirectChildrenOnly);
        if (component)
            it->assign(component);
        // The reference is erased whether or not the component was found, so a missing component
        // is never retried.
        it = list.erase(it);
    }
}

int Modules::PendingCount() {
    return int(pending().size());
}

void Modules::Reset() {
    modules().clear();
    pending().clear();
}
